// The scheduler's queue refill with a clock the test sets: what the grid puts in the queue, in which hour.

#include "agenda/relleno.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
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

TEST_F(RellenoTest, AnHourWithoutGridIsSaidOnceAndAnItemThatGivesNothingIsReplacedByMusic) {
  rejilla(3, 20, (m_ / "vacia").string() + "/*\n/no/existe.mp3\n" + (m_ / "d.wav").string() + "\n");
  ovtest::LogCapture log;
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 40, 0), Ajustes{10, 5});  // 19 h has no grid
  EXPECT_EQ(cola(), (std::vector<std::string>{d(), d(), d()}));
  write_file(data() / "tmp" / "playlist4", "");
  paso(r, make_civil(2026, 12, 16, 19, 41, 0), Ajustes{10, 5});
  EXPECT_EQ(log.at(spdlog::level::warn, "no hay parrilla para el día 3 a las 19 h").size(), 1u);
  EXPECT_EQ(log.at(spdlog::level::err, "vacia/*\" de la parrilla (día 3, 20 h) no tiene audio").size(), 1u);
  EXPECT_EQ(log.at(spdlog::level::err, "\"/no/existe.mp3\" de la parrilla (día 3, 20 h) no existe").size(), 1u);
}

// An hour whose music cannot be found: music from the hour's other items, then the hours before; "Hora" only
// between music, never two in a row; one error naming the item.
struct CasoFalta {
  const char* nombre;
  const char* item;   // the 19 h music item that gives nothing ("" for none); m/ is the music folder
  const char* error;  // what the error line says
  bool otra_musica;   // the hour holds a file that plays
};

class FaltaDeMusica : public RellenoTest, public ::testing::WithParamInterface<CasoFalta> {};

TEST_P(FaltaDeMusica, TheQueueGetsMusicAndNeverTwoTimeAnnouncementsInARow) {
  const auto& c = GetParam();
  fs::create_directories(m_ / "vacia2");
  write_file(m_ / "no_es_carpeta", "x");
  rejilla(3, 18, (m_ / "rock").string() + "/*\n");
  std::string items = "Hora\n";
  if (*c.item != '\0') items += (m_ / c.item).string() + "/*\nHora\n";
  items += "Hora\n";
  if (c.otra_musica) items += (m_ / "a.wav").string() + "\n";
  rejilla(3, 19, items);
  ovtest::LogCapture log;
  Relleno r(data(), 3);
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    write_file(data() / "tmp" / "playlist4", "");
    paso(r, make_civil(2026, 12, 16, 19, 10 + vuelta, 0), Ajustes{});
    const auto q = cola();
    ASSERT_GE(q.size(), 4u) << ::testing::PrintToString(q);
    EXPECT_NE(q.front(), "Hora\t00:00") << "a time announcement on its own";
    std::size_t musica = 0;
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (q[i] != "Hora\t00:00") ++musica;
      if (i > 0) {
        EXPECT_FALSE(q[i] == "Hora\t00:00" && q[i - 1] == q[i]) << ::testing::PrintToString(q);
      }
    }
    EXPECT_GE(musica * 2, q.size()) << ::testing::PrintToString(q);
    if (!c.otra_musica) {
      for (const auto& l : q) {
        EXPECT_TRUE(l == "Hora\t00:00" || l.starts_with((m_ / "rock").string())) << l;
      }
    }
  }
  if (*c.item != '\0') {
    const auto errores = log.at(spdlog::level::err, c.error);
    ASSERT_EQ(errores.size(), 1u) << "said once, naming the item";
    EXPECT_NE(errores[0].find((m_ / c.item).string()), std::string::npos) << errores[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, FaltaDeMusica,
    ::testing::Values(CasoFalta{"carpeta_borrada", "ya_no_esta", "no existe", false},
                      CasoFalta{"carpeta_vacia", "vacia2", "no tiene audio", false},
                      // Root reads any folder whatever its mode: a file where a folder should be cannot be listed.
                      CasoFalta{"carpeta_ilegible", "no_es_carpeta", "no es una carpeta", false},
                      CasoFalta{"solo_hora", "", "", false},
                      CasoFalta{"con_otro_archivo", "ya_no_esta", "no existe", true}),
    [](const auto& info) { return std::string(info.param.nombre); });

// The music put in for a folder that is gone is not a line beside it, which would then air twice in a row.
TEST_F(RellenoTest, MusicPutInForAGoneItemIsNotALineBesideIt) {
  rejilla(3, 19,
          (m_ / "ya_no_esta").string() + "/*\n" + (m_ / "a.wav").string() + "\n" + (m_ / "d.wav").string() + "\n" +
              (m_ / "rock" / "b.wav").string() + "\n");
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{30, 5});
  const auto q = cola();
  ASSERT_GE(q.size(), 8u);
  for (std::size_t i = 1; i < q.size(); ++i) EXPECT_NE(q[i], q[i - 1]) << ::testing::PrintToString(q);
}

// Picks from a folder: none repeats any of the folder's last N picks (N half the folder, at most 50).
struct CasoRotacion {
  const char* nombre;
  int archivos;
  std::size_t n;
};

class Rotacion : public RellenoTest, public ::testing::WithParamInterface<CasoRotacion> {};

TEST_P(Rotacion, NoFileComesBackWithinTheLastNPicks) {
  const auto& c = GetParam();
  const fs::path carpeta = home() / "mucha";
  for (int i = 0; i < c.archivos; ++i) wav(carpeta / fmt::format("t{:03}.wav", i), 10);
  rejilla(3, 19, carpeta.string() + "/*\n");
  std::vector<std::string> picks;
  Relleno r(data(), 5);
  for (int vuelta = 0; picks.size() < 3 * c.n + 10; ++vuelta) {
    write_file(data() / "tmp" / "playlist4", "");
    paso(r, make_civil(2026, 12, 16, 19, 0, vuelta), Ajustes{1, 5});  // 6 picks a pass
    for (const auto& l : cola()) picks.push_back(l);
  }
  for (std::size_t i = 0; i < picks.size(); ++i) {
    for (std::size_t j = i >= c.n ? i - c.n : 0; j < i; ++j) {
      ASSERT_NE(picks[i], picks[j]) << i << " " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tabla, Rotacion,
                         ::testing::Values(CasoRotacion{"cinco", 5, 2}, CasoRotacion{"doscientos", 200, 50}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(RellenoTest, APickAvoidsTheEndOfAHistoryOverAMebibyteAndTheGridsNextFile) {
  const fs::path carpeta = home() / "cinco";
  for (const char* n : {"a", "b", "c", "d", "e"}) wav(carpeta / (std::string(n) + ".wav"), 240);
  std::string historia;
  while (historia.size() < (2u << 20)) historia += "a.wav\nb.wav\n";
  write_file(carpeta / ".historico.mus", historia + "c.wav\nd.wav\n");  // d and c played last
  rejilla(3, 19, carpeta.string() + "/*\n" + (carpeta / "e.wav").string() + "\n");
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{4, 5});  // one pick
  ASSERT_EQ(cola().size(), 1u);
  const std::string pick = cola()[0];
  EXPECT_TRUE(pick.starts_with((carpeta / "a.wav").string()) || pick.starts_with((carpeta / "b.wav").string()))
      << pick << " (c and d were played last, e is the grid's next line)";
  EXPECT_EQ(ov::agenda::ultimas_lineas(carpeta / ".historico.mus", 2), (std::vector<std::string>{"c.wav", "d.wav"}));
}

// Items of one minute each; the queue is emptied between passes (songs cut short), so the air-time estimate falls
// back across 11:00. Each hour's cursor goes on; no grid line comes twice, and once 11 h began no 10 h line comes.
TEST_F(RellenoTest, TheCursorNeverMovesBackAcrossAnHour) {
  std::string h10, h11;
  for (int i = 0; i < 60; ++i) {
    wav(home() / "g" / fmt::format("h10_{:02}.wav", i), 60);
    wav(home() / "g" / fmt::format("h11_{:02}.wav", i), 60);
    h10 += (home() / "g" / fmt::format("h10_{:02}.wav", i)).string() + "\n";
    h11 += (home() / "g" / fmt::format("h11_{:02}.wav", i)).string() + "\n";
  }
  rejilla(3, 10, h10);
  rejilla(3, 11, h11);
  std::vector<std::string> todas;
  for (int m : {30, 31, 55, 56, 57}) {
    write_file(data() / "tmp" / "playlist4", "");
    Relleno r(data(), 1);  // a restart each time, too
    paso(r, make_civil(2026, 12, 16, 10, m, 0), Ajustes{m < 50 ? 3 : 10, 5});
    for (const auto& l : cola()) todas.push_back(fs::path(l.substr(0, l.find('\t'))).stem().string());
  }
  std::set<std::string> vistas;
  bool once = false;
  for (const auto& t : todas) {
    EXPECT_TRUE(vistas.insert(t).second) << t << " twice: " << ::testing::PrintToString(todas);
    if (t.starts_with("h11")) once = true;
    if (once) {
      EXPECT_TRUE(t.starts_with("h11")) << ::testing::PrintToString(todas);
    }
  }
  EXPECT_TRUE(once);
  EXPECT_EQ(todas.front(), "h10_00");
}

// The song on air is counted once it leaves the queue: its five minutes put the next items in the 11 h grid.
TEST_F(RellenoTest, TheSongOnAirCountsInTheHourTheNextItemsAirIn) {
  std::string h10, h11;
  for (int i = 0; i < 10; ++i) {
    wav(home() / "g" / fmt::format("h10_{:02}.wav", i), 60);
    wav(home() / "g" / fmt::format("h11_{:02}.wav", i), 60);
    h10 += (home() / "g" / fmt::format("h10_{:02}.wav", i)).string() + "\n";
    h11 += (home() / "g" / fmt::format("h11_{:02}.wav", i)).string() + "\n";
  }
  rejilla(3, 10, h10);
  rejilla(3, 11, h11);
  write_file(data() / "tmp" / "playlist4", "/x/larga.wav\t05:00.000\n");
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 10, 53, 0), Ajustes{6, 5});
  auto q = cola();
  ASSERT_EQ(q.size(), 2u) << ::testing::PrintToString(q);
  q.erase(q.begin());  // the player starts the long song
  std::string resto;
  for (const auto& l : q) resto += l + "\n";
  write_file(data() / "tmp" / "playlist4", resto);
  paso(r, make_civil(2026, 12, 16, 10, 53, 1), Ajustes{6, 5});
  std::vector<std::string> nombres;
  for (const auto& l : cola()) nombres.push_back(fs::path(l.substr(0, l.find('\t'))).stem().string());
  EXPECT_EQ(nombres, (std::vector<std::string>{"h10_00", "h10_01", "h11_00", "h11_01", "h11_02", "h11_03"}));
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

// A grid folder that vanishes with picks of it queued: those lines are planned again in place with the grid's other
// music, so the player never skips them onto the song it has just aired.
TEST_F(RellenoTest, QueuedPicksOfAFolderThatVanishedArePlannedAgainInPlace) {
  rejilla(3, 18, (m_ / "d.wav").string() + "\n");
  const std::string rock = (m_ / "rock").string() + "/*\n";
  rejilla(3, 19, (m_ / "a.wav").string() + "\n" + rock + rock + rock);
  Relleno r(data(), 5);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{20, 5});
  const auto antes = cola();
  ASSERT_GE(antes.size(), 5u) << ::testing::PrintToString(antes);
  ASSERT_TRUE(antes[1].starts_with((m_ / "rock").string())) << antes[1];
  fs::remove_all(m_ / "rock");
  ovtest::LogCapture log;
  paso(r, make_civil(2026, 12, 16, 19, 0, 1), Ajustes{20, 5});
  const auto q = cola();
  ASSERT_GE(q.size(), antes.size()) << ::testing::PrintToString(q);
  EXPECT_EQ(q[0], antes[0]);
  for (std::size_t i = 0; i < q.size(); ++i) {
    EXPECT_FALSE(q[i].starts_with((m_ / "rock").string())) << ::testing::PrintToString(q);
    if (i > 0) {
      EXPECT_NE(q[i], q[i - 1]) << ::testing::PrintToString(q);
    }
  }
  EXPECT_EQ(log.at(spdlog::level::info, "ya no tiene carpeta").size(), 3u);
  // Planned once: the next pass finds nothing to change.
  paso(r, make_civil(2026, 12, 16, 19, 0, 2), Ajustes{20, 5});
  EXPECT_EQ(cola(), q);
}

// The player starts the first song the scheduler queued into an empty queue before the scheduler looks again, and
// the folder of the picks after it goes meanwhile: the pass that plans them again still knows that song is on the
// air, so the grid's next song (that very song, as the grid comes round) is not put right after it.
TEST_F(RellenoTest, APickPlannedAgainRightAfterTheFirstLineStartedIsNotTheSongOnAir) {
  const std::string rock = (m_ / "rock").string() + "/*\n";
  rejilla(3, 18, (m_ / "d.wav").string() + "\n");
  rejilla(3, 19, (m_ / "a.wav").string() + "\n" + rock + rock + rock);
  Relleno r(data(), 5);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{6, 5});
  const auto antes = cola();
  ASSERT_GE(antes.size(), 2u) << ::testing::PrintToString(antes);
  ASSERT_EQ(antes[0], a());
  // The player takes the first line, and the folder goes, before the scheduler's next pass.
  write_file(data() / "tmp" / "playlist4", std::string(read_file(data() / "tmp" / "playlist4")).substr(a().size() + 1));
  fs::remove_all(m_ / "rock");
  paso(r, make_civil(2026, 12, 16, 19, 0, 2), Ajustes{6, 5});
  const auto q = cola();
  ASSERT_FALSE(q.empty());
  EXPECT_NE(q[0], a()) << "the song on the air was queued again right after itself: " << ::testing::PrintToString(q);
}

// The vanished folder's pick is the last line queued: the grid's next file is appended right after it, so the pick
// planned in its place is another song.
TEST_F(RellenoTest, APickPlannedAgainAtTheQueuesEndIsNotTheGridsNextFile) {
  wav(m_ / "e.wav", 200);
  rejilla(3, 19,
          (m_ / "a.wav").string() + "\n" + (m_ / "rock").string() + "/*\n" + (m_ / "d.wav").string() + "\n" +
              (m_ / "e.wav").string() + "\n");
  Relleno r(data(), 5);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{6, 5});
  const auto antes = cola();
  ASSERT_EQ(antes.size(), 2u) << ::testing::PrintToString(antes);
  ASSERT_TRUE(antes[1].starts_with((m_ / "rock").string())) << antes[1];
  fs::remove_all(m_ / "rock");
  paso(r, make_civil(2026, 12, 16, 19, 0, 1), Ajustes{6, 5});
  // The player takes the first line; the scheduler then appends the grid's next file.
  write_file(data() / "tmp" / "playlist4", std::string(read_file(data() / "tmp" / "playlist4")).substr(a().size() + 1));
  paso(r, make_civil(2026, 12, 16, 19, 5, 0), Ajustes{6, 5});
  const auto q = cola();
  ASSERT_GE(q.size(), 2u) << ::testing::PrintToString(q);
  for (std::size_t i = 1; i < q.size(); ++i) EXPECT_NE(q[i], q[i - 1]) << ::testing::PrintToString(q);
}

// The grid's own following songs are queued once each, whatever took the place of a vanished folder's pick: the
// place is taken by the grid's next song, and the grid goes on after it.
TEST_F(RellenoTest, NoSongOfTheGridIsQueuedTwiceAfterAFoldersPickIsPlannedAgain) {
  for (const char* n : {"e.wav", "f.wav", "g.wav"}) wav(m_ / n, 200);
  std::string grid = (m_ / "a.wav").string() + "\n" + (m_ / "rock").string() + "/*\n";
  for (const char* n : {"d.wav", "e.wav", "f.wav", "g.wav"}) grid += (m_ / n).string() + "\n";
  rejilla(3, 19, grid);
  Relleno r(data(), 5);
  paso(r, make_civil(2026, 12, 16, 19, 0, 0), Ajustes{6, 5});
  ASSERT_EQ(cola().size(), 2u) << ::testing::PrintToString(cola());
  fs::remove_all(m_ / "rock");
  paso(r, make_civil(2026, 12, 16, 19, 0, 1), Ajustes{6, 5});
  // The player takes a line at each pass; the scheduler tops the queue up.
  std::vector<std::string> aired;
  for (int minuto = 5; minuto <= 20; minuto += 4) {
    const auto q = cola();
    ASSERT_FALSE(q.empty());
    aired.push_back(q[0]);
    std::string resto;
    for (std::size_t i = 1; i < q.size(); ++i) resto += q[i] + "\n";
    write_file(data() / "tmp" / "playlist4", resto);
    paso(r, make_civil(2026, 12, 16, 19, minuto, 0), Ajustes{6, 5});
  }
  for (const auto& l : cola()) aired.push_back(l);
  // The grid's six items give five songs (the folder is gone) before it comes round again.
  ASSERT_GE(aired.size(), 5u) << ::testing::PrintToString(aired);
  const std::set<std::string> distintos(aired.begin(), aired.begin() + 5);
  EXPECT_EQ(distintos.size(), 5u) << ::testing::PrintToString(aired);
}

// "The queue is not filled" is an error only when it holds no music: while it still does, a warning says until when.
struct CasoSinMas {
  const char* nombre;
  const char* rejilla;  // the 19 h grid of Wednesday ("" for none); m/ is the music folder
  const char* cola;     // the queue before the pass
  const char* dice;     // what the line says
  spdlog::level::level_enum nivel;
};

class SinMasMusica : public RellenoTest, public ::testing::WithParamInterface<CasoSinMas> {};

TEST_P(SinMasMusica, IsAnErrorOnlyWhenTheQueueHoldsNoMusic) {
  const auto& c = GetParam();
  if (*c.rejilla != '\0') rejilla(3, 19, (m_ / c.rejilla).string() + "\n");
  write_file(data() / "tmp" / "playlist4", c.cola);
  ovtest::LogCapture log;
  Relleno r(data(), 1);
  paso(r, make_civil(2026, 12, 16, 19, 50, 0), Ajustes{20, 5});
  const auto dichas = log.at(c.nivel, c.dice);
  ASSERT_EQ(dichas.size(), 1u) << ::testing::PrintToString(log.at(spdlog::level::warn, "ov-agenda")) << " / "
                               << ::testing::PrintToString(log.at(spdlog::level::err, "ov-agenda"));
  const auto otro = c.nivel == spdlog::level::err ? spdlog::level::warn : spdlog::level::err;
  EXPECT_TRUE(log.at(otro, c.dice).empty());
  if (c.nivel == spdlog::level::warn) {
    EXPECT_NE(dichas[0].find("la cola tiene música hasta ~"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, SinMasMusica,
    ::testing::Values(
        // a.wav fills up to 20:05; after 19 h there is no grid for a day.
        CasoSinMas{"sin_parrilla_con_musica", "a.wav", "", "no hay parrilla en las próximas 24 horas",
                   spdlog::level::warn},
        CasoSinMas{"sin_parrilla_vacia", "", "", "no hay parrilla en las próximas 24 horas", spdlog::level::err},
        CasoSinMas{"sin_musica_con_cola", "ya_no_esta/*", "/x/ya.wav\t01:00\n", "no dan música", spdlog::level::warn},
        CasoSinMas{"sin_musica_vacia", "ya_no_esta/*", "", "no dan música", spdlog::level::err}),
    [](const auto& info) { return std::string(info.param.nombre); });
