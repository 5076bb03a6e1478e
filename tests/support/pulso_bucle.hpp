#pragma once
// A short timer on the default main context that records how often it ran and the longest wait between two
// of its runs: a window whose loop is held (a file read, a decode on its thread) shows as a long wait.

#include <glib.h>

#include <chrono>
#include <cstddef>

namespace ovtest {

class PulsoBucle {
 public:
  explicit PulsoBucle(std::chrono::milliseconds cada = std::chrono::milliseconds(2)) {
    ultimo_ = std::chrono::steady_clock::now();
    fuente_ = g_timeout_add(static_cast<guint>(cada.count()), &PulsoBucle::latir, this);
  }
  ~PulsoBucle() { g_source_remove(fuente_); }
  PulsoBucle(const PulsoBucle&) = delete;
  PulsoBucle& operator=(const PulsoBucle&) = delete;

  // Forgets what was recorded; the longest wait is counted from now.
  void reiniciar() {
    latidos_ = 0;
    mayor_espera_ = {};
    ultimo_ = std::chrono::steady_clock::now();
  }
  std::size_t latidos() const { return latidos_; }
  std::chrono::milliseconds mayor_espera() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(mayor_espera_);
  }

 private:
  static gboolean latir(gpointer datos) {
    auto* p = static_cast<PulsoBucle*>(datos);
    const auto ahora = std::chrono::steady_clock::now();
    if (ahora - p->ultimo_ > p->mayor_espera_) p->mayor_espera_ = ahora - p->ultimo_;
    p->ultimo_ = ahora;
    ++p->latidos_;
    return G_SOURCE_CONTINUE;
  }

  guint fuente_ = 0;
  std::size_t latidos_ = 0;
  std::chrono::steady_clock::time_point ultimo_;
  std::chrono::steady_clock::duration mayor_espera_{};
};

}  // namespace ovtest
