/*
 * Exercises the functions that read and edit the player's files below a data folder: ad and event
 * slots, the hourly grid, the button panel, the play queue and the pending lists. Each test writes
 * raw bytes into a temporary home, calls one operation, then compares either the parsed value or
 * the exact bytes left on disk. Accepted edits are checked byte by byte, so lines an edit does not
 * concern must survive as they were. Refused edits are checked by the text of the error and by two
 * snapshots of the tree, one before and one after. Indexes passed to the queue and list edits
 * count the entries a reader returns, not the physical lines of the file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/files.hpp"
#include "estudio/servidor/archivos.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace servidor;

// Gives each test its own home, with helpers that take paths relative to the data folder. The
// helpers move raw bytes and do no parsing, so a test can plant carriage returns, NULs or invalid
// UTF-8 and see precisely what an edit left behind.
class ArchivosServidor : public ovtest::TempHomeTest {
 protected:
  fs::path escribir(const std::string& rel, std::string_view contenido) { return write_file(data() / rel, contenido); }
  std::string leer(const std::string& rel) const { return read_file(data() / rel); }
  // Every file and folder under a tree with its bytes, to show that a refused edit left all of it alone.
  static std::map<std::string, std::string> instantanea(const fs::path& raiz) {
    // Keyed by path relative to the root and ordered, so two snapshots compare with a plain
    // equality. A folder is recorded as "<dir>", which makes a newly created empty folder count as
    // a difference too.
    std::map<std::string, std::string> todo;
    std::error_code ec;
    // With the error code overload, a root that cannot be opened yields the end iterator, so the
    // result is an empty map instead of an exception.
    for (auto it = fs::recursive_directory_iterator(raiz, ec); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), raiz).string();
      // The folder of lock files stays by design; its files hold nothing.
      if (it->path().string().find("/tmp/locks") != std::string::npos) continue;
      todo[rel] = it->is_directory() ? "<dir>" : read_file(it->path());
    }
    return todo;
  }
};

// Each path function is tried at both sides of its limits: hour 23 passes and 24 fails, minute 59
// passes and 60 fails, days 1 and 7 pass while 0 and 8 fail. Both spellings of the waiting events,
// with a hyphen or an underscore, must lead to the same file, otherwise two clients would edit
// different lists. Kinds match by exact case, and one such as "../x" is refused, so a kind cannot
// lead out of the data folder.
TEST_F(ArchivosServidor, PathsCheckKindsAndRanges) {
  struct Caso {
    std::function<ov::Result<fs::path>()> ruta;
    std::string esperado;  // relative to the data folder; "!campo" for a refusal naming that field
  };
  const fs::path d = data();
  // The lambdas delay each call until the loop runs it. An hour block in the grid is named by its
  // start and the next number, so hour 23 gives 23-24.mus and not 23-0.mus.
  const Caso casos[] = {
      {[&] { return ruta_pautaje(d, "comerciales", 9, 5); }, "comerciales/9/5.com"},
      {[&] { return ruta_pautaje(d, "eventos", 0, 0); }, "eventos/0/0.com"},
      {[&] { return ruta_pautaje(d, "eventos-espera", 23, 59); }, "eventos-espera/23/59.com"},
      {[&] { return ruta_pautaje(d, "eventos_espera", 1, 1); }, "eventos-espera/1/1.com"},
      {[&] { return ruta_pautaje(d, "Eventos", 1, 1); }, "!tipo_p"},
      {[&] { return ruta_pautaje(d, "../x", 1, 1); }, "!tipo_p"},
      {[&] { return ruta_pautaje(d, "", 1, 1); }, "!tipo_p"},
      {[&] { return ruta_pautaje(d, "comerciales", 24, 0); }, "!hora"},
      {[&] { return ruta_pautaje(d, "comerciales", 0, 60); }, "!minuto"},
      {[&] { return ruta_parrilla(d, 1, 23); }, "parrilla/1/23-24.mus"},
      {[&] { return ruta_parrilla(d, 7, 0); }, "parrilla/7/0-1.mus"},
      {[&] { return ruta_parrilla(d, 0, 5); }, "!dia"},
      {[&] { return ruta_parrilla(d, 8, 5); }, "!dia"},
      {[&] { return ruta_parrilla(d, 1, 24); }, "!hora"},
      {[&] { return ruta_cola(d, "comerciales"); }, "tmp/comercialeslist4"},
      {[&] { return ruta_cola(d, "eventos"); }, "tmp/eventoslist"},
      {[&] { return ruta_cola(d, "eventos_espera"); }, "tmp/eventos-esperalist"},
      {[&] { return ruta_cola(d, "eventos-espera"); }, "tmp/eventos-esperalist"},
      {[&] { return ruta_cola(d, "../x"); }, "!tipo_cola"},
      {[&] { return ruta_cola(d, "Comerciales"); }, "!tipo_cola"},
  };
  for (const auto& c : casos) {
    auto r = c.ruta();
    if (c.esperado.starts_with('!')) {
      ASSERT_FALSE(r.ok()) << c.esperado;
      // The leading "!" only marks the row as a refusal; substr(1) drops it, so "!hora" looks for
      // "hora" in the message.
      EXPECT_NE(r.error().find(c.esperado.substr(1)), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << c.esperado << ": " << r.error();
      EXPECT_EQ(*r, d / c.esperado);
    }
  }
  // The refusal must also list the accepted kinds, so that a client can correct its request from
  // the message alone.
  auto tipo = ruta_cola(d, "x");
  ASSERT_FALSE(tipo.ok());
  EXPECT_NE(tipo.error().find("comerciales, eventos, eventos_espera"), std::string::npos) << tipo.error();
}

// The seven lines yield four entries. A fifth piece is dropped, a line with only three pieces is
// skipped, and so are blank lines and lines whose first character is "#". The line "  #x|1|0|0" is
// kept as "#x", because the comment test applies to the line before its pieces are trimmed. Empty
// date pieces are kept as empty strings, and a tab inside the first piece stays in it.
TEST_F(ArchivosServidor, SlotFileReadsTheFirstFourPieces) {
  escribir("eventos/9/5.com",
           "/a.mp3|135|20250101|20251231|extra\n"
           "/b.mp3|1|2\n"
           "#/c.mp3|1|20250101|20251231\n"
           "   \n"
           "  #x|1|0|0\n"
           " /d.mp3 | 7 | 0 | \r\n"
           "http://radio/x\t30|1234567||");
  auto leido = leer_pautaje(data(), "eventos", 9, 5);
  ASSERT_TRUE(leido.ok()) << leido.error();
  const std::vector<EntradaRemota> esperado = {
      {"/a.mp3", "135", "20250101", "20251231"},
      {"#x", "1", "0", "0"},
      {"/d.mp3", "7", "0", ""},
      {"http://radio/x\t30", "1234567", "", ""},
  };
  EXPECT_EQ(*leido, esperado);

  // A slot with no file is an empty slot, not an error, whereas a file with invalid UTF-8 is an
  // error. The difference matters to an editor: taking an unreadable file for an empty one would
  // invite writing over it.
  auto vacio = leer_pautaje(data(), "comerciales", 9, 5);
  ASSERT_TRUE(vacio.ok());
  EXPECT_TRUE(vacio->empty());
  escribir("comerciales/9/5.com", "/a\xff.mp3|1|0|0\n");
  EXPECT_FALSE(leer_pautaje(data(), "comerciales", 9, 5).ok());
}

// A write replaces the whole slot, so the old comment and the old entry both go. Empty fields
// still get their separators, as in "Hora|1||", because the reader skips a line with fewer than
// four pieces.
TEST_F(ArchivosServidor, SlotWriteReplacesTheFileAndReadsBack) {
  const std::vector<EntradaRemota> entradas = {
      {"/a.mp3", "135", "20250101", "20251231"},
      {"/b/*", "", "0", "0"},  // open-ended, as the player plays it
      {"http://radio/x\t30", "1234567", "", ""},
      {"Hora", "1", "", ""},
  };
  escribir("comerciales/9/5.com", "# old\n/z.mp3|1|20200101|20200102\n");
  ASSERT_TRUE(escribir_pautaje(data(), "comerciales", 9, 5, entradas).ok());
  EXPECT_EQ(leer("comerciales/9/5.com"),
            "/a.mp3|135|20250101|20251231\n/b/*||0|0\nhttp://radio/x\t30|1234567||\nHora|1||\n");
  auto leido = leer_pautaje(data(), "comerciales", 9, 5);
  ASSERT_TRUE(leido.ok());
  EXPECT_EQ(*leido, entradas);

  // An empty list is a valid write: it leaves a file of zero bytes, unlike the grid, where an
  // empty hour is written as one line feed.
  ASSERT_TRUE(escribir_pautaje(data(), "eventos-espera", 23, 55, {}).ok());  // folders created
  EXPECT_TRUE(fs::exists(data() / "eventos-espera/23/55.com"));
  EXPECT_EQ(leer("eventos-espera/23/55.com"), "");
}

TEST_F(ArchivosServidor, BadSlotWritesChangeNothing) {
  escribir("comerciales/9/5.com", "/z.mp3|1|20200101|20200102\n");
  escribir("eventos/9/5.com", "/a\xff.mp3|1|0|0\n");
  const EntradaRemota buena{"/a.mp3", "1", "0", "0"};
  // Puts an intact entry ahead of the altered one, so that a writer which stored entries as it
  // validated them would leave the first on disk and fail the snapshot comparison.
  auto con = [&](std::function<void(EntradaRemota&)> cambio) {
    EntradaRemota e = buena;
    cambio(e);
    return std::vector<EntradaRemota>{buena, e};
  };
  struct Caso {
    std::string tipo_p;
    unsigned hora, minuto;
    std::vector<EntradaRemota> entradas;
    std::string nombra;
  };
  // A path with "|" or a line feed would split into other pieces or lines when read back. NULs are
  // built with an explicit length, since a plain literal would end at the NUL. Dates must exist in
  // the calendar: 20250230 has eight digits but names 30 February. The last row sends a valid
  // entry to a slot whose present content is not UTF-8, so the refusal comes from the file, not
  // from the request.
  const Caso casos[] = {
      {"comerciales", 9, 5, con([](auto& e) { e.ruta = "a|b"; }), "ruta"},
      {"comerciales", 9, 5, con([](auto& e) { e.ruta = "a\nb"; }), "ruta"},
      {"comerciales", 9, 5, con([](auto& e) { e.ruta = std::string("a\0b", 3); }), "ruta"},
      {"comerciales", 9, 5, con([](auto& e) { e.ruta = std::string("/a\0b", 4); }), "ruta"},
      {"comerciales", 9, 5, con([](auto& e) { e.ruta = "cunas/a.mp3"; }), "ruta no absoluta"},
      {"comerciales", 9, 5, con([](auto& e) { e.ruta = "file:///cunas/a.mp3"; }), "ruta no absoluta"},
      {"comerciales", 9, 5, con([](auto& e) { e.ruta = "/cunas/a\t.mp3"; }), "ruta"},
      {"comerciales", 9, 5, con([](auto& e) { e.ruta = ""; }), "ruta no absoluta"},
      {"comerciales", 9, 5, con([](auto& e) { e.dias = "8"; }), "dias"},
      {"comerciales", 9, 5, con([](auto& e) { e.dias = "0"; }), "dias"},
      {"comerciales", 9, 5, con([](auto& e) { e.dias = "1 3"; }), "dias"},
      {"comerciales", 9, 5, con([](auto& e) { e.inicio = "2025-01-01"; }), "inicio"},
      {"comerciales", 9, 5, con([](auto& e) { e.fin = "20250230"; }), "fin"},
      {"comerciales", 9, 5, con([](auto& e) { e.fin = "0|x"; }), "fin"},
      {"comerciales", 24, 5, {buena}, "hora"},
      {"comerciales", 9, 60, {buena}, "minuto"},
      {"../x", 9, 5, {buena}, "tipo_p"},
      {"eventos", 9, 5, {buena}, "UTF-8"},  // an unreadable file is never written over
  };
  // Taken after the two slot files are planted and once for all rows, so the comparison after the
  // loop covers the combined effect of every refused write.
  const auto antes = instantanea(home());
  for (const auto& c : casos) {
    auto s = escribir_pautaje(data(), c.tipo_p, c.hora, c.minuto, c.entradas);
    ASSERT_FALSE(s.ok()) << c.nombra;
    EXPECT_NE(s.error().find(c.nombra), std::string::npos) << s.error();
  }
  EXPECT_EQ(instantanea(home()), antes);
}

TEST_F(ArchivosServidor, GridReadWriteAndCopy) {
  // Grid lines keep their outer spaces, unlike slot pieces and pending lists, but lose trailing
  // carriage returns, even two in a row. Comments, empty lines and lines of only spaces or tabs
  // are skipped, and the last line counts without a line feed.
  escribir("parrilla/1/8-9.mus", "  /m/a.mp3  \r\n#comentario\n\n \t \n/m/b/*\r\r\nHora");
  auto leido = leer_parrilla(data(), 1, 8);
  ASSERT_TRUE(leido.ok()) << leido.error();
  EXPECT_EQ(*leido, (std::vector<std::string>{"  /m/a.mp3  ", "/m/b/*", "Hora"}));

  ASSERT_TRUE(escribir_parrilla(data(), 2, 23, {"/m/a.mp3", "Hora"}).ok());
  EXPECT_EQ(leer("parrilla/2/23-24.mus"), "/m/a.mp3\nHora\n");
  // Clearing an hour leaves the file in place with a single line feed; the reader skips that blank
  // line, so the hour reads back as an empty list.
  ASSERT_TRUE(escribir_parrilla(data(), 2, 23, {}).ok());
  EXPECT_EQ(leer("parrilla/2/23-24.mus"), "\n");
  ASSERT_TRUE(leer_parrilla(data(), 2, 23).ok());
  EXPECT_TRUE(leer_parrilla(data(), 2, 23)->empty());

  // The copy carries the entries as the reader returns them, not the source's bytes: the comment,
  // the blank lines and the carriage returns are gone, while the spaces around the first path
  // remain.
  ASSERT_TRUE(copiar_hora_parrilla(data(), 1, 8, 7, 0).ok());
  EXPECT_EQ(leer("parrilla/7/0-1.mus"), "  /m/a.mp3  \n/m/b/*\nHora\n");
  ASSERT_TRUE(copiar_hora_parrilla(data(), 3, 3, 7, 0).ok());  // a missing hour copies as empty
  EXPECT_EQ(leer("parrilla/7/0-1.mus"), "\n");
}

// One item must stay one line. A line feed inside an item would become two entries, and a trailing
// carriage return would be lost on the next read, so both are refused before anything is written.
TEST_F(ArchivosServidor, BadGridEditsChangeNothing) {
  escribir("parrilla/1/8-9.mus", "/m/a.mp3\n");
  escribir("parrilla/2/8-9.mus", "/m/\xff.mp3\n");
  struct Caso {
    std::function<ov::Status()> editar;
    std::string nombra;
  };
  const fs::path d = data();
  // The error names the failing item by its position from zero: with a valid first item and a tab
  // in the second it says "items[1]". Writing an empty list to day 2 is refused too, because the
  // file standing there is not valid UTF-8, and the same file is refused as the source of a copy.
  const Caso casos[] = {
      {[&] {
         return escribir_parrilla(d, 1, 8, {"/m/a.mp3", "/m/b\t.mp3"});
       },
       "items[1]"},
      {[&] { return escribir_parrilla(d, 1, 8, {"/m/a\n/m/b"}); }, "items[0]"},
      {[&] { return escribir_parrilla(d, 1, 8, {"/m/a\r"}); }, "items[0]"},
      {[&] { return escribir_parrilla(d, 1, 8, {std::string("/m/a\0", 5)}); }, "items[0]"},
      {[&] { return escribir_parrilla(d, 0, 8, {}); }, "dia"},
      {[&] { return escribir_parrilla(d, 1, 24, {}); }, "hora"},
      {[&] { return escribir_parrilla(d, 2, 8, {}); }, "UTF-8"},
      {[&] { return copiar_hora_parrilla(d, 2, 8, 1, 8); }, "UTF-8"},  // unreadable source
      {[&] { return copiar_hora_parrilla(d, 1, 8, 8, 8); }, "dia"},
  };
  const auto antes = instantanea(home());
  for (const auto& c : casos) {
    auto s = c.editar();
    ASSERT_FALSE(s.ok()) << c.nombra;
    EXPECT_NE(s.error().find(c.nombra), std::string::npos) << s.error();
  }
  EXPECT_EQ(instantanea(home()), antes);
}

// The remote file wins whenever it parses as a whole; otherwise the buttons come from the panel's
// own configuration. A reader that fell back on an empty result as well would bring back buttons
// the remote side had cleared, which is why "[]" has its own row.
TEST_F(ArchivosServidor, RemoteButtonsAndTheirFallback) {
  // A button with no name shows its file's name, as on the panel.
  const std::string panel = R"({"tabs":[{"nombre":"FX1","botones":[null,{"ruta":"","nombre":"vacío"},)"
                            R"({"ruta":"/j/a.wav","nombre":"Intro"}]},{"nombre":"FX2"},)"
                            R"({"botones":[{"ruta":"/j/b.wav"}]}]})";
  escribir("botonera/config.json", panel);
  // Indexes run over the usable buttons of all tabs together. "Intro" is third in its tab, yet
  // gets 0 because the null and the button with an empty path are not counted; the button in the
  // third tab gets 1, and takes the name "b" from b.wav.
  const std::vector<BotonRemoto> del_panel = {{0, "Intro", "/j/a.wav", ""}, {1, "b", "/j/b.wav", ""}};
  struct Caso {
    std::optional<std::string> remoto;  // nothing: no remote file
    std::vector<BotonRemoto> esperado;
  };
  // One field of the wrong type, here the index as the string "3", discards the whole remote file
  // rather than that button alone. Text after the closing bracket and invalid UTF-8 do the same.
  const Caso casos[] = {
      {std::nullopt, del_panel},
      {"[]", {}},  // an empty remote panel is still the remote panel
      {codificar_botonera({{7, "Uno", "/j/u.wav", "#fff"}}), {{7, "Uno", "/j/u.wav", "#fff"}}},
      {R"([{"indice":"3","etiqueta":"a","ruta":"/a","color":""}])", del_panel},
      {"[] x", del_panel},
      {"\xff", del_panel},
  };
  for (const auto& c : casos) {
    // Each row starts without a remote file, so the content of the row before cannot decide the
    // result. Removing a file that does not exist is not an error here.
    fs::remove(ruta_botonera_remota(data()));
    if (c.remoto) escribir("botonera-remote.json", *c.remoto);
    auto leido = leer_botonera(data());
    ASSERT_TRUE(leido.ok()) << leido.error();
    EXPECT_EQ(*leido, c.esperado) << c.remoto.value_or("(none)");
  }

  // With the remote file out of the way, a panel configuration that is cut short or has the wrong
  // shape gives an empty list and still reports success.
  fs::remove(ruta_botonera_remota(data()));
  for (const std::string roto : {"{", R"({"tabs":{}})", "[]"}) {
    escribir("botonera/config.json", roto);
    auto leido = leer_botonera(data());
    ASSERT_TRUE(leido.ok());
    EXPECT_TRUE(leido->empty()) << roto;
  }
  // A damaged panel file gives what the panel itself recovers from it.
  escribir("botonera/config.json", R"({"tabs":[{"nombre":"FX1","botones":[{"ruta":"/j/a.wav","nombre":"Intro"},)");
  // The text stops after the first button's comma, with the arrays and objects left open; the
  // button completed before that point is still returned.
  auto recuperado = leer_botonera(data());
  ASSERT_TRUE(recuperado.ok());
  EXPECT_EQ(*recuperado, (std::vector<BotonRemoto>{{0, "Intro", "/j/a.wav", ""}}));

  fs::remove(data() / "botonera/config.json");
  ASSERT_TRUE(leer_botonera(data()).ok());
  EXPECT_TRUE(leer_botonera(data())->empty());
}

// The second button has a gap in the index, an accented letter and quotes in its name, so the
// round trip shows that indexes are stored as given and that escaping is undone on reading.
TEST_F(ArchivosServidor, RemoteButtonFileIsWrittenWhole) {
  const std::vector<BotonRemoto> botones = {{0, "Intro", "/j/a.wav", ""}, {9, "é \"x\"", "/j/b.wav", "#123456"}};
  ASSERT_TRUE(escribir_botonera(data(), botones).ok());
  EXPECT_EQ(leer("botonera-remote.json"), codificar_botonera(botones));
  EXPECT_EQ(*leer_botonera(data()), botones);

  // No data folder: refused, and nothing is created.
  fs::remove_all(data());
  EXPECT_FALSE(escribir_botonera(data(), botones).ok());
  EXPECT_FALSE(fs::exists(data()));
}

// The queue: a, blank, b, a line the player skips, c (CRLF), and the legacy two-space form.
constexpr std::string_view kCola =
    "/m/a.mp3\t03:00\n"
    "\n"
    "/m/b.mp3\t 1:02:03 \n"
    "sin-duracion\n"
    "/m/c.flac\t04:00\r\n"
    "/m/d e.mp3  02:00";

// Of the six lines in the queue, four are entries: a is 0, b is 1, c is 2 and "d e" is 3. The
// blank line and the one without a duration take no index, which the edit tests below rely on.
// Titles are the file names without extension, and spaces around a duration are trimmed.
TEST_F(ArchivosServidor, QueueListsWhatThePlayerPlays) {
  escribir("tmp/playlist4", kCola);
  auto leido = leer_playlist(data());
  ASSERT_TRUE(leido.ok()) << leido.error();
  const std::vector<TrackRemoto> esperado = {
      {"/m/a.mp3", "03:00", "a"},
      {"/m/b.mp3", "1:02:03", "b"},
      {"/m/c.flac", "04:00", "c"},
      {"/m/d e.mp3", "02:00", "d e"},
  };
  EXPECT_EQ(*leido, esperado);

  // The separator is what makes a line an entry, so an empty duration is accepted, while an empty
  // path is not. A path ending in a slash has no file name and gets an empty title.
  escribir("tmp/playlist4", "\t03:00\n/m/x\t\n/m/\t\n");
  leido = leer_playlist(data());
  ASSERT_TRUE(leido.ok());
  EXPECT_EQ(*leido, (std::vector<TrackRemoto>{{"/m/x", "", "x"}, {"/m/", "", ""}}));

  fs::remove(data() / "tmp/playlist4");
  ASSERT_TRUE(leer_playlist(data()).ok());
  EXPECT_TRUE(leer_playlist(data())->empty());
}

// Edits work on the raw text. A removal takes the line with its ending; a move exchanges two
// entries' text and leaves the lines between them alone.
TEST_F(ArchivosServidor, QueueEditsTouchOnlyTheirLines) {
  struct Caso {
    std::function<ov::Status(const fs::path&)> editar;
    std::string despues;
  };
  // Moving entry 0 down swaps a with b across the blank line, which stays in the middle. Moving
  // entry 3 up puts c last: its carriage return travels with it, but the line feed does not, so
  // the file still ends without one. An append first supplies the missing line feed, otherwise the
  // new path would run on from the last duration.
  const Caso casos[] = {
      {[](const fs::path& d) { return eliminar_de_playlist(d, 1); },
       "/m/a.mp3\t03:00\n\nsin-duracion\n/m/c.flac\t04:00\r\n/m/d e.mp3  02:00"},
      {[](const fs::path& d) { return eliminar_de_playlist(d, 3); },
       "/m/a.mp3\t03:00\n\n/m/b.mp3\t 1:02:03 \nsin-duracion\n/m/c.flac\t04:00\r\n"},
      {[](const fs::path& d) { return mover_en_playlist(d, 0, false); },
       "/m/b.mp3\t 1:02:03 \n\n/m/a.mp3\t03:00\nsin-duracion\n/m/c.flac\t04:00\r\n/m/d e.mp3  02:00"},
      {[](const fs::path& d) { return mover_en_playlist(d, 3, true); },
       "/m/a.mp3\t03:00\n\n/m/b.mp3\t 1:02:03 \nsin-duracion\n/m/d e.mp3  02:00\n/m/c.flac\t04:00\r"},
      {[](const fs::path& d) { return agregar_al_playlist(d, "/m/n.mp3", "3:25.5"); },
       std::string(kCola) + "\n/m/n.mp3\t3:25.5\n"},
      {[](const fs::path& d) { return agregar_al_playlist(d, "/m/n ñ.mp3", ""); },
       std::string(kCola) + "\n/m/n ñ.mp3\t\n"},
  };
  for (const auto& c : casos) {
    escribir("tmp/playlist4", kCola);
    auto s = c.editar(data());
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(leer("tmp/playlist4"), c.despues);
  }
  // An appended line after a file that ends with its line feed.
  escribir("tmp/playlist4", "/m/a.mp3\t03:00\n");
  ASSERT_TRUE(agregar_al_playlist(data(), "/m/b.mp3", "").ok());
  EXPECT_EQ(leer("tmp/playlist4"), "/m/a.mp3\t03:00\n/m/b.mp3\t\n");
}

// A client names an entry by its place in the queue it was shown; the player takes a line out whenever it starts an
// entry, so by the time the edit reaches the file that place may hold another entry.
TEST_F(ArchivosServidor, QueueEditsActOnTheEntryTheClientWasShown) {
  const std::string a = "/m/a.mp3\t03:00\n";
  const std::string b = "/m/b.mp3\t04:00\n";
  const std::string c = "/m/c.mp3\t05:00\n";
  const std::string d = "/m/d.mp3\t06:00\n";
  const std::string x = "/m/x.mp3\t01:00\n";
  const std::string a2 = "/m/a.mp3\t03:02\n";  // the same path again, told apart here by its duration
  // Each row pairs the queue as shown with the file as it is when the edit arrives, so an index
  // can be checked against both.
  struct Caso {
    std::string nombre;
    std::optional<std::string> visto;  // the queue the client was shown; nothing: none shown yet
    std::string ahora;                 // the file when the edit reaches it
    std::function<ov::Status(const fs::path&, const VistaCola&)> editar;
    std::string despues;  // the file after the edit
    std::string error;    // a refusal naming this (the file then stays as it is now)
  };
  // Binds the index now and takes the folder and the view later, since the view is only built
  // inside the loop.
  const auto quitar = [](std::uint64_t i) {
    return [i](const fs::path& d, const VistaCola& v) { return eliminar_de_playlist(d, i, v); };
  };
  const auto mover = [](std::uint64_t i, bool arriba) {
    return [i, arriba](const fs::path& d, const VistaCola& v) { return mover_en_playlist(d, i, arriba, v); };
  };
  // In the first row index 1 meant b; the file now holds b and c, where place 1 is c, and still b
  // must go. Repeated paths are matched by their order among the copies, which works only while
  // the number of copies is unchanged: two shown and two present lets the second be found, but two
  // shown and one present is refused, even though the durations differ. With no view, the index
  // applies to the file directly.
  const Caso casos[] = {
      {"the head started: the entry meant goes, not the one after it", a + b + c, b + c, quitar(1), c, ""},
      {"the head started: the last entry", a + b + c, b + c, quitar(2), b, ""},
      {"other lines keep their bytes", a + b + c, "/m/b.mp3  04:00\r\n\n" + c, quitar(1), "\n" + c, ""},
      {"the entry meant aired", a + b + c, b + c, quitar(0), b + c, "ya no está en la cola"},
      {"the entry meant was taken out by someone else", a + b + c, a + c, quitar(1), a + c, "ya no está en la cola"},
      {"a move of an entry that went", a + b + c, a + c, mover(1, false), a + c, "ya no está en la cola"},
      {"an index past the queue shown", a + b, a + b + c, quitar(2), a + b + c, "fuera de la lista: 2 (hay 2)"},
      {"duplicates: the second one", x + a + b + a2, a + b + a2, quitar(3), a + b, ""},
      {"duplicates: the first one", x + a + b + a2, a + b + a2, quitar(1), b + a2, ""},
      {"duplicates: one of them aired", a + b + a2, b + a2, quitar(2), b + a2, "ya no se distingue"},
      {"duplicates: one more came", a + b, a + b + a2, quitar(0), a + b + a2, "ya no se distingue"},
      {"a move up after the head started", a + b + c + d, b + c + d, mover(2, true), c + b + d, ""},
      {"a move down after the head started", a + b + c + d, b + c + d, mover(1, false), c + b + d, ""},
      {"an entry now at the top does not go up", a + b + c, b + c, mover(1, true), b + c, "primera"},
      {"an entry now at the bottom does not go down", a + b + c, a + b, mover(1, false), a + b, "última"},
      {"no queue shown yet: the index of the file", std::nullopt, b + c, quitar(1), b, ""},
      {"no queue shown yet: a move by the index of the file", std::nullopt, b + c + d, mover(1, true), c + b + d, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Left at its default when the row has no shown queue; that is how an edit is told to use the
    // file's own index.
    VistaCola vista;
    if (caso.visto) {
      // The shown queue is produced by the real reader from a file, then replaced by the present
      // one, so the view has the form a client would have been given.
      escribir("tmp/playlist4", *caso.visto);
      auto leido = leer_playlist(data());
      ASSERT_TRUE(leido.ok()) << leido.error();
      vista = std::make_shared<const std::vector<TrackRemoto>>(std::move(*leido));
    }
    escribir("tmp/playlist4", caso.ahora);
    const auto s = caso.editar(data(), vista);
    if (caso.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.error().find(caso.error), std::string::npos) << s.error();
    }
    // Checked for refusals as well: in those rows the expected text equals the present file, so a
    // refusal must leave it untouched.
    EXPECT_EQ(leer("tmp/playlist4"), caso.despues);
  }
}

// The four entries of the queue make 4 the first index out of range. Moving the first entry up or
// the last one down is an error, not a silent success, so the caller learns that nothing moved.
TEST_F(ArchivosServidor, BadQueueEditsChangeNothing) {
  escribir("tmp/playlist4", kCola);
  escribir("tmp/eventoslist", "/e/a.mp3\n");
  struct Caso {
    std::function<ov::Status(const fs::path&)> editar;
    std::string nombra;
  };
  // The largest 64-bit index is tried with a move down because adding one to it wraps to 0, which
  // a careless bound check would accept. The duration holding a line feed would otherwise add a
  // second entry to the queue.
  const Caso casos[] = {
      {[](const fs::path& d) { return eliminar_de_playlist(d, 4); }, "4"},
      {[](const fs::path& d) { return mover_en_playlist(d, 4, true); }, "4"},
      {[](const fs::path& d) { return mover_en_playlist(d, 18446744073709551615ull, false); }, "18446744073709551615"},
      {[](const fs::path& d) { return mover_en_playlist(d, 0, true); }, "primera"},
      {[](const fs::path& d) { return mover_en_playlist(d, 3, false); }, "última"},
      {[](const fs::path& d) { return agregar_al_playlist(d, "/m/x.mp3", "3:00\nhttp://x\t0"); }, "duracion"},
      {[](const fs::path& d) { return agregar_al_playlist(d, "/m/x.mp3", "-1"); }, "duracion"},
      {[](const fs::path& d) { return agregar_al_playlist(d, "/m/x\t.mp3", "3:00"); }, "ruta"},
      {[](const fs::path& d) { return agregar_al_playlist(d, "/m/x\n/m/y", "3:00"); }, "ruta"},
      {[](const fs::path& d) { return agregar_al_playlist(d, std::string("/m/x\0", 5), "3:00"); }, "ruta"},
      {[](const fs::path& d) { return eliminar_de_cola(d, "../x", 0); }, "tipo_cola"},
      {[](const fs::path& d) { return eliminar_de_cola(d, "eventos", 1); }, "1"},
      {[](const fs::path& d) { return eliminar_de_cola(d, "comerciales", 0); }, "0"},  // missing list
  };
  const auto antes = instantanea(home());
  for (const auto& c : casos) {
    auto s = c.editar(data());
    ASSERT_FALSE(s.ok()) << c.nombra;
    EXPECT_NE(s.error().find(c.nombra), std::string::npos) << s.error();
  }
  EXPECT_EQ(instantanea(home()), antes);

  // A queue the player cannot read is never rewritten.
  escribir("tmp/playlist4", "/m/a.mp3\t03:00\n/m/\xff.mp3\t03:00\n");
  // A fresh snapshot is needed because the queue was just replaced. Entry 0 is readable on its
  // own, but one invalid byte elsewhere blocks edits to it, and appends, as well.
  const auto ilegible = instantanea(home());
  EXPECT_FALSE(eliminar_de_playlist(data(), 0).ok());
  EXPECT_FALSE(mover_en_playlist(data(), 0, false).ok());
  EXPECT_FALSE(agregar_al_playlist(data(), "/m/b.mp3", "1:00").ok());
  EXPECT_FALSE(leer_playlist(data()).ok());
  EXPECT_EQ(instantanea(home()), ilegible);

  // Without tmp/ nothing is created.
  fs::remove_all(data() / "tmp");
  // Taken after the folder is removed, so a tmp folder created by any of the four refused edits
  // would appear as an extra key.
  const auto sin_tmp = instantanea(home());
  EXPECT_FALSE(agregar_al_playlist(data(), "/m/b.mp3", "1:00").ok());
  EXPECT_FALSE(eliminar_de_playlist(data(), 0).ok());
  EXPECT_FALSE(mover_en_playlist(data(), 0, true).ok());
  EXPECT_FALSE(eliminar_de_cola(data(), "eventos", 0).ok());
  EXPECT_EQ(instantanea(home()), sin_tmp);
}

// Entries are trimmed when read, but a line with "|" is handed over whole, with no splitting into
// pieces. The list is read under one spelling of its name and edited under the other, so both must
// reach the same file.
TEST_F(ArchivosServidor, PendingListsReadTrimmedAndDeleteOneLine) {
  const std::string lista = "  /c/a.mp3  \n\n/c/b.mp3\r\n \t\n/c/c.mp3|135|0|0\n/c/d.mp3";
  escribir("tmp/eventos-esperalist", lista);
  auto leido = leer_cola(data(), "eventos_espera");
  ASSERT_TRUE(leido.ok()) << leido.error();
  EXPECT_EQ(*leido, (std::vector<std::string>{"/c/a.mp3", "/c/b.mp3", "/c/c.mp3|135|0|0", "/c/d.mp3"}));

  struct Caso {
    std::uint64_t indice;
    std::string despues;
  };
  // Index 1 is the third physical line, since the empty second line is not counted. Its carriage
  // return and line feed go with it, while the blank lines around it stay.
  const Caso casos[] = {
      {0, "\n/c/b.mp3\r\n \t\n/c/c.mp3|135|0|0\n/c/d.mp3"},
      {1, "  /c/a.mp3  \n\n \t\n/c/c.mp3|135|0|0\n/c/d.mp3"},
      {3, "  /c/a.mp3  \n\n/c/b.mp3\r\n \t\n/c/c.mp3|135|0|0\n"},
  };
  for (const auto& c : casos) {
    escribir("tmp/eventos-esperalist", lista);
    ASSERT_TRUE(eliminar_de_cola(data(), "eventos-espera", c.indice).ok());
    EXPECT_EQ(leer("tmp/eventos-esperalist"), c.despues) << c.indice;
  }

  // A line holding a NUL is not shown, so the index a client sends back does not count it either.
  const std::string con_nul = std::string("/c/a.mp3\n/c/x\0.mp3\n/c/b.mp3\n", 28);
  // The explicit length of 28 bytes keeps the text after the NUL. Reader and editor must skip the
  // same lines: here index 1 is b, on the third line, and an editor that counted the hidden line
  // would remove that one instead.
  escribir("tmp/eventoslist", con_nul);
  leido = leer_cola(data(), "eventos");
  ASSERT_TRUE(leido.ok()) << leido.error();
  EXPECT_EQ(*leido, (std::vector<std::string>{"/c/a.mp3", "/c/b.mp3"}));
  ASSERT_TRUE(eliminar_de_cola(data(), "eventos", 1).ok());
  EXPECT_EQ(leer("tmp/eventoslist"), std::string("/c/a.mp3\n/c/x\0.mp3\n", 19));
  EXPECT_FALSE(eliminar_de_cola(data(), "eventos", 1).ok()) << "one line is shown now";
  // The same for the queue's own operations.
  escribir("tmp/playlist4", std::string("/m/a.mp3\t01:00\n/m/x\0.mp3\t01:00\n/m/b.mp3\t01:00\n", 46));
  const auto pista = leer_playlist(data());
  ASSERT_TRUE(pista.ok()) << pista.error();
  ASSERT_EQ(pista->size(), 2u);
  EXPECT_EQ((*pista)[1].ruta, "/m/b.mp3");
  ASSERT_TRUE(eliminar_de_playlist(data(), 1).ok());
  EXPECT_EQ(leer("tmp/playlist4"), std::string("/m/a.mp3\t01:00\n/m/x\0.mp3\t01:00\n", 31));

  // A missing list reads as empty, as a missing slot does, while an unreadable one is refused for
  // both reading and deleting and keeps its bytes.
  EXPECT_TRUE(leer_cola(data(), "comerciales")->empty());  // missing list
  escribir("tmp/comercialeslist4", "/c/\xff\n");
  EXPECT_FALSE(leer_cola(data(), "comerciales").ok());
  EXPECT_FALSE(eliminar_de_cola(data(), "comerciales", 0).ok());
  EXPECT_EQ(leer("tmp/comercialeslist4"), "/c/\xff\n");
  EXPECT_FALSE(leer_cola(data(), "otra").ok());
}

}  // namespace
