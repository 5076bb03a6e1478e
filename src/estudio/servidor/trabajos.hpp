#pragma once
// The messages whose work can take long — folder listings and walks, reports, `locate`, `ffprobe` and
// `updatedb` — carried out on the server's worker pool, so the loop keeps serving other clients and the
// change watcher meanwhile. Each has its time limit.

#include <atomic>
#include <chrono>
#include <filesystem>

#include "estudio/servidor/decodificar.hpp"
#include "estudio/servidor/indice.hpp"
#include "estudio/servidor/listado.hpp"
#include "estudio/servidor/mensajes.hpp"

namespace servidor {

struct LimitesTrabajos {
  LimitesBusqueda busqueda;  // the `parar` of both is set by `Trabajos`
  std::chrono::milliseconds ffprobe{15000};
  LimitesIndice indice;
};

// `ListarDir`, `Buscar`, `ObtenerReportes`, `InfoAudio` and `ActualizarIndice`.
bool es_trabajo_de_fondo(const MsgCliente& mensaje);

// thread: `procesar` on any worker, several at once; `detener` from the thread that stops the server.
class Trabajos {
 public:
  Trabajos(std::filesystem::path datos, LimitesTrabajos limites);
  Trabajos(const Trabajos&) = delete;
  Trabajos& operator=(const Trabajos&) = delete;

  // The reply to one of the messages above (`Error` "no disponible" for any other).
  MsgServidor procesar(const MsgCliente& mensaje);
  // Walks in progress end at their next entry.
  void detener() { parar_.store(true); }

 private:
  std::filesystem::path datos_;
  LimitesTrabajos limites_;
  std::atomic<bool> parar_{false};
  ActualizadorIndice indice_;
};

}  // namespace servidor
