#pragma once
// A snapshot of a folder tree (every path with its type, mode, modification time and bytes), to prove that a
// read-only program created, changed and removed nothing.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace ovtest {

inline std::map<std::string, std::string> arbol_archivos(const std::filesystem::path& raiz) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(raiz)) {
    struct stat s {};
    ::lstat(e.path().c_str(), &s);
    std::string valor =
        std::to_string(s.st_mode) + ":" + std::to_string(s.st_mtim.tv_sec) + "." + std::to_string(s.st_mtim.tv_nsec);
    if (S_ISREG(s.st_mode)) {
      std::ifstream in(e.path(), std::ios::binary);
      valor += ":" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out[e.path().string()] = valor;
  }
  return out;
}

}  // namespace ovtest
