#pragma once
// Stand-ins for the outside programs the server runs (`locate`, `ffprobe`, `updatedb`): small shell
// scripts in a folder put first on PATH for one test, so a test decides what the program prints, how
// it ends, and can see whether it ran at all.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace ovtest {

class Sustitutos {
 public:
  // `carpeta` holds the scripts; with `solo` PATH holds nothing else (no real program is found).
  explicit Sustitutos(std::filesystem::path carpeta, bool solo = false) : carpeta_(std::move(carpeta)) {
    std::filesystem::create_directories(carpeta_);
    if (const char* p = std::getenv("PATH")) viejo_ = p;
    const std::string nuevo = solo ? carpeta_.string() : carpeta_.string() + ":" + viejo_.value_or("/usr/bin:/bin");
    ::setenv("PATH", nuevo.c_str(), 1);
  }
  ~Sustitutos() {
    if (viejo_) {
      ::setenv("PATH", viejo_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  Sustitutos(const Sustitutos&) = delete;
  Sustitutos& operator=(const Sustitutos&) = delete;

  // Writes the program `nombre` running `cuerpo` under /bin/sh.
  std::filesystem::path programa(const std::string& nombre, std::string_view cuerpo) const {
    const auto ruta = carpeta_ / nombre;
    {
      std::ofstream out(ruta, std::ios::binary | std::ios::trunc);
      out << "#!/bin/sh\n" << cuerpo << "\n";
    }
    ::chmod(ruta.c_str(), 0755);
    return ruta;
  }
  const std::filesystem::path& carpeta() const { return carpeta_; }

 private:
  std::filesystem::path carpeta_;
  std::optional<std::string> viejo_;
};

}  // namespace ovtest
