#pragma once
// Holds a program's first GStreamer initialisation where the test wants it: the program gets a registry of its
// own that does not exist yet and a plugin of ours (tests/support/gst_retenido) that, while the scan loads it,
// waits until the test lets go. Between `retenido` and `soltar` GStreamer is certainly not initialised.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovtest {

class ArranqueGstRetenido {
 public:
  ArranqueGstRetenido();
  ~ArranqueGstRetenido();  // lets go and removes its folder
  ArranqueGstRetenido(const ArranqueGstRetenido&) = delete;
  ArranqueGstRetenido& operator=(const ArranqueGstRetenido&) = delete;

  // For `ProgramaEnPantalla::entorno`: the plugin folder, the fresh registry, the FIFO.
  std::vector<std::pair<std::string, std::optional<std::string>>> entorno() const;
  // Waits, at most `limite`, until the scan is loading our plugin: from then on it is held.
  bool retenido(std::chrono::milliseconds limite);
  // Lets the scan go on.
  void soltar();

 private:
  std::filesystem::path carpeta_;
  int escritor_ = -1;
};

}  // namespace ovtest
