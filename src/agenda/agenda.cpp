/*
 * Opens the scheduler's state, runs its passes and holds the lock that keeps a second scheduler
 * off the same data folder. Opening reads the settings, then the record, settles a write left in
 * flight and only then clears temporaries. Each pass hands the same record first to the slot
 * filling, then to the queue. `abrir` does not take the lock itself, so an `Instancia` must be
 * taken first and kept alive throughout.
 */
#include "agenda/agenda.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agenda/huecos.hpp"
#include "agenda/minuto_civil.hpp"
#include "common/files.hpp"
#include "common/log.hpp"

namespace fs = std::filesystem;

namespace ov::agenda {

// `data` is copied into `data_` before it is moved into `relleno_`; members initialise in
// declaration order, so `data_` must stay declared ahead of `relleno_`.
Agenda::Agenda(fs::path data, Ajustes ajustes, Registro registro)
    : data_(data), ajustes_(ajustes), registro_(std::move(registro)), relleno_(std::move(data)) {}

namespace {

// The scheduler's own temporaries: in the shared `tmp` those tagged as its own, in its folder all of them. Only
// after the record's intent is settled, which looks for its temporary.
void borrar_temporales(const fs::path& data) {
  std::size_t borrados = 0;
  const std::pair<fs::path, std::string> carpetas[] = {
      {data / "tmp", std::string(kTempFilePrefix) + std::string(kEtiquetaTemporal)},
      {carpeta_agenda(data), std::string(kTempFilePrefix)}};
  for (const auto& [carpeta, etiqueta] : carpetas) {
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      if (!it->path().filename().string().starts_with(etiqueta)) continue;
      // A separate error code, so a file that cannot be removed is logged without ending the walk,
      // which stops on `ec`.
      std::error_code ec2;
      if (fs::remove(it->path(), ec2)) ++borrados;
      if (ec2) log().error("ov-agenda: el temporal {} no se pudo borrar: {}", it->path().string(), ec2.message());
    }
  }
  if (borrados > 0) log().info("ov-agenda: {} temporales de una parada anterior borrados", borrados);
}

}  // namespace

Result<std::unique_ptr<Agenda>> Agenda::abrir(const fs::path& data, const CivilTime& ahora) {
  std::error_code ec;
  if (!fs::is_directory(data, ec)) {
    return Error{
        fmt::format("no existe la carpeta de datos {} (arranque ov-estudio una vez para crearla)", data.string())};
  }
  std::vector<std::string> avisos;
  const Ajustes ajustes = leer_ajustes(data, avisos);
  for (const auto& a : avisos) log().warn("ov-agenda: {}", a);
  auto registro = Registro::abrir(carpeta_agenda(data) / "registro");
  if (!registro) return Error{fmt::format("el registro no se puede leer: {}", registro.error())};
  if (auto r = registro->resolver_intento(data / "tmp", minuto_de(ahora)); !r) {
    // Each pass tries again before it fills anything; the temporaries wait, one of them may be the intent's.
    log().error("ov-agenda: la escritura que quedó a medias no se pudo asentar; se reintenta: {}", r.error());
  } else {
    borrar_temporales(data);
  }
  return std::unique_ptr<Agenda>(new Agenda(data, ajustes, std::move(*registro)));
}

void Agenda::paso(const CivilTime& ahora) {
  llenar_huecos(data_, ajustes_, registro_, ahora, avisos_);
  relleno_.paso(ahora, ajustes_, registro_);
}

Result<Instancia> Instancia::tomar(const fs::path& data) {
  const fs::path carpeta = data / "tmp" / "locks";
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  const fs::path ruta = carpeta / "ov-agenda";
  // Close-on-exec keeps a child program from inheriting the descriptor, which would hold the lock
  // after the scheduler had gone.
  const int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error{fmt::format("no se pudo abrir {}: {}", ruta.string(), std::strerror(errno))};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because `close` may overwrite `errno`, which tells a held lock from any other failure.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Error{fmt::format("ya hay un ov-agenda en marcha para {}", data.string())};
    return Error{fmt::format("no se pudo bloquear {}: {}", ruta.string(), std::strerror(e))};
  }
  return Instancia(fd);
}

// Closing the descriptor releases the lock; a moved-from object holds -1 and leaves the new
// owner's lock alone.
Instancia::~Instancia() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ov::agenda
