/*
 * Prepares the user's home folder when the program starts: folders, a first settings file, the
 * time recordings, the desktop icon and two volume files. Each step looks for what is already
 * there and fills only gaps, so it can run at every start without undoing stored settings. The
 * folders must come first, because later steps write inside them. A failed step is logged or
 * passed over, and the next one still runs.
 */
#include "estudio/ui/install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "estudio/ui/resources.hpp"

namespace fs = std::filesystem;

namespace ov {
namespace {

// Looks at the entry itself, not at what a link points to, so a dangling link counts as present
// and is not replaced. A lookup that fails counts as absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Creates `dir` for its owner only; an existing folder keeps its mode.
void make_private_dir(const fs::path& dir) {
  // mkdir makes one level only, so the parent must exist already. The mode is given at creation,
  // leaving no moment when the folder is open to others.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    log().error("crear_dirs_ondivo: no se pudo crear {}: {}", dir.string(), std::strerror(errno));
  }
}

}  // namespace

std::string primer_config(const fs::path& home) {
  const fs::path base = home / "Ondivo";
  std::string text;
  text += "\n";                                  // 1 main output: automatic
  text += "\n";                                  // 2 cue output: automatic
  text += "Ondivo\n";                            // 3 station name
  text += "3\n";                                 // 4 crossfade seconds
  text += "1\n";                                 // 5 sweepers on
  text += (base / "pisadores").string() + "\n";  // 6 sweeper folder
  text += "5\n";                                 // 7 a sweeper every 5 tracks
  text += "\n";                                  // 8 no excluded folders
  text += "5.0\n";                               // 9 silence limit
  text += "\n";                                  // 10 no national folders
  text += '"';                                   // 11 intercultural folder
  text += (base / "Intercultural").string();
  text += "\"\n";
  return text;
}

// A folder that cannot be made is logged and the loop goes on to the next. Two of the names,
// "pisadores" and "Intercultural", must match the paths primer_config writes.
void crear_dirs_ondivo(const fs::path& home) {
  for (const char* name : {"inicio-espacio-pub", "fin-espacio-pub", "pisadores", "Intercultural"}) {
    const fs::path dir = home / "Ondivo" / name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) log().error("crear_dirs_ondivo: no se pudo crear {}: {}", dir.string(), ec.message());
  }
  log().info("crear_dirs_ondivo: estructura ~/Ondivo/ verificada");

  // The data folder holds the server token and the station's schedule: nobody else may read it.
  make_private_dir(ovtv_folder(home));
  make_private_dir(data_folder(home));
  make_private_dir(tmp_folder(home));

  const fs::path config = tmp_folder(home) / "ovtv.config";
  // An existing settings file is left alone, whatever it holds.
  if (exists_no_follow(config)) return;
  if (auto st = write_file_atomic(config, primer_config(home), private_file()); !st) {
    log().error("crear_dirs_ondivo: no se pudo escribir ovtv.config: {}", st.error());
  } else {
    log().info("crear_dirs_ondivo: ovtv.config inicial escrito en {}", config.string());
  }
}

// HRS00.mp3 stands for the whole set: once it is in the target, nothing more is copied. This is
// tested before `program_dir`, so an unknown program folder is an error only when the files are
// needed.
void install_time_files(const fs::path& home, const std::optional<fs::path>& program_dir) {
  const fs::path target = data_folder(home) / "panel" / "Time";
  if (exists_no_follow(target / "HRS00.mp3")) return;
  if (!program_dir) {
    log().error("install_time_files: no se conoce la carpeta del programa; no se instalan los archivos de hora");
    return;
  }
  const fs::path source = *program_dir / "data" / "Time";
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    log().warn("install_time_files: carpeta fuente no encontrada en {}", source.string());
    return;
  }
  fs::create_directories(target, ec);
  if (ec) {
    log().error("install_time_files: no se pudo crear {}: {}", target.string(), ec.message());
    return;
  }
  fs::directory_iterator it(source, ec);
  if (ec) {
    log().error("install_time_files: error leyendo {}: {}", source.string(), ec.message());
    return;
  }
  int copied = 0;
  // increment(ec) reports a read error through `ec`, where ++ would throw.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& file = it->path();
    if (file.extension() != ".mp3") continue;
    const fs::path dest = target / file.filename();
    if (exists_no_follow(dest)) continue;
    // A separate error code keeps a failed copy from being taken for a failed directory read,
    // which ends the loop. copy_file also returns false without an error when the target already
    // exists; that is neither logged nor counted.
    std::error_code copy_ec;
    if (!fs::copy_file(file, dest, fs::copy_options::skip_existing, copy_ec) || copy_ec) {
      if (copy_ec) log().error("install_time_files: error copiando {}: {}", file.string(), copy_ec.message());
      continue;
    }
    ++copied;
  }
  if (copied > 0) log().info("install_time_files: {} archivos instalados en {}", copied, target.string());
}

// Returns true when at least one size was written. With 48x48 present and 256x256 missing, only
// the second is written and the icon cache is refreshed once.
bool install_desktop_icon(const fs::path& home) {
  const fs::path hicolor = home / ".local" / "share" / "icons" / "hicolor";
  const std::string logo = icono("logo.png");
  bool wrote = false;
  for (const char* size : {"48x48", "256x256"}) {
    const fs::path file = hicolor / size / "apps" / "ondivo-player.png";
    if (exists_no_follow(file) || logo.empty()) continue;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (write_file_atomic(file, logo)) wrote = true;
  }
  // Detached: the window must not wait on an outside program; a missing program only leaves the
  // cache stale.
  if (wrote) (void)spawn_detached({"gtk-update-icon-cache", "-f", "-t", hicolor.string()});
  return wrote;
}

// The two files are checked separately, so a stored value survives while a missing one gets its
// default. A failed write is ignored and tried again on the next run.
void install_volume_defaults(const fs::path& home) {
  const fs::path tmp = tmp_folder(home);
  if (!exists_no_follow(tmp / "upvol")) (void)write_file_atomic(tmp / "upvol", "90");
  if (!exists_no_follow(tmp / "downvol")) (void)write_file_atomic(tmp / "downvol", "20");
}

// crear_dirs_ondivo must run before install_time_files, which would otherwise create the data
// folder with the default mode, and make_private_dir leaves an existing folder's mode alone. The
// volume files also need the tmp folder it makes.
void instalar_inicio(const fs::path& home, const std::optional<fs::path>& program_dir) {
  crear_dirs_ondivo(home);
  install_time_files(home, program_dir);
  install_desktop_icon(home);
  install_volume_defaults(home);
}

}  // namespace ov
