#pragma once
// Rebuilding the `locate` index of the data folder (`locatedb`) over the home folder for a remote client,
// with the installed `updatedb` in the form it understands. One rebuild at a time.
// thread: a worker of the server's pool (`updatedb` is awaited there); `actualizar` may be called from
// several workers at once.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>

#include "estudio/servidor/mensajes.hpp"
#include "ovpautaje/updatedb.hpp"

namespace servidor {

struct LimitesIndice {
  std::chrono::milliseconds plazo{std::chrono::minutes(10)};
  std::chrono::milliseconds plazo_version{std::chrono::seconds(10)};
  // Also searched for plocate's `updatedb.plocate` when no `updatedb` is on PATH.
  std::vector<std::filesystem::path> carpetas_sbin = ov::kCarpetasSbin;
  const std::atomic<bool>* parar = nullptr;  // set by another thread: the program is stopped
};

class ActualizadorIndice {
 public:
  // `IndiceActualizado` with `ok` true and "Índice actualizado correctamente", or `ok` false naming why:
  // "No se pudo ejecutar updatedb: …", "Error updatedb: …" (its error output, or "exit code N"), or
  // "Ya hay una actualización del índice en curso" while another rebuild runs.
  srv::IndiceActualizado actualizar(const std::filesystem::path& indice, const std::filesystem::path& carpeta,
                                    const LimitesIndice& limites = {});

 private:
  std::atomic<bool> en_curso_{false};
};

}  // namespace servidor
