#include "listas/trabajador.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "common/off_loop.hpp"

namespace ov::listas {

// The results not handed over yet, shared by the worker's jobs and the main loop.
struct Trabajador::Estado {
  std::mutex mutex;
  std::vector<Resultado> resultados;
  bool publicado = false;  // a hand-over is on its way to the main loop
  bool cerrado = false;
};

namespace {

// thread: main loop.
void entregar(const std::shared_ptr<Trabajador::Estado>& estado) {
  std::vector<Trabajador::Resultado> listos;
  {
    std::lock_guard lock(estado->mutex);
    estado->publicado = false;
    if (estado->cerrado) return;
    listos.swap(estado->resultados);
  }
  for (auto& r : listos) {
    if (r) r();
  }
}

}  // namespace

Trabajador::Trabajador() : estado_(std::make_shared<Estado>()) {}

Trabajador::~Trabajador() {
  std::lock_guard lock(estado_->mutex);
  estado_->cerrado = true;
  estado_->resultados.clear();
}

void Trabajador::encargar(Trabajo trabajo) {
  cola_.post([estado = estado_, trabajo = std::move(trabajo)] {
    {
      std::lock_guard lock(estado->mutex);
      if (estado->cerrado) return;
    }
    Resultado resultado = trabajo();
    std::lock_guard lock(estado->mutex);
    if (estado->cerrado) return;
    estado->resultados.push_back(std::move(resultado));
    if (!std::exchange(estado->publicado, true)) post_to_main([estado] { entregar(estado); });
  });
}

}  // namespace ov::listas
