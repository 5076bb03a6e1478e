// The scheduler's queue refill with a clock the test sets: what the grid puts in the queue, in which hour.

#include "agenda/relleno.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agenda/ajustes.hpp"
#include "agenda/registro.hpp"
#include "common/civil_clock.hpp"
#include "common/line_text.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using ov::make_civil;
using ov::agenda::Ajustes;
using ov::agenda::Relleno;

namespace {

// A PCM WAV file of `seconds` whose header gives that length (1000 bytes a second: 1 kHz, mono, 8 bit).
void wav(const fs::path& p, std::uint32_t seconds) {
  fs::create_directories(p.parent_path());
  std::ofstream o(p, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = seconds * 1000;
  o.write("RIFF", 4);
  u32(36 + bytes);
  o.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(1000);
  u32(1000);
  u16(1);
  u16(8);
  o.write("data", 4);
  u32(bytes);
  const std::string silencio(bytes, '\x80');
  o.write(silencio.data(), static_cast<std::streamsize>(silencio.size()));
}

class RellenoTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    m_ = home() / "m";
    wav(m_ / "a.wav", 300);
    wav(m_ / "rock" / "b.wav", 240);
    wav(m_ / "rock" / "c.wav", 240);
    wav(m_ / "d.wav", 200);
    fs::create_directories(m_ / "vacia");
    write_file(m_ / "vacia" / "nota.txt", "x");
  }
  void rejilla(int dia, int hora, const std::string& items) {
    write_file(
        data() / "parrilla" / std::to_string(dia) / (std::to_string(hora) + "-" + std::to_string(hora + 1) + ".mus"),
        items);
  }
  std::vector<std::string> cola() const {
    std::vector<std::string> out;
    const std::string texto = read_file(data() / "tmp" / "playlist4");
    for (auto l : ov::line_text::split_lines(texto)) out.emplace_back(l);
    return out;
  }
  // One pass with the record read from disk, as a restarted scheduler reads it.
  void paso(Relleno& r, const ov::CivilTime& t, Ajustes a) {
    auto reg = ov::agenda::Registro::abrir(data() / "agenda" / "registro");
    ASSERT_TRUE(reg) << reg.error();
    r.paso(t, a, *reg);
  }
  std::string a() const { return (m_ / "a.wav").string() + "\t05:00.000"; }
  std::string d() const { return (m_ / "d.wav").string() + "\t03:20.000"; }
  fs::path m_;
};

TEST(SegundosDeLinea, ReadsTheQueueForms) {
  EXPECT_EQ(ov::agenda::segundos_de_linea("/m/a.mp3\t03:45.000"), 225);
  EXPECT_EQ(ov::agenda::segundos_de_linea("/m/a.mp3\t03:45"), 225);
  EXPECT_EQ(ov::agenda::segundos_de_linea("/m/a.mp3\t01:00:02"), 3602);
  EXPECT_EQ(ov::agenda::segundos_de_linea("/m/a.mp3  62:05.000"), 3725);
  EXPECT_EQ(ov::agenda::segundos_de_linea("/m/a.mp3\t245"), 0);
  EXPECT_EQ(ov::agenda::segundos_de_linea("/m/a.mp3"), 0);
  EXPECT_EQ(ov::agenda::duracion_en_cola(3725), "62:05.000");
  EXPECT_EQ(ov::agenda::duracion_en_cola(0), "00:00.000");
}

// Wednesday 19 h: a file, a folder and "Hora", cycled until the queue holds 20 minutes.
TEST_F(RellenoTest, FillsTheLookAheadFromTheHoursGrid) {
  rejilla(3, 19, (m_ / "a.wav").string() + "\n" + (m_ / "rock").string() + "/*\nHora\n");
  write_file(data() / "tmp" / "playlist4", "/x/ya.wav\t01:00\n");
  Relleno r(data(), 7);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{});
  const auto q = cola();
  // 60 + 300 + 240 + 30 + 300 + 240 + 30 = 1200 s.
  ASSERT_EQ(q.size(), 7u) << ::testing::PrintToString(q);
  EXPECT_EQ(q[0], "/x/ya.wav\t01:00");
  EXPECT_EQ(q[1], a());
  EXPECT_EQ(q[3], "Hora\t00:00");
  EXPECT_EQ(q[4], a());
  EXPECT_EQ(q[6], "Hora\t00:00");
  for (size_t i : {2u, 5u}) {
    EXPECT_TRUE(q[i] == (m_ / "rock" / "b.wav").string() + "\t04:00.000" ||
                q[i] == (m_ / "rock" / "c.wav").string() + "\t04:00.000")
        << q[i];
  }
  EXPECT_NE(q[2], q[5]) << "the folder's second pick repeats the one just queued";
  // Full: a second pass adds nothing.
  paso(r, make_civil(2026, 12, 16, 19, 0, 5), Ajustes{});
  EXPECT_EQ(cola().size(), 7u);
}

TEST_F(RellenoTest, ARestartedSchedulerGoesOnWhereTheLastOneStopped) {
  rejilla(3, 19, (m_ / "a.wav").string() + "\n" + (m_ / "d.wav").string() + "\n");
  {
    Relleno r(data(), 1);
    paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{5, 5});  // 300 s: a.wav
  }
  Relleno otro(data(), 1);
  write_file(data() / "tmp" / "playlist4", "");
  paso(otro, make_civil(2026, 12, 16, 19, 0, 30), Ajustes{3, 5});  // 180 s: d.wav, the next item
  EXPECT_EQ(cola(), (std::vector<std::string>{d()}));
}

TEST_F(RellenoTest, AFolderPickAvoidsWhatItsHistoryShowsAsPlayed) {
  rejilla(3, 19, (m_ / "rock").string() + "/*\n");
  write_file(m_ / "rock" / ".historico.mus", "c.wav\nb.wav\n");  // b played last
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{4, 5});  // 240 s: one pick
  const auto q = cola();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0], (m_ / "rock" / "c.wav").string() + "\t04:00.000");
}

TEST_F(RellenoTest, OnceTheQueueReachesPastTheHourTheNextHoursGridIsUsed) {
  rejilla(3, 19, (m_ / "a.wav").string() + "\n");
  rejilla(3, 20, (m_ / "d.wav").string() + "\n");
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 50, 0), Ajustes{});
  EXPECT_EQ(cola(), (std::vector<std::string>{a(), a(), d(), d(), d()}));
}

TEST_F(RellenoTest, AcrossMidnightTheNextDaysGridIsUsed) {
  rejilla(3, 23, (m_ / "a.wav").string() + "\n");
  rejilla(4, 0, (m_ / "d.wav").string() + "\n");
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 23, 55, 0), Ajustes{});
  EXPECT_EQ(cola(), (std::vector<std::string>{a(), d(), d(), d(), d(), d()}));
}

TEST_F(RellenoTest, AnHourWithoutGridAFolderWithoutAudioAndAnUnreadableFileAreLoggedOnceAndSkipped) {
  rejilla(3, 20, (m_ / "vacia").string() + "/*\n/no/existe.mp3\n" + (m_ / "d.wav").string() + "\n");
  ovtest::LogCapture log;
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 40, 0), Ajustes{10, 5});  // 19 h has no grid
  EXPECT_EQ(cola(), (std::vector<std::string>{d(), d(), d()}));
  write_file(data() / "tmp" / "playlist4", "");
  paso(r, make_civil(2026, 12, 16, 19, 41, 0), Ajustes{10, 5});
  EXPECT_EQ(log.at(spdlog::level::warn, "no hay parrilla para el día 3 a las 19 h").size(), 1u);
  EXPECT_EQ(log.at(spdlog::level::warn, "no tiene audio").size(), 1u);
  EXPECT_EQ(log.at(spdlog::level::warn, "no se puede leer").size(), 1u);
}

TEST_F(RellenoTest, ThePauseMarkerStopsTheRefillUntilItGoes) {
  rejilla(3, 19, (m_ / "a.wav").string() + "\n");
  write_file(data() / "tmp" / "pause_refill", "");
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{});
  EXPECT_FALSE(fs::exists(data() / "tmp" / "playlist4"));
  fs::remove(data() / "tmp" / "pause_refill");
  paso(r, make_civil(2026, 12, 16, 19, 0, 2), Ajustes{});
  EXPECT_EQ(cola(), (std::vector<std::string>{a(), a(), a(), a()}));
}

TEST_F(RellenoTest, AQueueThatIsNotUtf8IsNeverWrittenOver) {
  rejilla(3, 19, (m_ / "a.wav").string() + "\n");
  write_file(data() / "tmp" / "playlist4", "/x/\xff.wav\t01:00\n");
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{});
  EXPECT_EQ(read_file(data() / "tmp" / "playlist4"), "/x/\xff.wav\t01:00\n");
}

}  // namespace
