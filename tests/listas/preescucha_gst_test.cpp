// The real mpv, started the way the editor's pre-listen starts it, is heard on the rig's default output, and the
// handle's kill silences it.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/process.hpp"
#include "listas/lista.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Preescucha : public ovtest::TempHomeTest {};

TEST_F(Preescucha, MpvPlaysTheToneOnTheDefaultOutputUntilKilled) {
  if (g_find_program_in_path("mpv") == nullptr) GTEST_SKIP() << "mpv is not installed (scripts/install-deps)";
  const fs::path tono = home() / "-tono de prueba.wav";
  ASSERT_TRUE(ovtest::make_tone(tono, 1000, 10.0, ovtest::AudioFormat::Wav, 0.5));
  const auto ordenes = ov::listas::ordenes_preescucha(tono);
  ASSERT_TRUE(ordenes.has_value());

  ovtest::MonitorRecorder grabando("ov_main");
  ASSERT_TRUE(grabando.start());
  auto hijo = ov::ChildProcess::start(ordenes->mpv);
  ASSERT_TRUE(hijo.ok()) << hijo.error();
  // A loaded machine can take seconds to start mpv: the tone is heard before it is killed.
  EXPECT_TRUE(ovtest::run_until_tone(grabando, 1000, 0.3)) << ovtest::describe(grabando.heard());
  hijo->kill();
  EXPECT_TRUE(ovtest::run_until([&] { return !hijo->running(); }));
  EXPECT_TRUE(ovtest::run_until_recorded(grabando, grabando.seconds() + 0.8));
  const auto ventanas = grabando.stop();
  EXPECT_FALSE(hijo->running()) << "the child watch reaped it";

  bool oido = false;
  for (const auto& w : ventanas) oido = oido || (w.peak > 0.1 && std::abs(w.freq_hz - 1000) < 50);
  EXPECT_TRUE(oido) << "no 1 kHz tone on ov_main";
  // The last half second, well after the kill, is silent.
  ASSERT_GT(ventanas.size(), 10u);
  for (std::size_t i = ventanas.size() - 8; i < ventanas.size(); ++i) EXPECT_LT(ventanas[i].peak, 0.01) << i;
}

}  // namespace
