/*
 * Finds the home folder and joins the station's paths onto it, each from its parent, so
 * `tmp_folder` for /home/a gives /home/a/.ovtv/data/tmp; no folder is created or checked.
 */
#include "common/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ov {

Result<std::filesystem::path> home_dir() {
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    return std::filesystem::path(env);
  }
  // The system may give -1 here for no fixed size; the buffer is then 16384 bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry also returns 0, with `found` null, so both are tested. `pw_dir` points
  // into `buf`, so the returned path must copy it.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return make_error("no se encontró la carpeta personal (HOME no está definido y el usuario no tiene una)");
}

Result<std::filesystem::path> data_dir() {
  auto home = home_dir();
  if (!home) return Error{home.error()};
  return data_folder(*home);
}

std::filesystem::path home_dir_or_root() {
  auto home = home_dir();
  return home ? *home : std::filesystem::path("/root");
}

std::filesystem::path ovtv_folder(const std::filesystem::path& home) { return home / ".ovtv"; }

std::filesystem::path data_folder(const std::filesystem::path& home) { return ovtv_folder(home) / "data"; }

std::filesystem::path tmp_folder(const std::filesystem::path& home) { return data_folder(home) / "tmp"; }

}  // namespace ov
