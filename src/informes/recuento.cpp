#include "informes/recuento.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/work_queue.hpp"

namespace ov {
namespace {

constexpr std::size_t kHilos = 8;

struct Titulo {
  uint64_t emisiones = 0;
  uint64_t segundos = 0;
  bool pasa = true;  // by the title filter
};

struct Dia {
  uint64_t total = 0;
  uint64_t nacional = 0;
  uint64_t intercultural = 0;
};

// Looks texts up by view: a line's fields are looked up as views of it, and copied only when new.
struct HashTexto {
  using is_transparent = void;
  std::size_t operator()(std::string_view t) const noexcept { return std::hash<std::string_view>{}(t); }
};

template <class V>
using PorTexto = std::unordered_map<std::string, V, HashTexto, std::equal_to<>>;

template <class V>
V& buscar(PorTexto<V>& mapa, std::string_view clave, bool& nuevo) {
  auto pos = mapa.find(clave);
  nuevo = pos == mapa.end();
  if (nuevo) pos = mapa.emplace(std::string(clave), V{}).first;
  return pos->second;
}

// What one run of consecutive files adds up. Each file's text lives in a buffer of the run's own only while it is
// counted: a year's logs in one block of memory cost more to fault in than to count.
struct Parcial {
  PorTexto<Titulo> titulos;
  PorTexto<Dia> dias;
  std::size_t entradas = 0;
};

}  // namespace

Recuento contar_logs(const LogsElegidos& logs, std::string_view busqueda, const std::vector<std::string>& nacionales,
                     const std::vector<std::string>& interculturales) {
  const std::string buscada = minusculas(busqueda);
  const std::size_t n = logs.archivos.size();
  const std::size_t hilos = std::min(std::clamp<std::size_t>(usable_cpus(), 1, kHilos), n);
  std::vector<Parcial> parciales(hilos);
  {
    WorkQueue cola(std::max<std::size_t>(hilos, 1), WorkQueue::WithoutThread::RunHere);
    for (std::size_t h = 0; h < hilos; ++h) {
      cola.post([&, h] {
        Parcial& p = parciales[h];
        const std::size_t primero = n * h / hilos, ultimo = n * (h + 1) / hilos;
        std::size_t mayor = 1;
        for (std::size_t i = primero; i < ultimo; ++i) mayor = std::max(mayor, logs.archivos[i].tamano);
        const std::unique_ptr<char[]> texto(new char[mayor]);
        for (std::size_t i = primero; i < ultimo; ++i) {
          // Logs are read day after day: an entry's day is nearly always the one before (within a file: the
          // buffer, and the view of that day, change with the file).
          std::string_view fecha_anterior;
          Dia* dia = nullptr;
          por_lineas(leer_log(logs.archivos[i], texto.get()), [&](std::string_view linea) {
            PartesLinea partes;
            if (!partir_linea(linea, partes)) return;
            bool nuevo = false;
            Titulo& titulo = buscar(p.titulos, partes.nombre, nuevo);
            if (nuevo && !buscada.empty()) titulo.pasa = minusculas(partes.nombre).find(buscada) != std::string::npos;
            if (!titulo.pasa) return;
            ++titulo.emisiones;
            titulo.segundos += partes.segundos;
            ++p.entradas;
            if (dia == nullptr || partes.fecha != fecha_anterior) {
              dia = &buscar(p.dias, partes.fecha, nuevo);
              fecha_anterior = partes.fecha;
            }
            dia->total += partes.segundos;
            if (es_de_carpetas(partes.ruta, nacionales)) dia->nacional += partes.segundos;
            if (es_de_carpetas(partes.ruta, interculturales)) dia->intercultural += partes.segundos;
          });
        }
      });
    }
    cola.wait_idle();
  }

  Recuento recuento;
  std::unordered_map<std::string_view, Titulo> titulos;
  std::map<std::string_view, Dia> dias;  // byte-wise order, as the day summary's
  for (Parcial& p : parciales) {
    recuento.entradas += p.entradas;
    for (const auto& [nombre, t] : p.titulos) {
      if (!t.pasa) continue;
      Titulo& total = titulos[nombre];
      total.emisiones += t.emisiones;
      total.segundos += t.segundos;
    }
    for (const auto& [fecha, d] : p.dias) {
      Dia& total = dias[fecha];
      total.total += d.total;
      total.nacional += d.nacional;
      total.intercultural += d.intercultural;
    }
  }
  recuento.titulos.reserve(titulos.size());
  for (const auto& [nombre, t] : titulos) recuento.titulos.push_back({std::string(nombre), t.emisiones, t.segundos});
  std::sort(recuento.titulos.begin(), recuento.titulos.end(),
            [](const TotalTitulo& a, const TotalTitulo& b) { return a.titulo < b.titulo; });
  recuento.dias.reserve(dias.size());
  for (const auto& [fecha, d] : dias)
    recuento.dias.push_back({std::string(fecha), d.total, d.nacional, d.intercultural});
  return recuento;
}

}  // namespace ov
