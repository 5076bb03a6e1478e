#include "rastreo/ui/trabajos.hpp"

#include <glib.h>

#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "rastreo/entrega.hpp"

namespace ov::ui {

void al_hilo_principal(std::function<void()> trabajo) {
  auto* caja = new std::function<void()>(std::move(trabajo));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer datos) -> gboolean {
        (*static_cast<std::function<void()>*>(datos))();
        return G_SOURCE_REMOVE;
      },
      caja, [](gpointer datos) { delete static_cast<std::function<void()>*>(datos); });
}

namespace {

void avisar(const char* que, const std::system_error& e) {
  output().error("[buscador] no se pudo crear hilo ({}): {}", que, e.what());
}

}  // namespace

struct MedidorDuraciones::Estado {
  std::mutex mutex;
  std::deque<Trabajo> preferidos;
  std::deque<Trabajo> normales;
  std::set<std::pair<std::uint64_t, std::size_t>> hechos;  // measured or being measured
  std::size_t hilos = 0;
  bool cerrado = false;
  Entrega entregar;

  // The next job not measured yet; nothing when none is left.
  bool tomar(Trabajo& trabajo) {
    for (auto* cola : {&preferidos, &normales}) {
      while (!cola->empty()) {
        trabajo = std::move(cola->front());
        cola->pop_front();
        if (hechos.insert({trabajo.tanda, trabajo.indice}).second) return true;
      }
    }
    return false;
  }
};

MedidorDuraciones::MedidorDuraciones(Entrega entregar) : estado_(std::make_shared<Estado>()) {
  estado_->entregar = std::move(entregar);
}

MedidorDuraciones::~MedidorDuraciones() {
  std::lock_guard lock(estado_->mutex);
  estado_->cerrado = true;
  estado_->preferidos.clear();
  estado_->normales.clear();
}

void MedidorDuraciones::agregar(Trabajo trabajo) {
  {
    std::lock_guard lock(estado_->mutex);
    estado_->normales.push_back(std::move(trabajo));
  }
  despertar();
}

void MedidorDuraciones::preferir(Trabajo trabajo) {
  {
    std::lock_guard lock(estado_->mutex);
    if (estado_->hechos.count({trabajo.tanda, trabajo.indice}) != 0) return;
    estado_->preferidos.push_front(std::move(trabajo));
  }
  despertar();
}

void MedidorDuraciones::vaciar() {
  std::lock_guard lock(estado_->mutex);
  estado_->preferidos.clear();
  estado_->normales.clear();
  estado_->hechos.clear();
}

void MedidorDuraciones::despertar() {
  std::unique_lock lock(estado_->mutex);
  const std::size_t esperando = estado_->preferidos.size() + estado_->normales.size();
  while (estado_->hilos < kHilos && estado_->hilos < esperando) {
    ++estado_->hilos;
    try {
      std::thread([estado = estado_] {
        std::unique_lock lock(estado->mutex);
        Trabajo trabajo;
        while (!estado->cerrado && estado->tomar(trabajo)) {
          lock.unlock();
          std::string duracion = get_duration(trabajo.ruta);
          estado->entregar(trabajo, std::move(duracion));
          lock.lock();
        }
        --estado->hilos;
      }).detach();
    } catch (const std::system_error& e) {
      --estado_->hilos;
      avisar("duraciones", e);
      return;
    }
  }
}

struct ColaSerial::Estado {
  std::mutex mutex;
  std::deque<std::function<void()>> trabajos;
  bool activo = false;
  bool cerrado = false;
};

ColaSerial::ColaSerial() : estado_(std::make_shared<Estado>()) {}

ColaSerial::~ColaSerial() {
  std::lock_guard lock(estado_->mutex);
  estado_->cerrado = true;
  estado_->trabajos.clear();
}

void ColaSerial::encolar(std::function<void()> trabajo) {
  std::lock_guard lock(estado_->mutex);
  estado_->trabajos.push_back(std::move(trabajo));
  if (estado_->activo) return;
  estado_->activo = true;
  try {
    std::thread([estado = estado_] {
      std::unique_lock lock(estado->mutex);
      while (!estado->cerrado && !estado->trabajos.empty()) {
        auto trabajo = std::move(estado->trabajos.front());
        estado->trabajos.pop_front();
        lock.unlock();
        trabajo();
        lock.lock();
      }
      estado->activo = false;
    }).detach();
  } catch (const std::system_error& e) {
    estado_->activo = false;
    estado_->trabajos.clear();
    avisar("entregas", e);
  }
}

}  // namespace ov::ui
