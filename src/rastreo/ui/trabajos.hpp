#pragma once
// The finder window's work off the main loop: track lengths on a small pool, hand-overs to the player on one
// serial worker, and the way back to the main loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/off_loop.hpp"
#include "common/work_queue.hpp"

namespace ov::ui {

// Runs `trabajo` once on the GTK main loop (an idle source of the default context).
// thread: any.
inline void al_hilo_principal(std::function<void()> trabajo) { post_to_main(std::move(trabajo)); }

// Measures lengths with `get_duration` on at most `kHilos` threads of low priority: preferred jobs (rows the list
// shows) first, in the order they were preferred, then the others in the order they were added.
// Each result goes to `entregar` on the worker's thread; the caller hands it to the main loop.
// thread: any.
class MedidorDuraciones {
 public:
  static constexpr std::size_t kHilos = 4;
  // The nice value of the measuring threads.
  static constexpr int kNiceMedicion = 10;
  struct Trabajo {
    std::uint64_t tanda = 0;  // the search the row belongs to
    std::size_t indice = 0;   // position in that search's result
    std::string ruta;
  };
  using Entrega = std::function<void(const Trabajo&, std::string duracion)>;
  // The length of a path as a duration text (`get_duration` when none is given).
  using Medir = std::function<std::string(const std::string& ruta)>;

  explicit MedidorDuraciones(Entrega entregar, Medir medir = {}, std::size_t hilos = kHilos);
  // Drops every job not started yet; running ones still deliver (the receiver checks the batch).
  ~MedidorDuraciones();

  void agregar(Trabajo trabajo);
  // Puts a job before every job added normally; it is measured once even when also added normally.
  void preferir(Trabajo trabajo);
  void vaciar();

 private:
  struct Estado;
  void lanzar();
  std::shared_ptr<Estado> estado_;
  WorkQueue cola_;
};

// Hand-overs to the player, one after another in the order given; those not started yet are dropped with it.
class ColaSerial : public WorkQueue {
 public:
  void encolar(std::function<void()> trabajo) { post(std::move(trabajo)); }
};

}  // namespace ov::ui
