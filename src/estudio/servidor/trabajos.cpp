/*
 * Picks out the client messages meant for a worker thread and turns each into its reply.
 * `procesar` tries one message type after another and passes the fields to the matching helper,
 * with the limits kept in this object. Those limits carry a pointer to one stop flag, so a single
 * `detener` reaches the work already under way.
 */
#include "estudio/servidor/trabajos.hpp"

#include <utility>

#include "common/home.hpp"
#include "common/text.hpp"
#include "estudio/servidor/duracion.hpp"
#include "estudio/servidor/reportes.hpp"

namespace servidor {
namespace {

namespace fs = std::filesystem;

// Falls back to the root folder when no home directory is known, so the index update still
// receives a path.
fs::path hogar() {
  auto h = ov::home_dir();
  return h ? *h : fs::path("/");
}

}  // namespace

bool es_trabajo_de_fondo(const MsgCliente& mensaje) {
  return std::holds_alternative<cli::ListarDir>(mensaje) || std::holds_alternative<cli::Buscar>(mensaje) ||
         std::holds_alternative<cli::ObtenerReportes>(mensaje) || std::holds_alternative<cli::InfoAudio>(mensaje) ||
         std::holds_alternative<cli::ActualizarIndice>(mensaje);
}

Trabajos::Trabajos(fs::path datos, LimitesTrabajos limites) : datos_(std::move(datos)), limites_(std::move(limites)) {
  // These pointers aim into this very object, which is why it must keep its address while work
  // runs.
  limites_.busqueda.parar = &parar_;
  limites_.indice.parar = &parar_;
}

MsgServidor Trabajos::procesar(const MsgCliente& mensaje) {
  if (const auto* m = std::get_if<cli::ListarDir>(&mensaje)) return listar_directorio(m->ruta);
  if (const auto* m = std::get_if<cli::Buscar>(&mensaje)) {
    if (m->ruta && !ruta_cliente_valida(*m->ruta)) return srv::Error{"ruta no válida: " + ov::to_valid_utf8(*m->ruta)};
    return srv::ResultadosBusqueda{buscar_audio(m->consulta, m->ruta, datos_ / "locatedb", limites_.busqueda)};
  }
  if (const auto* m = std::get_if<cli::ObtenerReportes>(&mensaje)) {
    return srv::ReportesObtenidos{generar_reporte(datos_, m->tipo_r, m->fecha)};
  }
  if (const auto* m = std::get_if<cli::InfoAudio>(&mensaje)) {
    return srv::InfoAudioObtenida{m->ruta, obtener_duracion_audio(m->ruta, limites_.ffprobe, &parar_)};
  }
  if (std::holds_alternative<cli::ActualizarIndice>(mensaje)) {
    return indice_.actualizar(datos_ / "locatedb", hogar(), limites_.indice);
  }
  return srv::Error{"no disponible"};
}

}  // namespace servidor
