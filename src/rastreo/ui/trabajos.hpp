#pragma once
// The finder window's work off the main loop: track lengths on a small pool, hand-overs to the player on one
// serial worker, and the way back to the main loop.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ov::ui {

// Runs `trabajo` once on the GTK main loop (an idle source of the default context).
// thread: any.
void al_hilo_principal(std::function<void()> trabajo);

// Measures lengths with `get_duration` on at most `kHilos` threads, preferred jobs (rows on screen) first.
// Each result goes to `entregar` on the worker's thread; the caller hands it to the main loop.
// thread: any.
class MedidorDuraciones {
 public:
  static constexpr std::size_t kHilos = 4;
  struct Trabajo {
    std::uint64_t tanda = 0;  // the search the row belongs to
    std::size_t indice = 0;   // position in that search's result
    std::string ruta;
  };
  using Entrega = std::function<void(const Trabajo&, std::string duracion)>;

  explicit MedidorDuraciones(Entrega entregar);
  // Drops every job not started yet; running ones still deliver (the receiver checks the batch).
  ~MedidorDuraciones();

  void agregar(Trabajo trabajo);
  // Moves a job to the front; it is measured once even when also queued normally.
  void preferir(Trabajo trabajo);
  void vaciar();

 private:
  struct Estado;
  void despertar();
  std::shared_ptr<Estado> estado_;
};

// Runs jobs one after another in the order given, on one worker thread that lives while jobs wait.
// thread: any.
class ColaSerial {
 public:
  ColaSerial();
  ~ColaSerial();  // jobs not started yet are dropped; a running one ends on its own
  void encolar(std::function<void()> trabajo);

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
};

}  // namespace ov::ui
