// A GStreamer plugin of the tests that holds the plugin scan: loading it (the scan of a fresh registry loads
// every plugin) waits until the test writes to the FIFO named by OV_GST_RETENIDO. A program's first GStreamer
// initialisation is thus held for as long as a test needs, with no timing involved.

#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

#include <cstdlib>

#define PACKAGE "ondivo-tests"

namespace {

gboolean plugin_init(GstPlugin* /*plugin*/) {
  const char* fifo = std::getenv("OV_GST_RETENIDO");
  if (fifo == nullptr || *fifo == '\0') return TRUE;
  const int fd = ::open(fifo, O_RDONLY);
  if (fd >= 0) {
    char c = 0;
    while (::read(fd, &c, 1) < 0) {
    }
    ::close(fd);
  }
  return TRUE;
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ovretenido, "Holds the plugin scan until a test lets go",
                  plugin_init, "1.0", "LGPL", "ondivo-tests", "https://ondivo.invalid/")
