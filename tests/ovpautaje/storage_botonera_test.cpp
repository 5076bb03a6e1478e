/*
 * Checks how a panel of sound buttons is kept in botonera/config.json. Loading gives five tabs of
 * forty slots: valid JSON is read by its structure, text that no longer parses goes through a
 * tolerant scan, and gaps are filled with defaults. Saving looks at the file already there, copies
 * one that did not load properly to config.json.bak, and refuses to replace one that could not be
 * read at all. The tests therefore often save, load and save again on the same path, and the order
 * of those steps matters.
 */
#include "ovpautaje/storage_botonera.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace sb = ov::storage_botonera;
using sb::Boton;
using sb::TabBotonera;

std::vector<TabBotonera> por_defecto() {
  std::vector<TabBotonera> tabs;
  // Tabs are numbered from 1 in their default names, so index 0 holds FX1.
  for (std::size_t n = 1; n <= 5; ++n) tabs.push_back(sb::tab_por_defecto(n));
  return tabs;
}

class ButtonFile : public ovtest::TempHomeTest {
 protected:
  fs::path config() const { return data() / "botonera" / "config.json"; }
  fs::path respaldo() const { return data() / "botonera" / "config.json.bak"; }
};

TEST_F(ButtonFile, NoFileGivesFiveEmptyDefaultTabs) {
  const auto tabs = sb::cargar();
  ASSERT_EQ(tabs.size(), 5u);
  EXPECT_EQ(tabs[0].nombre, "FX1");
  EXPECT_EQ(tabs[4].nombre, "FX5");
  EXPECT_EQ(tabs, por_defecto());
}

// The exact text is pinned, blanks included, because the tolerant scan depends on the layout: a
// tab with a space after its brace is not found there. The writer puts out just the tabs and slots
// it is given; filling up to five and forty happens when loading.
TEST_F(ButtonFile, WritesTheFixedLayout) {
  TabBotonera t{"FX1", {std::nullopt, Boton{"/m/a.mp3", "A"}}};
  ASSERT_TRUE(sb::guardar({t}).ok());
  EXPECT_EQ(read_file(config()),
            "{\n  \"tabs\": [\n    {\"nombre\": \"FX1\", \"botones\": [\n      null,\n"
            "      {\"ruta\": \"/m/a.mp3\", \"nombre\": \"A\"}\n    ]}\n  ]\n}");
  ASSERT_TRUE(sb::guardar({}).ok());
  EXPECT_EQ(read_file(config()), "{\n  \"tabs\": [\n  ]\n}");
}

TEST_F(ButtonFile, AwkwardNamesAndPathsRoundTripAndStayValidJson) {
  auto tabs = por_defecto();
  tabs[0].nombre = "Pestaña \"1\"\t}";
  // Braces, quotes and backslashes are put in both names and paths because a reader that searched
  // for them as plain text would end a slot too soon. Slot 39 is the last one, and its empty name
  // must come back empty instead of being replaced by the file's name.
  tabs[0].botones[0] = Boton{"/m/llave}cierre.mp3", "cierra } aquí"};
  tabs[0].botones[1] = Boton{"/m/comillas \"y\" barra \\ .mp3", "línea 1\nlínea 2\ttab\r\x01\x1f"};
  tabs[0].botones[39] = Boton{"/m/último.mp3", ""};
  tabs[2].nombre = "";
  tabs[4].botones[20] = Boton{"/m/{\"nombre\": \"falso\"}.mp3", "nombre\\\"raro"};
  ASSERT_TRUE(sb::guardar(tabs).ok());

  const std::string texto = read_file(config());
  // The last argument turns exceptions off, so a text that does not parse gives a discarded value
  // that the next line can report.
  const auto doc = nlohmann::json::parse(texto, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << texto;
  EXPECT_EQ(doc["tabs"][0]["botones"][1]["nombre"], "línea 1\nlínea 2\ttab\r\x01\x1f");
  EXPECT_EQ(doc["tabs"][0]["botones"][0]["ruta"], "/m/llave}cierre.mp3");

  EXPECT_EQ(sb::cargar(), tabs);
}

TEST_F(ButtonFile, RefusesPathsWithLineBreaksOrTabs) {
  for (const char* ruta : {"/m/a\nb.mp3", "/m/a\rb.mp3", "/m/a\tb.mp3"}) {
    auto tabs = por_defecto();
    tabs[1].botones[3] = Boton{ruta, "x"};
    EXPECT_FALSE(sb::guardar(tabs).ok());
    // The refusal must come before any writing, so not even an empty file may appear.
    EXPECT_FALSE(fs::exists(config()));
  }
}

// Files that no longer parse as JSON (cut short by a crash, edited by hand, written with raw control
// characters) go through the tolerant key scan, which behaves as below.
TEST_F(ButtonFile, DamagedFilesAreReadByTheTolerantScan) {
  const std::string cierre_roto = "\n  ]";  // the final brace is missing: not JSON any more
  auto tab = [](const std::string& nombre, const std::string& slots) {
    return "    {\"nombre\": \"" + nombre + "\", \"botones\": [\n" + slots + "\n    ]}";
  };
  auto archivo = [&](const std::string& tabs) { return "{\n  \"tabs\": [\n" + tabs + cierre_roto; };
  const std::string a = "      {\"ruta\": \"/m/a.mp3\", \"nombre\": \"A\"}";
  const std::string c = "      {\"ruta\": \"/m/c.mp3\", \"nombre\": \"C\"}";
  std::string cuarenta_y_uno;
  // Forty empty slots followed by a button, which would therefore be the forty-first.
  for (int i = 0; i < 40; ++i) cuarenta_y_uno += "      null,\n";
  cuarenta_y_uno += a;

  struct Caso {
    const char* nombre;
    std::string texto;
    std::function<void(const std::vector<TabBotonera>&)> comprobar;
  };
  const Caso casos[] = {
      {"six tabs: the first five are read",
       archivo(tab("T1", a) + ",\n" + tab("T2", a) + ",\n" + tab("T3", a) + ",\n" + tab("T4", a) + ",\n" +
               tab("T5", a) + ",\n" + tab("T6", a)),
       [](const auto& t) {
         EXPECT_EQ(t[0].nombre, "T1");
         EXPECT_EQ(t[4].nombre, "T5");
       }},
      {"two tabs are filled up with defaults", archivo(tab("T1", a) + ",\n" + tab("T2", c)),
       [](const auto& t) {
         EXPECT_EQ(t[1].botones[0]->nombre, "C");
         EXPECT_EQ(t[2], sb::tab_por_defecto(3));
         EXPECT_EQ(t[4], sb::tab_por_defecto(5));
       }},
      {"slots after the fortieth are ignored", archivo(tab("T1", cuarenta_y_uno) + ",\n" + tab("T2", c)),
       [](const auto& t) {
         // The button in position 41 must neither lengthen the tab nor spill into an earlier slot,
         // and the tab after it must still be found.
         EXPECT_EQ(t[0].botones.size(), 40u);
         for (const auto& b : t[0].botones) EXPECT_FALSE(b.has_value());
         EXPECT_EQ(t[1].nombre, "T2");
       }},
      {"each TAB of indentation uses up a slot", archivo(tab("T1", "\tnull,\n\t" + a.substr(6))),
       [](const auto& t) {
         // The first TAB takes slot 0, the null slot 1 and the second TAB slot 2, so the button
         // lands in slot 3.
         EXPECT_FALSE(t[0].botones[1].has_value());
         ASSERT_TRUE(t[0].botones[3].has_value());
         EXPECT_EQ(t[0].botones[3]->nombre, "A");
       }},
      {"a button without a name is named after its file", archivo(tab("T1", a + ",\n      {\"ruta\": \"/m/x.mp3\"}")),
       [](const auto& t) { EXPECT_EQ(t[0].botones[1]->nombre, "x"); }},
      {"a tab with a space after its brace is not found",
       archivo(tab("T1", a) + ",\n    { \"nombre\": \"T2\", \"botones\": [\n" + c + "\n    ]}"),
       [](const auto& t) {
         EXPECT_EQ(t[0].nombre, "T1");
         EXPECT_EQ(t[1], sb::tab_por_defecto(2));
       }},
      {"a brace inside a path ends the slot early",
       archivo(tab("T1", "      {\"ruta\": \"/m/a}b.mp3\", \"nombre\": \"A\"},\n" + c)),
       [](const auto& t) {
         // The path is read whole although the slot is taken to end at its brace. What is left
         // over disturbs the next position: slot 1 comes out empty instead of holding C.
         EXPECT_EQ(t[0].botones[0]->ruta, "/m/a}b.mp3");
         EXPECT_FALSE(t[0].botones[1].has_value());
       }},
      {"an empty tab name", archivo(tab("", a)), [](const auto& t) { EXPECT_EQ(t[0].nombre, ""); }},
      {"raw TAB in a name, as the old writer left it",
       archivo(tab("T1", "      {\"ruta\": \"/m/a.mp3\", \"nombre\": \"x\ty\"}")),
       [](const auto& t) { EXPECT_EQ(t[0].botones[0]->nombre, "x\ty"); }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Makes sure each text really is broken JSON; a valid one would be read by structure and leave
    // the scan untested.
    ASSERT_TRUE(nlohmann::json::parse(caso.texto, nullptr, false).is_discarded());
    write_file(config(), caso.texto);
    const auto tabs = sb::cargar();
    // Both sizes are asserted before the case runs, because its function indexes tabs and slots
    // without checking.
    ASSERT_EQ(tabs.size(), 5u);
    for (const auto& t : tabs) ASSERT_EQ(t.botones.size(), 40u);
    caso.comprobar(tabs);
  }
}

// The same oddities that mislead the tolerant scan, TAB indentation, a space after a tab's brace
// and a brace inside a path, do no harm when the text parses. Keys may come in either order, and a
// button without a name takes the file's name without its extension, so /m/c.mp3 becomes "c".
TEST_F(ButtonFile, ValidJsonIsReadExactlyWhateverItsLayout) {
  write_file(config(),
             "{\"tabs\":[\n\t{ \"nombre\" : \"T1\", \"botones\": [\n\t\tnull,\n"
             "\t\t{\"nombre\": \"A\", \"ruta\": \"/m/a}b.mp3\"},\n\t\t{\"ruta\": \"/m/c.mp3\"}\n\t]}]}");
  const auto tabs = sb::cargar();
  EXPECT_EQ(tabs[0].nombre, "T1");
  EXPECT_FALSE(tabs[0].botones[0].has_value());
  EXPECT_EQ(tabs[0].botones[1], (Boton{"/m/a}b.mp3", "A"}));
  EXPECT_EQ(tabs[0].botones[2], (Boton{"/m/c.mp3", "c"}));
  EXPECT_EQ(tabs[1], sb::tab_por_defecto(2));
}

TEST_F(ButtonFile, AFileThatDidNotLoadIsKeptAsBakBeforeItIsOverwritten) {
  struct Caso {
    const char* nombre;
    std::string bytes;
  };
  const Caso casos[] = {
      {"not UTF-8", "{\"tabs\": [{\"nombre\": \"Pesta\xF1\x61\", \"botones\": []}]}"},
      {"cut short", "{\n  \"tabs\": [\n    {\"nombre\": \"T1\", \"botones\": [\n      null,"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Removes the backup of the round before, which could otherwise hide that none was made this
    // time.
    fs::remove(respaldo());
    write_file(config(), c.bytes);
    // Saves what the damaged file yielded, as a program would after loading it: the old bytes must
    // move to the backup and the new file must be valid JSON.
    ASSERT_TRUE(sb::guardar(sb::cargar()).ok());
    EXPECT_EQ(read_file(respaldo()), c.bytes);
    EXPECT_FALSE(nlohmann::json::parse(read_file(config()), nullptr, false).is_discarded());
  }

  // A file that loads cleanly is simply replaced.
  fs::remove(respaldo());
  ASSERT_TRUE(sb::guardar(por_defecto()).ok());
  EXPECT_FALSE(fs::exists(respaldo()));
}

TEST_F(ButtonFile, LoadTellsWhetherTheFileWasDamaged) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> bytes;  // none: no file
    bool danado;
  };
  const Caso casos[] = {
      {"no file", std::nullopt, false},
      {"written by guardar", "", false},
      {"a brace inside a path", "{\"tabs\": [{\"nombre\": \"T\", \"botones\": [{\"ruta\": \"/m/a}b.mp3\", x}]}]}",
       true},
      {"JSON of another shape", "[1, 2]", true},
      {"not UTF-8", "{\"tabs\": [{\"nombre\": \"\xff\", \"botones\": []}]}", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove(config());
    // An empty text is a marker, not file contents: this case saves the default tabs so that the
    // writer's own output is tested.
    if (c.bytes && c.bytes->empty()) {
      ASSERT_TRUE(sb::guardar(por_defecto()).ok());
    } else if (c.bytes) {
      write_file(config(), *c.bytes);
    }
    const sb::Carga carga = sb::cargar_con_estado();
    // Text that parses but has another shape, such as a plain array, counts as damaged, while a
    // missing file does not: it is simply a first start.
    EXPECT_EQ(carga.danado, c.danado);
    EXPECT_FALSE(carga.error_lectura.has_value());
    EXPECT_EQ(carga.tabs, sb::cargar());
    EXPECT_EQ(carga.tabs.size(), 5u);
  }

  // What cannot be read at all is not "damaged": it is named, never waited on (a FIFO without a writer), and
  // never written over.
  fs::remove(config());
  // Opening a FIFO for reading normally blocks until something opens it for writing, so a loader
  // that did not check the file type first would hang here.
  ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
  const sb::Carga fifo = sb::cargar_con_estado();
  EXPECT_FALSE(fifo.danado);
  ASSERT_TRUE(fifo.error_lectura.has_value());
  EXPECT_NE(fifo.error_lectura->find("FIFO"), std::string::npos) << *fifo.error_lectura;
  // Even when reading fails the caller gets five usable tabs, and error_lectura is what tells them
  // from a real panel.
  EXPECT_EQ(fifo.tabs.size(), 5u);
  const ov::Status escrito = sb::guardar(por_defecto());
  ASSERT_FALSE(escrito.ok());
  EXPECT_NE(escrito.error().find("FIFO"), std::string::npos) << escrito.error();
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  // A save that wrote a new file and renamed it over the path would leave a regular file here, so
  // the type is checked as well as the error.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(respaldo()));
}

TEST_F(ButtonFile, ARefusedFileIsKeptByteForByteBeforeASave) {
  const fs::path panel = config();
  // The second text is valid JSON, but its path holds an escaped NUL. It has to be treated as
  // damaged too, with no button left in any slot.
  for (const std::string& bytes :
       {std::string("{\"tabs\": [{\"nombre\": \"can\xe7\xe3o\", \"botones\": []}]}"),
        std::string("{\"tabs\": [{\"nombre\": \"FX1\", \"botones\": [{\"ruta\": \"/m/a\\u0000.mp3\"}]}]}")}) {
    write_file(panel, bytes);
    const auto carga = sb::cargar_de(panel);
    EXPECT_TRUE(carga.danado);
    for (const auto& t : carga.tabs) {
      for (const auto& b : t.botones) EXPECT_FALSE(b.has_value()) << "a path cut at its NUL names another file";
    }
    ASSERT_TRUE(sb::guardar(carga.tabs).ok());
    // In the second round the backup of the first is still there, so this also checks that a newer
    // damaged file replaces an older backup.
    EXPECT_EQ(read_file(respaldo()), bytes);
  }
}

TEST_F(ButtonFile, KeepsTheSizeBoundOfTheScheduleFiles) {
  const fs::path panel = config();
  // Read: a larger file is not opened, and a save never replaces it.
  const std::string big = "{\"tabs\": []}" + std::string(sb::kMaxBytesArchivo, ' ');
  write_file(panel, big);
  const auto carga = sb::cargar_de(panel);
  ASSERT_TRUE(carga.error_lectura.has_value());
  EXPECT_NE(carga.error_lectura->find(panel.string()), std::string::npos);
  EXPECT_NE(carga.error_lectura->find("4 MiB"), std::string::npos) << *carga.error_lectura;
  // Saving over it would lose data that was never loaded, so the save fails and the file stays as
  // it was.
  EXPECT_FALSE(sb::guardar(carga.tabs).ok());
  EXPECT_EQ(read_file(panel), big);

  // Write: tabs whose text would pass the bound are refused before anything is written.
  fs::remove(panel);
  auto tabs = sb::cargar();
  // Each path is a hundredth of the bound, and five tabs of forty buttons make 200 of them, so the
  // text comes to about twice the bound. The large file was removed first, or it would cause the
  // refusal by itself.
  const std::string long_name(sb::kMaxBytesArchivo / 100, 'n');
  for (auto& t : tabs) {
    for (auto& b : t.botones) b = sb::Boton{"/m/" + long_name, "x"};
  }
  const auto refused = sb::guardar(tabs);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find(panel.string()), std::string::npos);
  EXPECT_NE(refused.error().find("4 MiB"), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(panel));
}

TEST(ButtonFileText, ExtractStringAfterUndoesEscapes) {
  struct Caso {
    const char* texto;
    std::optional<std::string> valor;
  };
  // An unknown escape such as \q keeps its backslash, and the two halves of a surrogate pair join
  // into one character. When the closing quote is missing the rest of the text is taken, less a
  // lone backslash at the end. A value that is not a string, or a key that is absent, gives
  // nothing.
  const Caso casos[] = {
      {R"("ruta": "/m/a.mp3")", "/m/a.mp3"},
      {R"("ruta":"a\"b\\c\nd")", "a\"b\\c\nd"},
      {R"("ruta": "a\tb\u00e9\ud83d\ude00")", "a\tbé😀"},
      {R"("ruta": "a\qb")", "a\\qb"},
      {R"("ruta": "sin cierre)", "sin cierre"},
      {"\"ruta\": \"fin\\", "fin"},
      {R"("ruta": 12)", std::nullopt},
      {R"("nombre": "x")", std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(sb::extract_string_after(c.texto, "\"ruta\":", 0), c.valor);
  }
  // The search starts at index 2, past the match at 1, and the result counts from the start of the
  // text, not from where the search began. A start beyond the end finds nothing instead of
  // failing.
  EXPECT_EQ(sb::find_str("abcabc", "bc", 2), 4u);
  EXPECT_EQ(sb::find_str("abc", "bc", 9), std::nullopt);
  EXPECT_EQ(sb::json_str("a\"\\\n\t\x01"), "\"a\\\"\\\\\\n\\t\\u0001\"");
}

}  // namespace
