#pragma once
// A short timer on the default main context that counts its runs: a loop held by work on its own thread (a
// file read, a decode) does not run it meanwhile.

#include <glib.h>

#include <chrono>
#include <cstddef>

namespace ovtest {

class PulsoBucle {
 public:
  explicit PulsoBucle(std::chrono::milliseconds cada = std::chrono::milliseconds(2))
      : fuente_(g_timeout_add(static_cast<guint>(cada.count()), &PulsoBucle::latir, this)) {}
  ~PulsoBucle() { g_source_remove(fuente_); }
  PulsoBucle(const PulsoBucle&) = delete;
  PulsoBucle& operator=(const PulsoBucle&) = delete;

  void reiniciar() { latidos_ = 0; }
  std::size_t latidos() const { return latidos_; }

 private:
  static gboolean latir(gpointer datos) {
    ++static_cast<PulsoBucle*>(datos)->latidos_;
    return G_SOURCE_CONTINUE;
  }

  guint fuente_ = 0;
  std::size_t latidos_ = 0;
};

}  // namespace ovtest
