#include "listas/trabajador.hpp"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ov::listas {

struct Trabajador::Estado {
  std::mutex mutex;
  std::condition_variable hay_trabajo;
  std::deque<Trabajo> trabajos;
  std::vector<Resultado> resultados;
  bool publicado = false;  // an idle source is on its way to the main loop
  bool cerrado = false;
};

namespace {

gboolean entregar(gpointer datos) {
  auto& estado = *static_cast<std::shared_ptr<Trabajador::Estado>*>(datos);
  std::vector<Trabajador::Resultado> listos;
  {
    std::lock_guard lock(estado->mutex);
    estado->publicado = false;
    if (estado->cerrado) return G_SOURCE_REMOVE;
    listos.swap(estado->resultados);
  }
  for (auto& r : listos) {
    if (r) r();
  }
  return G_SOURCE_REMOVE;
}

void bucle(std::shared_ptr<Trabajador::Estado> estado) {
  for (;;) {
    Trabajador::Trabajo trabajo;
    {
      std::unique_lock lock(estado->mutex);
      estado->hay_trabajo.wait(lock, [&] { return estado->cerrado || !estado->trabajos.empty(); });
      if (estado->cerrado) return;
      trabajo = std::move(estado->trabajos.front());
      estado->trabajos.pop_front();
    }
    Trabajador::Resultado resultado = trabajo();
    std::lock_guard lock(estado->mutex);
    if (estado->cerrado) return;
    estado->resultados.push_back(std::move(resultado));
    if (!std::exchange(estado->publicado, true)) {
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &entregar, new std::shared_ptr<Trabajador::Estado>(estado),
                      [](gpointer d) { delete static_cast<std::shared_ptr<Trabajador::Estado>*>(d); });
    }
  }
}

}  // namespace

Trabajador::Trabajador() : estado_(std::make_shared<Estado>()) { std::thread(bucle, estado_).detach(); }

Trabajador::~Trabajador() {
  std::lock_guard lock(estado_->mutex);
  estado_->cerrado = true;
  estado_->trabajos.clear();
  estado_->resultados.clear();
  estado_->hay_trabajo.notify_all();
}

void Trabajador::encargar(Trabajo trabajo) {
  std::lock_guard lock(estado_->mutex);
  estado_->trabajos.push_back(std::move(trabajo));
  estado_->hay_trabajo.notify_one();
}

}  // namespace ov::listas
