#include "rastreo/ui/trabajos.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "common/log.hpp"
#include "rastreo/entrega.hpp"

namespace ov::ui {

namespace {

// Lengths are background work: on a busy machine the window's thread, which lays out and draws the rows they
// belong to, goes first. Only this pool's threads are lowered (Linux sets the nice value per thread).
void bajar_prioridad() {
  thread_local bool bajada = false;
  if (bajada) return;
  bajada = true;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), MedidorDuraciones::kNiceMedicion);
}

}  // namespace

// Jobs wait here, not in the queue: the queue only runs one "measure the next job" per job added, so the order
// is decided when a thread is free, preferred jobs in the order they were preferred (the list binds its rows
// from the top of the screen down), then the rest in result order.
struct MedidorDuraciones::Estado {
  std::mutex mutex;
  std::set<std::pair<std::uint64_t, std::size_t>> hechos;  // measured or being measured
  std::deque<Trabajo> preferidos;
  std::deque<Trabajo> normales;
  Medir medir;
  Entrega entregar;

  // The next job still to be measured, which from here on counts as measured.
  std::optional<Trabajo> siguiente() {
    std::lock_guard lock(mutex);
    for (auto* cola : {&preferidos, &normales}) {
      while (!cola->empty()) {
        Trabajo t = std::move(cola->front());
        cola->pop_front();
        if (hechos.insert({t.tanda, t.indice}).second) return t;
      }
    }
    return std::nullopt;
  }
};

MedidorDuraciones::MedidorDuraciones(Entrega entregar, Medir medir, std::size_t hilos)
    : estado_(std::make_shared<Estado>()), cola_(hilos) {
  estado_->entregar = std::move(entregar);
  estado_->medir = medir ? std::move(medir) : [](const std::string& ruta) { return get_duration(ruta); };
}

MedidorDuraciones::~MedidorDuraciones() = default;

void MedidorDuraciones::lanzar() {
  cola_.post([estado = estado_] {
    bajar_prioridad();
    auto trabajo = estado->siguiente();
    if (!trabajo) return;
    std::string duracion = estado->medir(trabajo->ruta);
    estado->entregar(*trabajo, std::move(duracion));
  });
}

void MedidorDuraciones::agregar(Trabajo trabajo) {
  {
    std::lock_guard lock(estado_->mutex);
    estado_->normales.push_back(std::move(trabajo));
  }
  lanzar();
}

void MedidorDuraciones::preferir(Trabajo trabajo) {
  {
    std::lock_guard lock(estado_->mutex);
    if (estado_->hechos.count({trabajo.tanda, trabajo.indice}) != 0) return;
    estado_->preferidos.push_back(std::move(trabajo));
  }
  lanzar();
}

void MedidorDuraciones::vaciar() {
  cola_.clear();
  std::lock_guard lock(estado_->mutex);
  estado_->preferidos.clear();
  estado_->normales.clear();
  estado_->hechos.clear();
}

}  // namespace ov::ui
