/*
 * Makes a temporary folder with a FIFO, and the environment that leads a program's GStreamer scan
 * to both. Opening the write end shows that the plugin has arrived; one byte sent through it lets
 * the scan go on.
 */
#include "support/gst_retenido.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/wait.hpp"

namespace ovtest {
namespace fs = std::filesystem;

ArranqueGstRetenido::ArranqueGstRetenido() {
  char plantilla[] = "/tmp/ov-gst-retenido.XXXXXX";
  if (mkdtemp(plantilla) == nullptr) std::abort();
  carpeta_ = plantilla;
  if (::mkfifo((carpeta_ / "fifo").c_str(), 0600) != 0) std::abort();
}

ArranqueGstRetenido::~ArranqueGstRetenido() {
  // Comes before the removal so that a plugin still waiting in its read gets its byte.
  soltar();
  std::error_code ec;
  fs::remove_all(carpeta_, ec);
}

std::vector<std::pair<std::string, std::optional<std::string>>> ArranqueGstRetenido::entorno() const {
  return {{"GST_PLUGIN_PATH_1_0", std::string(OV_GST_RETENIDO_DIR)},
          {"GST_PLUGIN_PATH", std::nullopt},
          {"GST_REGISTRY_1_0", (carpeta_ / "registry.bin").string()},
          {"GST_REGISTRY", std::nullopt},
          {"GST_REGISTRY_UPDATE", std::nullopt},
          {"OV_GST_RETENIDO", (carpeta_ / "fifo").string()}};
}

bool ArranqueGstRetenido::retenido(std::chrono::milliseconds limite) {
  // A FIFO opens for writing without blocking only once its reader, the plugin, has opened it.
  const std::string fifo = (carpeta_ / "fifo").string();
  return poll_until(
      [&] {
        // With no reader yet the open fails at once and the next poll tries again; a descriptor
        // already held is kept, so asking twice is harmless.
        if (escritor_ < 0) escritor_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return escritor_ >= 0;
      },
      limite, std::chrono::milliseconds(20));
}

void ArranqueGstRetenido::soltar() {
  if (escritor_ < 0) return;
  const char c = 1;
  while (::write(escritor_, &c, 1) < 0) {
  }
  ::close(escritor_);
  escritor_ = -1;
}

}  // namespace ovtest
