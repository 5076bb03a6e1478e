#pragma once
// A line file of a few MiB, as a station's long slot or music list is, for the tests of windows that must read one
// off the main loop.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace ovtest {

// Writes `linea(0)`, `linea(1)`, … (each with its own line end) to `ruta` while the file stays within `bytes`,
// creating its folders; fails the test when the file cannot be written. Returns the number of lines.
std::size_t escribir_lineas_hasta(const std::filesystem::path& ruta, std::size_t bytes,
                                  const std::function<std::string(std::size_t)>& linea);

}  // namespace ovtest
