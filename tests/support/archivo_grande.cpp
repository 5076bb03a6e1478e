/*
 * Builds the whole text in memory line by line, then writes it to disk in one go.
 */
#include "support/archivo_grande.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace ovtest {

std::size_t escribir_lineas_hasta(const std::filesystem::path& ruta, std::size_t bytes,
                                  const std::function<std::string(std::size_t)>& linea) {
  std::string texto;
  std::size_t n = 0;
  for (;; ++n) {
    const std::string siguiente = linea(n);
    // The line that would pass the limit is dropped whole: with 10 bytes and 4-byte lines, two fit
    // and `n` is 2.
    if (texto.size() + siguiente.size() > bytes) break;
    texto += siguiente;
  }
  std::filesystem::create_directories(ruta.parent_path());
  std::FILE* f = std::fopen(ruta.c_str(), "wb");
  EXPECT_NE(f, nullptr) << ruta;
  if (f != nullptr) {
    EXPECT_EQ(std::fwrite(texto.data(), 1, texto.size(), f), texto.size()) << ruta;
    std::fclose(f);
  }
  return n;
}

}  // namespace ovtest
