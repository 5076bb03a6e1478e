// The scheduler's slot passes with a clock the test sets: which slot lines reach which pending list, exactly once.

#include "agenda/huecos.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agenda/agenda.hpp"
#include "agenda/ajustes.hpp"
#include "agenda/minuto_civil.hpp"
#include "agenda/registro.hpp"
#include "common/civil_clock.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using ov::make_civil;
using ov::agenda::Ajustes;
using ov::agenda::Registro;

namespace {

class HuecosTest : public ovtest::TempHomeTest {
 protected:
  fs::path registro_path() const { return data() / "agenda" / "registro"; }
  // One pass at `ahora`, with the record read from disk as a restarted scheduler would.
  void pasar(const ov::CivilTime& ahora, Ajustes ajustes = {}) {
    auto r = Registro::abrir(registro_path());
    ASSERT_TRUE(r) << r.error();
    ov::agenda::Avisos avisos;
    ov::agenda::llenar_huecos(data(), ajustes, *r, ahora, avisos);
  }
  void hueco(const std::string& kind, int h, int m, const std::string& content) {
    write_file(data() / kind / std::to_string(h) / (std::to_string(m) + ".com"), content);
  }
  std::string lista(const std::string& name) const { return read_file(data() / "tmp" / name); }
};

// 2026-12-16 is a Wednesday (3).
const ov::CivilTime kMie1925 = make_civil(2026, 12, 16, 19, 25, 0);

struct CasoLinea {
  const char* nombre;
  std::string linea;     // as in the slot file
  std::string esperado;  // what the commercial list holds after the pass
};

class LineaDeHueco : public HuecosTest, public ::testing::WithParamInterface<CasoLinea> {};

TEST_P(LineaDeHueco, AppendsExactlyTheActiveLines) {
  const auto& c = GetParam();
  hueco("comerciales", 19, 25, c.linea + "\n");
  pasar(kMie1925);
  EXPECT_EQ(lista("comercialeslist4"), c.esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, LineaDeHueco,
    ::testing::Values(CasoLinea{"todos_los_dias", "/m/a.mp3|1234567|20261201|20261231", "/m/a.mp3|0|0|0\n"},
                      CasoLinea{"dias_cero", "/m/a.mp3|0|0|0", "/m/a.mp3|0|0|0\n"},
                      CasoLinea{"dias_vacios", "/m/a.mp3|||", "/m/a.mp3|0|0|0\n"},
                      CasoLinea{"solo_hoy", "/m/a.mp3|3|0|0", "/m/a.mp3|0|0|0\n"},
                      CasoLinea{"otro_dia", "/m/a.mp3|4|0|0", ""},
                      CasoLinea{"fechas_justas", "/m/a.mp3|1234567|20261216|20261216", "/m/a.mp3|0|0|0\n"},
                      CasoLinea{"fecha_antes", "/m/a.mp3|1234567|20261201|20261215", ""},
                      CasoLinea{"fecha_despues", "/m/a.mp3|1234567|20261217|20261231", ""},
                      CasoLinea{"fechas_vacias", "/m/a.mp3|1234567||", "/m/a.mp3|0|0|0\n"},
                      CasoLinea{"camino_vacio", "|1234567|0|0", ""},
                      CasoLinea{"carpeta", "/spots/jingles/*|1234567|0|0", "/spots/jingles/*|0|0|0\n"},
                      CasoLinea{"hora", "Hora|1234567|0|0", "Hora|0|0|0\n"},
                      CasoLinea{"stream_con_segundos", "http://radio.example/live\t30|1234567|0|0",
                                "http://radio.example/live\t30\n"},
                      CasoLinea{"stream_otro_dia", "http://radio.example/live\t30|5|0|0", ""}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(HuecosTest, EachKindGoesToItsListInOrderAfterWhatItHeld) {
  hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\r\n\n/c/no.mp3|4|0|0\n/c/2.mp3|1234567|0|0");
  hueco("eventos", 19, 25, "/e/1.mp3|1234567|0|0\n");
  hueco("eventos-espera", 19, 25, "/w/1.mp3|3|0|0\n/w/2.mp3|3|0|0\n");
  write_file(data() / "tmp" / "comercialeslist4", "/c/antes.mp3\t00:30");  // no final line feed
  hueco("comerciales", 19, 26, "/c/luego.mp3|1234567|0|0\n");              // not its minute yet
  pasar(kMie1925);
  EXPECT_EQ(lista("comercialeslist4"), "/c/antes.mp3\t00:30\n/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n");
  EXPECT_EQ(lista("eventoslist"), "/e/1.mp3|0|0|0\n");
  EXPECT_EQ(lista("eventos-esperalist"), "/w/1.mp3|0|0|0\n/w/2.mp3|0|0|0\n");
}

TEST_F(HuecosTest, ASlotIsFilledOnceWhateverRestartsOrClockSteps) {
  hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\n");
  pasar(make_civil(2026, 12, 16, 19, 24, 58));
  EXPECT_EQ(lista("comercialeslist4"), "");
  pasar(kMie1925);
  pasar(make_civil(2026, 12, 16, 19, 25, 30));  // same minute, restarted (record read again)
  pasar(make_civil(2026, 12, 16, 19, 20, 0));   // clock set back
  pasar(make_civil(2026, 12, 16, 19, 25, 10));  // and through the minute again
  pasar(make_civil(2026, 12, 16, 19, 26, 0));
  EXPECT_EQ(lista("comercialeslist4"), "/c/1.mp3|0|0|0\n");
  // The next day the slot fills again.
  pasar(make_civil(2026, 12, 17, 19, 25, 0));
  EXPECT_EQ(lista("comercialeslist4"), "/c/1.mp3|0|0|0\n/c/1.mp3|0|0|0\n");
}

TEST_F(HuecosTest, ABreakStartedByHandTodayIsNotAppendedAgain) {
  hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\n");
  hueco("eventos", 19, 25, "/e/1.mp3|1234567|0|0\n");
  write_file(data() / "tmp" / "played_breaks", "20261215 19:30\n20261216 19:25\n");
  pasar(kMie1925);
  EXPECT_EQ(lista("comercialeslist4"), "");
  EXPECT_EQ(lista("eventoslist"), "/e/1.mp3|0|0|0\n");
}

TEST_F(HuecosTest, AMissedSlotIsFilledLateOnlyWithinTheGraceAndLoggedOnceOtherwise) {
  hueco("comerciales", 19, 22, "/c/lejos.mp3|1234567|0|0\n");
  hueco("comerciales", 19, 25, "/c/cerca.mp3|1234567|0|0\n");
  pasar(make_civil(2026, 12, 16, 19, 20, 0));  // then not running until 19:29
  ovtest::LogCapture log;
  pasar(make_civil(2026, 12, 16, 19, 29, 5));  // 19:22 is 7 min late, 19:25 is 4
  pasar(make_civil(2026, 12, 16, 19, 30, 0));
  EXPECT_EQ(lista("comercialeslist4"), "/c/cerca.mp3|0|0|0\n");
  EXPECT_EQ(log.at(spdlog::level::warn, "perdido").size(), 1u);
  // A grace of 0 fills only the minute on the clock.
  hueco("eventos", 19, 31, "/e/1.mp3|1234567|0|0\n");
  pasar(make_civil(2026, 12, 16, 19, 32, 0), Ajustes{20, 0});
  EXPECT_EQ(lista("eventoslist"), "");
}

TEST_F(HuecosTest, AFirstRunFillsOnlyTheSlotsWithinTheGrace) {
  hueco("comerciales", 19, 15, "/c/viejo.mp3|1234567|0|0\n");
  hueco("comerciales", 19, 22, "/c/reciente.mp3|1234567|0|0\n");
  pasar(make_civil(2026, 12, 16, 19, 25, 0));
  EXPECT_EQ(lista("comercialeslist4"), "/c/reciente.mp3|0|0|0\n");
}

// Europe's autumn change, 2026-10-25 (a Sunday): 02:00–02:59 comes twice.
TEST_F(HuecosTest, AMinuteThatOccursTwiceFillsOnce) {
  hueco("comerciales", 2, 30, "/c/1.mp3|7|0|0\n");
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    for (int m = 25; m <= 59; ++m) pasar(make_civil(2026, 10, 25, 2, m, 0));
  }
  pasar(make_civil(2026, 10, 25, 3, 0, 0));
  EXPECT_EQ(lista("comercialeslist4"), "/c/1.mp3|0|0|0\n");
}

// Europe's spring change, 2026-03-29 (a Sunday): the clock goes from 01:59 to 03:00; the skipped slots are as late
// as their distance to 03:00, so those within the grace are filled at 03:00 and the others logged as missed.
TEST_F(HuecosTest, ASkippedHoursSlotsFollowTheGrace) {
  hueco("comerciales", 2, 10, "/c/perdido.mp3|7|0|0\n");
  hueco("comerciales", 2, 57, "/c/tarde.mp3|7|0|0\n");
  hueco("comerciales", 3, 0, "/c/en_punto.mp3|7|0|0\n");
  pasar(make_civil(2026, 3, 29, 1, 59, 0));
  ovtest::LogCapture log;
  pasar(make_civil(2026, 3, 29, 3, 0, 0));
  EXPECT_EQ(lista("comercialeslist4"), "/c/tarde.mp3|0|0|0\n/c/en_punto.mp3|0|0|0\n");
  EXPECT_EQ(log.at(spdlog::level::warn, "perdido").size(), 1u);
}

TEST_F(HuecosTest, AnUnreadableSlotFileIsRetriedWithinTheGraceAndSaidOnce) {
  hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\n/c/\xff.mp3|1234567|0|0\n");
  hueco("eventos", 19, 25, "/e/\xff.mp3|1234567|0|0\n");
  auto r = Registro::abrir(registro_path());
  ASSERT_TRUE(r) << r.error();
  ov::agenda::Avisos avisos;
  ovtest::LogCapture log;
  for (int s : {0, 20, 40}) ov::agenda::llenar_huecos(data(), {}, *r, make_civil(2026, 12, 16, 19, 25, s), avisos);
  EXPECT_EQ(lista("comercialeslist4"), "");
  EXPECT_EQ(log.at(spdlog::level::err, "sin leer").size(), 2u);  // one per slot
  // Mended within the grace: filled. The other, never mended, is given up after the grace.
  hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\n");
  ov::agenda::llenar_huecos(data(), {}, *r, make_civil(2026, 12, 16, 19, 28, 0), avisos);
  EXPECT_EQ(lista("comercialeslist4"), "/c/1.mp3|0|0|0\n");
  ov::agenda::llenar_huecos(data(), {}, *r, make_civil(2026, 12, 16, 19, 31, 0), avisos);
  hueco("eventos", 19, 25, "/e/1.mp3|1234567|0|0\n");
  ov::agenda::llenar_huecos(data(), {}, *r, make_civil(2026, 12, 16, 19, 31, 10), avisos);
  EXPECT_EQ(lista("eventoslist"), "");
  EXPECT_EQ(r->estado("20261216 19:25 eventos"), "ilegible");
}

// A clock that once read 2030: the record is not left ahead of today, what was filled stays filled, and the slots
// after it are filled within the grace.
TEST_F(HuecosTest, AClockOnceYearsAheadThenBackKeepsTheGraceAndFillsNothingTwice) {
  hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\n");
  hueco("comerciales", 19, 26, "/c/2.mp3|1234567|0|0\n");
  pasar(kMie1925);
  pasar(make_civil(2030, 6, 1, 19, 25, 0));
  pasar(make_civil(2030, 6, 1, 19, 25, 1));
  ovtest::LogCapture log;
  pasar(make_civil(2026, 12, 16, 19, 28, 0));  // restarted 2 minutes after 19:26
  pasar(make_civil(2026, 12, 16, 19, 28, 30));
  EXPECT_EQ(lista("comercialeslist4"), "/c/1.mp3|0|0|0\n/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n")
      << "2030's 19:25 is a slot of its own; today's 19:25 is not filled again";
  EXPECT_EQ(log.at(spdlog::level::err, "reloj equivocado").size(), 1u);
  auto r = Registro::abrir(registro_path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ultimo(), ov::agenda::minuto_de(make_civil(2026, 12, 16, 19, 28, 0)));
}

// A pass stopped at each replacement of a file (the record, a list, the queue), before and after the rename, as a
// kill would stop it; then a restarted scheduler. Whatever the point, the slot is on its list once, the grid line
// once, and no temporary is left.
TEST_F(HuecosTest, AStopAtAnyReplacementFillsOnceAndLeavesNoTemporary) {
  write_file(home() / "m" / "a.wav", "");
  write_file(data() / "parrilla" / "3" / "19-20.mus", (home() / "m" / "a.wav").string() + "\n");
  write_file(data() / "agenda" / "ajustes", "anticipacion_minutos = 1\n");
  struct Parada {};
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    fs::remove_all(data() / "tmp");
    fs::remove_all(data() / "agenda" / "registro");
    hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\n");
    int vistos = 0;
    std::string donde;
    Registro::punto_de_corte() = [&](const char* d) {
      if (++vistos == k) {
        donde = d;
        throw Parada{};
      }
    };
    bool parado = false;
    {
      auto a = ov::agenda::Agenda::abrir(data(), kMie1925);
      ASSERT_TRUE(a) << a.error();
      try {
        (*a)->paso(kMie1925);
      } catch (const Parada&) {
        parado = true;
      }
    }
    Registro::punto_de_corte() = nullptr;
    SCOPED_TRACE(donde);
    auto a = ov::agenda::Agenda::abrir(data(), make_civil(2026, 12, 16, 19, 25, 20));
    ASSERT_TRUE(a) << a.error();
    (*a)->paso(make_civil(2026, 12, 16, 19, 25, 20));
    (*a)->paso(make_civil(2026, 12, 16, 19, 25, 21));
    EXPECT_EQ(lista("comercialeslist4"), "/c/1.mp3|0|0|0\n");
    const std::string a_wav = (home() / "m" / "a.wav").string() + "\t00:00.000\n";
    EXPECT_EQ(lista("playlist4"), a_wav + a_wav);  // no duration: 30 s each, a minute ahead
    for (const auto& carpeta : {data() / "tmp", data() / "agenda"}) {
      for (const auto& e : fs::directory_iterator(carpeta)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".ovtmp-")) << e.path();
      }
    }
    if (!parado) {
      EXPECT_GT(k, 6) << "every file replacement is a stop point";
      break;
    }
  }
}

// Two stops in a row, the second while the restarted scheduler settles what the first left (or later in its pass),
// at every pair of stop points; then a third scheduler that runs. The slot is on its list once and each grid item
// in the queue once. A second stop after the start had taken the first one's temporary away used to leave the
// intent looking done: the slot recorded filled, and never on its list.
TEST_F(HuecosTest, TwoStopsInARowAtAnyPairOfPointsFillEachSlotAndGridItemOnce) {
  std::string rejilla;
  for (const char* nombre : {"x.wav", "y.wav", "z.wav"}) {
    write_file(home() / "m" / nombre, "");
    rejilla += (home() / "m" / nombre).string() + "\n";
  }
  write_file(data() / "parrilla" / "3" / "19-20.mus", rejilla);
  write_file(data() / "agenda" / "ajustes", "anticipacion_minutos = 1\n");
  struct Parada {};
  // One scheduler's start and pass, stopped at its `k`-th point (0: none); whether it stopped.
  const auto correr = [&](int k, const ov::CivilTime& ahora, std::string& donde) {
    int vistos = 0;
    Registro::punto_de_corte() = [&](const char* d) {
      if (++vistos == k) {
        donde = d;
        throw Parada{};
      }
    };
    bool parado = false;
    try {
      auto a = ov::agenda::Agenda::abrir(data(), ahora);
      if (!a) ADD_FAILURE() << a.error();
      if (a) (*a)->paso(ahora);
    } catch (const Parada&) {
      parado = true;
    }
    Registro::punto_de_corte() = nullptr;
    return parado;
  };
  const std::string esperada_cola =
      (home() / "m" / "x.wav").string() + "\t00:00.000\n" + (home() / "m" / "y.wav").string() + "\t00:00.000\n";
  int pares = 0;
  for (int k1 = 1;; ++k1) {
    bool segundo_parado = true;
    for (int k2 = 1; segundo_parado; ++k2) {
      fs::remove_all(data() / "tmp");
      fs::remove_all(data() / "agenda" / "registro");
      hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\n");
      std::string donde1, donde2, nada;
      if (!correr(k1, kMie1925, donde1)) {
        EXPECT_GT(k1, 8) << "every file replacement is a stop point";
        EXPECT_GT(pares, 50);
        return;
      }
      segundo_parado = correr(k2, make_civil(2026, 12, 16, 19, 25, 10), donde2);
      SCOPED_TRACE(std::to_string(k1) + " " + donde1 + " / " + std::to_string(k2) + " " + donde2);
      EXPECT_FALSE(correr(0, make_civil(2026, 12, 16, 19, 25, 20), nada));
      EXPECT_FALSE(correr(0, make_civil(2026, 12, 16, 19, 25, 21), nada));
      EXPECT_EQ(lista("comercialeslist4"), "/c/1.mp3|0|0|0\n");
      EXPECT_EQ(lista("playlist4"), esperada_cola);
      for (const auto& carpeta : {data() / "tmp", data() / "agenda"}) {
        for (const auto& e : fs::directory_iterator(carpeta)) {
          EXPECT_FALSE(e.path().filename().string().starts_with(".ovtmp-")) << e.path();
        }
      }
      if (HasFailure()) return;
      ++pares;
    }
  }
}

// What a restart looks for to settle a write it left in flight: the lines it appended after the line that was last.
TEST(LineasEscritas, TheAppendedLinesAtTheirPlaceWhateverOthersDid) {
  struct Caso {
    const char* nombre;
    std::string texto;
    std::optional<std::string> tras;
    bool escritas;
  };
  const std::vector<std::string> lineas = {"/c/1.mp3|0|0|0", "/c/2.mp3|0|0|0"};
  const Caso casos[] = {
      {"tras su línea", "/a|0|0|0\n/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n", "/a|0|0|0", true},
      {"y otro añadió después", "/a|0|0|0\n/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n/z|0|0|0\n", "/a|0|0|0", true},
      {"no llegó; otro añadió", "/a|0|0|0\n/z|0|0|0\n", "/a|0|0|0", false},
      {"la línea de antes ya sonó", "/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n", "/a|0|0|0", true},
      {"las mismas antes, no tras la suya", "/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n/a|0|0|0\n", "/a|0|0|0", false},
      {"lista vacía antes", "\n/c/1.mp3|0|0|0\r\n /c/2.mp3|0|0|0\n", std::nullopt, true},
      {"lista vacía antes, no llegó", "", std::nullopt, false},
      {"la misma línea ya esperaba", "/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n", "/c/2.mp3|0|0|0", false},
      {"la misma línea ya esperaba y llegó", "/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n/c/1.mp3|0|0|0\n/c/2.mp3|0|0|0\n",
       "/c/2.mp3|0|0|0", true},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ov::agenda::lineas_escritas(c.texto, c.tras, lineas), c.escritas) << c.nombre;
  }
}

// A disk that takes nothing (a file size limit, which holds for root too): one error per cause, not one a pass;
// once it takes writes again, the slots still within the grace are filled.
TEST_F(HuecosTest, AFullDiskIsSaidOncePerCauseAndTheSlotsFillOnceItTakesWritesAgain) {
  hueco("comerciales", 19, 25, "/c/1.mp3|1234567|0|0\n");
  hueco("eventos", 19, 25, "/e/1.mp3|1234567|0|0\n");
  auto r = Registro::abrir(registro_path());
  ASSERT_TRUE(r) << r.error();
  ov::agenda::Avisos avisos;
  ovtest::LogCapture log;
  {
    const auto anterior = std::signal(SIGXFSZ, SIG_IGN);
    rlimit viejo{};
    ::getrlimit(RLIMIT_FSIZE, &viejo);
    rlimit lleno = viejo;
    lleno.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lleno), 0);
    for (int s = 0; s < 20; ++s) {
      ov::agenda::llenar_huecos(data(), {}, *r, make_civil(2026, 12, 16, 19, 25 + s / 10, s % 10), avisos);
    }
    ::setrlimit(RLIMIT_FSIZE, &viejo);
    std::signal(SIGXFSZ, anterior);
  }
  EXPECT_EQ(log.at(spdlog::level::err, "sin añadir a").size(), 2u);  // one per list
  EXPECT_LE(log.at(spdlog::level::err, "registro sin escribir").size(), 1u);
  EXPECT_EQ(lista("comercialeslist4"), "");
  ov::agenda::llenar_huecos(data(), {}, *r, make_civil(2026, 12, 16, 19, 27, 0), avisos);
  EXPECT_EQ(lista("comercialeslist4"), "/c/1.mp3|0|0|0\n");
  EXPECT_EQ(lista("eventoslist"), "/e/1.mp3|0|0|0\n");
  for (const auto& e : fs::directory_iterator(data() / "tmp")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".ovtmp-")) << e.path();
  }
}

TEST_F(HuecosTest, ASecondSchedulerOnTheSameDataFolderIsRefused) {
  auto primera = ov::agenda::Instancia::tomar(data());
  ASSERT_TRUE(primera) << primera.error();
  auto segunda = ov::agenda::Instancia::tomar(data());
  ASSERT_FALSE(segunda);
  EXPECT_NE(segunda.error().find("ya hay un ov-agenda"), std::string::npos);
}

}  // namespace
