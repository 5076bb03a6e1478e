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
  std::function<void()> medir(Trabajo trabajo) const;
  std::shared_ptr<Estado> estado_;
  WorkQueue cola_;
};

// Hand-overs to the player, one after another in the order given; those not started yet are dropped with it.
class ColaSerial : public WorkQueue {
 public:
  void encolar(std::function<void()> trabajo) { post(std::move(trabajo)); }
};

}  // namespace ov::ui
