// The playlist file as the editor reads and writes it, the lengths and totals it shows, and the checks on the
// names it is handed; and the player's reader on a file the editor saved.

#include "listas/lista.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "estudio/automation/queue_file.hpp"
#include "rastreo/stand_in.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ov::listas::Entry;

// Tests that need real files derive from this fixture and work below home(); the checks on plain
// text and numbers further down are ordinary TESTs.
class Lista : public ovtest::TempHomeTest {};

TEST_F(Lista, TheFourLineFileGivesThreeEntriesAndSavesTheReadTextsBack) {
  const fs::path flac = home() / "m" / "c.flac";
  fs::create_directories(flac.parent_path());
  ASSERT_TRUE(ovtest::make_tone(flac, 440, 5.0, ovtest::AudioFormat::Flac));
  // Four lines give three entries because the line of spaces is dropped, while a path with no tab
  // stays with an empty duration. 03:25.000 is 3 * 60 + 25 = 205, so it must equal the bare 205 of
  // the second line.
  auto entries = ov::listas::parsear_lista("/m/a.mp3\t03:25.000\n/m/b.mp3\t205\n   \n" + flac.string() + "\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "/m/a.mp3");
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_DOUBLE_EQ(entries[0].seconds, 205);
  EXPECT_DOUBLE_EQ(entries[1].seconds, 205);
  EXPECT_EQ(entries[2].duration_text, "") << "left for the probe";

  const auto medida = ov::listas::probe_duration(entries[2].path);
  EXPECT_EQ(medida.duration_text, "00:05.000");
  // The text is cut to whole seconds but the number keeps the measured fraction, so only the
  // number is compared with a tolerance.
  EXPECT_NEAR(medida.seconds, 5.0, 0.05);
  entries[2].duration_text = medida.duration_text;
  entries[2].seconds = medida.seconds;

  const fs::path destino = home() / "lista.ondivo";
  const auto r = ov::listas::save_ondivo_file(destino, entries);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.linea, "[ov-listas] Guardado: \"" + destino.string() + "\" (3 temas)");
  // The save writes each duration_text as it stands: 205 is not rewritten as 03:25.000, so an
  // unmeasured entry goes back to disk just as it was read.
  EXPECT_EQ(read_file(destino), "/m/a.mp3\t03:25.000\n/m/b.mp3\t205\n" + flac.string() + "\t00:05.000\n");

  // The player reads the same file with the seconds the editor shows, entry by entry.
  auto pistas = ov::read_ondivo_file(destino);
  ASSERT_TRUE(pistas.ok());
  ASSERT_EQ(pistas->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*pistas)[i].path, entries[i].path);
    // The player is compared with a fresh parse of the saved file, not with entries[i].seconds:
    // the file holds only the text, so a measured fraction of a second does not survive the save.
    EXPECT_DOUBLE_EQ((*pistas)[i].duration, ov::listas::parsear_lista(read_file(destino))[i].seconds) << i;
  }
}

TEST(ListaLineas, PathsDurationTextsAndSeconds) {
  struct Caso {
    std::string linea;
    std::string path;
    std::string duration_text;
    double seconds;
  };
  // The duration text is kept even when no number can be read from it, and then seconds is 0. A
  // leading tab does not leave an empty path: 99 becomes the path. A fraction that is not a number
  // is dropped, so 3:05.mmm gives 3 * 60 + 5 = 185. There is no hours field, so 1:02:03 counts its
  // first part as one minute and nothing more, giving 60.
  const std::vector<Caso> casos = {
      {"\t99", "99", "", 0},
      {"  /m/x.ogg  \t 3:05.mmm  ", "/m/x.ogg", "3:05.mmm", 185},
      {"/m/a.mp3\t3:25.000", "/m/a.mp3", "3:25.000", 205},
      {"/m/a.mp3\t03:25", "/m/a.mp3", "03:25", 205},
      {"/m/a.mp3\t205.5", "/m/a.mp3", "205.5", 205.5},
      {"/m/a.mp3\t1:02:03", "/m/a.mp3", "1:02:03", 60},
      {"/m/a.mp3\t3 : 25", "/m/a.mp3", "3 : 25", 0},
      {"/m/a.mp3\t3:25.000.000", "/m/a.mp3", "3:25.000.000", 205},
      {"/m/a.mp3\tlargo", "/m/a.mp3", "largo", 0},
      {"/m/a b.mp3", "/m/a b.mp3", "", 0},
  };
  for (const auto& c : casos) {
    const auto e = ov::listas::parsear_lista(c.linea);
    ASSERT_EQ(e.size(), 1u) << c.linea;
    EXPECT_EQ(e[0].path, c.path) << c.linea;
    EXPECT_EQ(e[0].duration_text, c.duration_text) << c.linea;
    EXPECT_DOUBLE_EQ(e[0].seconds, c.seconds) << c.linea;
  }
}

TEST(ListaLineas, CrlfReadsLikeLfAndAPathWithACarriageReturnIsLeftOut) {
  const auto lf = ov::listas::parsear_lista("/m/a.mp3\t03:25.000\n\n/m/b.mp3\t10\n");
  // The blank line is here a lone carriage return before its line feed, and it must be skipped
  // just as the empty line is in the other text.
  const auto crlf = ov::listas::parsear_lista("/m/a.mp3\t03:25.000\r\n\r\n/m/b.mp3\t10\r\n");
  ASSERT_EQ(crlf.size(), lf.size());
  for (std::size_t i = 0; i < lf.size(); ++i) {
    EXPECT_EQ(crlf[i].path, lf[i].path);
    EXPECT_EQ(crlf[i].duration_text, lf[i].duration_text);
    EXPECT_EQ(crlf[i].seconds, lf[i].seconds);
  }
  // A carriage return is accepted only as part of the line ending; inside the path it makes the
  // whole entry disappear.
  EXPECT_TRUE(ov::listas::parsear_lista("/m/a\r.mp3\t10\n").empty());
}

TEST(ListaLineas, DecimalsReadTheSameUnderACommaLocale) {
  // The name is copied into a string because the buffer setlocale returns may be overwritten by
  // the next call.
  const std::string antes = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "es_ES.UTF-8") == nullptr) GTEST_SKIP() << "es_ES.UTF-8 is not generated";
  const auto e = ov::listas::parsear_lista("/m/a.mp3\t205.5\n/m/b.mp3\t3:05.5\n");
  // The old locale is put back before any assertion, since a failing ASSERT returns at once and
  // would leave the comma locale set for later tests. Under that locale a parser that follows
  // LC_NUMERIC would stop at the dot and read 205.5 as 205.
  std::setlocale(LC_NUMERIC, antes.c_str());
  ASSERT_EQ(e.size(), 2u);
  EXPECT_DOUBLE_EQ(e[0].seconds, 205.5);
  EXPECT_DOUBLE_EQ(e[1].seconds, 185.5);
}

TEST(ListaTiempos, DurationTextsAndTotals) {
  // Minutes do not roll over into hours: 4503 seconds are 75 * 60 + 3. The fraction is cut, not
  // rounded, and the milliseconds are written as zeros.
  EXPECT_EQ(ov::listas::texto_duracion(4503.7), "75:03.000");
  EXPECT_EQ(ov::listas::texto_duracion(0.9), "00:00.000");
  EXPECT_EQ(ov::listas::texto_duracion(-3), "00:00.000");
  EXPECT_EQ(ov::listas::texto_duracion(NAN), "00:00.000");
  const auto con = [](std::vector<double> s) {
    std::vector<Entry> e;
    for (double x : s) e.push_back(Entry{"/m/a.mp3", "a", "", x, 0});
    return ov::listas::texto_total(e);
  };
  EXPECT_EQ(con({}), "00:00:00");
  // The fractions are added before the cut: 4503.7 * 2 = 9007.4, which is 2 h, 30 min and 7 s.
  // Cutting each entry first would give 9006 and end in 06.
  EXPECT_EQ(con({4503.7, 4503.7}), "02:30:07");
  EXPECT_EQ(con({360000}), "100:00:00");
  // The sum is what gets clamped: 10 - 20 = -10 shows as zero. Skipping the negative entry instead
  // would show ten seconds.
  EXPECT_EQ(con({10, -20}), "00:00:00");
  EXPECT_EQ(con({NAN, 10}), "00:00:00");
}

TEST(ListaNombres, AudioByExtension) {
  for (const char* si : {"/m/a.MP3", "a.Mkv", "/m/x.flac", "b.wav", "c.ogg", "d.m4a", "e.mp4", "f.avi"}) {
    EXPECT_TRUE(ov::listas::is_audio(si)) << si;
  }
  // A name that is nothing but .mp3 has no extension, an extension on a folder does not count, and
  // a trailing space makes a different extension. Bytes that are not UTF-8 must give false and not
  // an exception.
  for (const char* no : {"a.mp3.txt", "a", ".mp3", "/m/.mp3", "/m.mp3/a", "a.mp3 ", "a.\xff\xfe", "notes.txt"}) {
    EXPECT_FALSE(ov::listas::is_audio(no)) << no;
  }
}

TEST(ListaNombres, SavedNamesEndInOndivo) {
  // Only the last extension is replaced, so a.b.mp3 becomes a.b.ondivo, and an extension in
  // capitals is rewritten in lower case.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"/d/lista.txt", "/d/lista.ondivo"}, {"/d/lista", "/d/lista.ondivo"},    {"/d/Lista.ONDIVO", "/d/Lista.ondivo"},
      {"/d/mix", "/d/mix.ondivo"},         {"/d/mix.ondivo", "/d/mix.ondivo"}, {"/d/a.b.mp3", "/d/a.b.ondivo"},
  };
  for (const auto& [dado, esperado] : casos) EXPECT_EQ(ov::listas::forzar_extension(dado).string(), esperado) << dado;
}

TEST_F(Lista, AnEmptyListWritesAnEmptyFile) {
  const fs::path destino = home() / "vacia.ondivo";
  // The target starts with content, so the zero size checked below proves that the old line was
  // replaced.
  write_file(destino, "/m/old.mp3\t10\n");
  const auto r = ov::listas::save_ondivo_file(destino, {});
  EXPECT_TRUE(r.ok);
  EXPECT_NE(r.linea.find("(0 temas)"), std::string::npos) << r.linea;
  EXPECT_TRUE(fs::exists(destino));
  EXPECT_EQ(fs::file_size(destino), 0u);
}

TEST_F(Lista, ANameThatBreaksTheLineIsNeverWritten) {
  const fs::path destino = home() / "l.ondivo";
  write_file(destino, "/m/old.mp3\t10\n");
  // Written out, this path would read back as two entries. The save refuses the whole list and
  // leaves the earlier file untouched.
  const auto r = ov::listas::save_ondivo_file(destino, {Entry{"/m/a\n/m/b.mp3", "b", "00:01.000", 1, 0}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.linea.starts_with("[ov-listas] Error guardando \"" + destino.string() + "\": ")) << r.linea;
  EXPECT_EQ(read_file(destino), "/m/old.mp3\t10\n");
}

TEST_F(Lista, ASaveCutShortLeavesTheOldFileWhole) {
  const fs::path destino = home() / "l.ondivo";
  const std::string antiguo = "/m/old.mp3\t10\n";
  write_file(destino, antiguo);
  std::vector<Entry> entries;
  // Each line takes 25 or 26 bytes, so the list needs about 1290, far more than the 100 the child
  // may write.
  for (int i = 0; i < 50; ++i)
    entries.push_back(Entry{"/m/track-" + std::to_string(i) + ".mp3", "t", "03:00.000", 180, 0});
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  // The size limit is set in a child because it applies to the whole process and would otherwise
  // hit the files of the test run too. The child's stderr goes into the pipe, so the message can
  // be checked here.
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    ::dup2(tubo[1], STDERR_FILENO);
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG; by default the signal would
    // kill the child before the save could report anything.
    const rlimit limite{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limite);
    // The exit code is inverted: 0 means the save failed, as it should. _exit keeps the child from
    // flushing buffers and running exit handlers copied from the parent.
    const auto r = ov::listas::save_ondivo_file(destino, entries);
    ::_exit(r.ok ? 1 : 0);
  }
  ::close(tubo[1]);
  std::string salida;
  char buf[512];
  // The loop ends when no write end is open, which is why the parent closes its own first. Reading
  // before waitpid also keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) salida.append(buf, static_cast<size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
  EXPECT_EQ(salida, "[ov-listas] Error guardando \"" + destino.string() + "\": File too large\n");
  EXPECT_EQ(read_file(destino), antiguo);
  for (const auto& e : fs::directory_iterator(home())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".ovtmp-")) << e.path();
  }
}

TEST_F(Lista, FoldersGiveTheirAudioFilesInNameOrder) {
  const fs::path d = home() / "musica";
  for (const char* n : {"b.mp3", "A.MP3", "c.txt", "sub/x.mp3"}) write_file(d / n, "x");
  // A folder with an audio extension must be left out, while the link below counts under its own
  // name because it leads to a regular file. Files inside sub are not collected.
  fs::create_directories(d / "carpeta.mp3");
  fs::create_symlink(d / "b.mp3", d / "enlace.ogg");
  EXPECT_EQ(ov::listas::collect_audio_from_dir(d),
            (std::vector<std::string>{(d / "A.MP3").string(), (d / "b.mp3").string(), (d / "enlace.ogg").string()}));
  fs::create_directories(home() / "vacia");
  EXPECT_TRUE(ov::listas::collect_audio_from_dir(home() / "vacia").empty());
  EXPECT_TRUE(ov::listas::collect_audio_from_dir(home() / "no-existe").empty());
}

TEST(ListaSoltar, TextDropsGiveLocalPaths) {
  EXPECT_EQ(ov::listas::rutas_de_texto("file:///m/a.mp3\n/m/b.ogg\n\n"),
            (std::vector<std::string>{"/m/a.mp3", "/m/b.ogg"}));
  EXPECT_EQ(ov::listas::rutas_de_texto("  file:///m/My%20Song.mp3\r\n"), (std::vector<std::string>{"/m/My Song.mp3"}));
  // A doubled prefix is stripped down to the path.
  EXPECT_EQ(ov::listas::rutas_de_texto("file://file:///m/a.mp3"), (std::vector<std::string>{"/m/a.mp3"}));
  EXPECT_TRUE(ov::listas::rutas_de_texto("\n  \n").empty());
}

// ffprobe sees only "file:" and an absolute path, and a relative name is not measured at all.
TEST_F(Lista, TheProbeNeverHandsAPathOverAsAnOptionOrAProtocol) {
  const fs::path bin = home() / "bin";
  const fs::path llamadas = home() / "llamadas";
  ovtest::write_stand_in(bin, "ffprobe", llamadas, "echo 12.5\n");
  ovtest::PathGuard guard(bin, false);
  const fs::path raro = write_file(home() / "-i.mkv", "no es audio");
  const auto m = ov::listas::probe_duration(raro);
  EXPECT_EQ(m.duration_text, "00:12.000");
  EXPECT_DOUBLE_EQ(m.seconds, 12.5);
  EXPECT_EQ(ov::listas::probe_duration("concat:a.mkv|b.mkv").seconds, 0);
  EXPECT_EQ(ov::listas::probe_duration("--script=x.mkv").duration_text, "00:00.000");
  const auto lineas = ovtest::read_lines(llamadas);
  // One recorded call for three probes: the two relative names got their zero result without
  // ffprobe being started.
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_EQ(lineas[0],
            "-v|error|-show_entries|format=duration|-of|default=noprint_wrappers=1:nokey=1|file:" + raro.string());
}

TEST_F(Lista, PreListenTakesOnlyExistingFilesByTheirAbsolutePath) {
  const fs::path archivo = write_file(home() / "--script=x.mp3", "x");
  const auto o = ov::listas::ordenes_preescucha(archivo);
  ASSERT_TRUE(o.has_value());
  // Everything after the bare -- is a file name to mpv, and ffplay gets the file: prefix for the
  // same purpose.
  EXPECT_EQ(o->mpv, (std::vector<std::string>{"mpv", "--no-video", "--", archivo.string()}));
  EXPECT_EQ(o->ffplay, (std::vector<std::string>{"ffplay", "-nodisp", "-autoexit", "-i", "file:" + archivo.string()}));
  EXPECT_FALSE(ov::listas::ordenes_preescucha("--script=/tmp/x.lua"));
  EXPECT_FALSE(ov::listas::ordenes_preescucha(home()));
  EXPECT_FALSE(ov::listas::ordenes_preescucha(home() / "falta.mp3"));
}

TEST(ListaVentana, SizeFromTheMonitor) {
  // All four cases fit width minus 20 held between 600 and 1300, and height minus 90 held between
  // 400 and 680. Here 1366 - 20 = 1346 is cut to 1300, and 768 - 90 = 678 stands.
  EXPECT_EQ(ov::listas::tamanio_para_monitor(1366, 768), (ov::listas::Tamanio{1300, 678}));
  EXPECT_EQ(ov::listas::tamanio_para_monitor(800, 480), (ov::listas::Tamanio{780, 400}));
  EXPECT_EQ(ov::listas::tamanio_para_monitor(1920, 1080), (ov::listas::Tamanio{1300, 680}));
  EXPECT_EQ(ov::listas::tamanio_para_monitor(500, 300), (ov::listas::Tamanio{600, 400}));
}

}  // namespace
