#include "rastreo/ui/trabajos.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "common/log.hpp"
#include "rastreo/entrega.hpp"

namespace ov::ui {

struct MedidorDuraciones::Estado {
  std::mutex mutex;
  std::set<std::pair<std::uint64_t, std::size_t>> hechos;  // measured or being measured
  Entrega entregar;

  // Whether the job is still to be measured; from here on it counts as measured.
  bool tomar(const Trabajo& trabajo) {
    std::lock_guard lock(mutex);
    return hechos.insert({trabajo.tanda, trabajo.indice}).second;
  }
};

MedidorDuraciones::MedidorDuraciones(Entrega entregar) : estado_(std::make_shared<Estado>()), cola_(kHilos) {
  estado_->entregar = std::move(entregar);
}

MedidorDuraciones::~MedidorDuraciones() = default;

std::function<void()> MedidorDuraciones::medir(Trabajo trabajo) const {
  return [estado = estado_, trabajo = std::move(trabajo)] {
    if (!estado->tomar(trabajo)) return;
    std::string duracion = get_duration(trabajo.ruta);
    estado->entregar(trabajo, std::move(duracion));
  };
}

void MedidorDuraciones::agregar(Trabajo trabajo) { cola_.post(medir(std::move(trabajo))); }

void MedidorDuraciones::preferir(Trabajo trabajo) {
  {
    std::lock_guard lock(estado_->mutex);
    if (estado_->hechos.count({trabajo.tanda, trabajo.indice}) != 0) return;
  }
  cola_.post_front(medir(std::move(trabajo)));
}

void MedidorDuraciones::vaciar() {
  cola_.clear();
  std::lock_guard lock(estado_->mutex);
  estado_->hechos.clear();
}

}  // namespace ov::ui
