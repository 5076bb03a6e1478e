// The finder's length pool: rows the list shows are measured before the others, top of the screen first, each
// row once, and a new search drops what the old one left waiting.

#include "rastreo/ui/trabajos.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace {

using ov::ui::MedidorDuraciones;

// One measuring thread held at its first job until `soltar`, so the order of everything queued behind it is
// decided by the pool alone.
class Medidor : public ::testing::Test {
 protected:
  Medidor()
      : medidor_([this](const MedidorDuraciones::Trabajo& t, std::string duracion) { anotar(t, duracion); },
                 [this](const std::string& ruta) { return medir(ruta); }, 1) {}

  std::string medir(const std::string& ruta) {
    std::unique_lock lock(mutex_);
    if (ruta == "retenida") {
      retenida_ = true;
      cambio_.wait(lock, [this] { return suelta_; });
    }
    return "len " + ruta;
  }
  void anotar(const MedidorDuraciones::Trabajo& t, const std::string& duracion) {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(duracion, "len " + t.ruta);
    medidas_.push_back(t.tanda * 1000 + t.indice);
  }
  // The thread holds the first job; nothing queued later can have been taken before it.
  void retener() {
    medidor_.agregar({1, 0, "retenida"});
    ASSERT_TRUE(ovtest::poll_until([&] {
      std::lock_guard lock(mutex_);
      return retenida_;
    }));
  }
  void soltar() {
    std::lock_guard lock(mutex_);
    suelta_ = true;
    cambio_.notify_all();
  }
  std::vector<std::size_t> medidas(std::size_t cuantas) {
    EXPECT_TRUE(ovtest::poll_until([&] {
      std::lock_guard lock(mutex_);
      return medidas_.size() >= cuantas;
    }));
    std::lock_guard lock(mutex_);
    return medidas_;
  }

  std::mutex mutex_;
  std::condition_variable cambio_;
  bool retenida_ = false;
  bool suelta_ = false;
  std::vector<std::size_t> medidas_;
  MedidorDuraciones medidor_;
};

TEST_F(Medidor, ShownRowsGoFirstInTheOrderTheyWereShownAndEachRowOnce) {
  retener();
  for (std::size_t i = 1; i < 8; ++i) medidor_.agregar({1, i, "fila" + std::to_string(i)});
  // The list binds its rows from the top down: 5, 6, 7 are on screen.
  for (std::size_t i : {5, 6, 7}) medidor_.preferir({1, i, "fila" + std::to_string(i)});
  soltar();
  EXPECT_EQ(medidas(8), (std::vector<std::size_t>{1000, 1005, 1006, 1007, 1001, 1002, 1003, 1004}));
  // A row measured already is not measured again when shown again.
  medidor_.preferir({1, 6, "fila6"});
  ovtest::poll_until([] { return false; }, 0.1);
  EXPECT_EQ(medidas(8).size(), 8u);
}

TEST_F(Medidor, ANewSearchDropsWhatTheOldOneLeftWaiting) {
  retener();
  for (std::size_t i = 1; i < 4; ++i) medidor_.agregar({1, i, "vieja"});
  medidor_.preferir({1, 2, "vieja"});
  medidor_.vaciar();
  // The new search's rows share positions with the old one's; they are its own and are measured.
  for (std::size_t i = 0; i < 3; ++i) medidor_.agregar({2, i, "nueva"});
  soltar();
  EXPECT_EQ(medidas(4), (std::vector<std::size_t>{1000, 2000, 2001, 2002}));
}

}  // namespace
