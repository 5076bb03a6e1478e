// Files that other programs saved (a text editor on another machine, a script, a spreadsheet's export): every
// reader of the station's files reads them as meant or refuses them naming the file, and a file that was refused
// is never written over by the writers of its format.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/servidor/archivos.hpp"
#include "estudio/ui/config_form.hpp"
#include "ovpautaje/settings.hpp"
#include "ovpautaje/storage.hpp"
#include "ovpautaje/storage_botonera.hpp"
#include "ovpautaje/storage_parrilla.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace foreign_files {
namespace {

namespace fs = std::filesystem;

const std::string kA = "/m/a.mp3";
const std::string kB = "/m/b.mp3";
const std::string kANul = std::string("/m/a\0x.mp3", 10);
const std::string kALatin1 = "/m/can\xe7\xe3o.mp3";

// What a reader made of a file: the values it read, or why it refused the file.
struct Read {
  std::vector<std::string> values;
  std::optional<std::string> refusal;
};

Read from(const ov::Result<std::vector<std::string>>& r) {
  if (!r) return {{}, r.error()};
  return {*r, std::nullopt};
}

// A reader that tells a refusal only in the log: nothing read, and a log line naming the file.
Read from_log(std::vector<std::string> values, const ovtest::LogCapture& log, const fs::path& file) {
  if (!values.empty()) return {std::move(values), std::nullopt};
  for (const auto& line : log.lines()) {
    if (line.text.find(file.string()) != std::string::npos) return {{}, line.text};
  }
  return {};
}

struct Format {
  const char* name;
  fs::path file;
  // The file's lines holding the values `a` and `b`.
  std::function<std::vector<std::string>(const std::string& a, const std::string& b)> lines;
  std::function<Read()> read;
  // A writer of the format, run on the file; null when the format's writers replace what the operator loaded.
  std::function<ov::Status()> write;
  // The settings file is read as a whole: a NUL byte refuses all of it.
  bool nul_refuses_file = false;
};

// How another editor may have saved the lines.
struct Saved {
  const char* name;
  std::string a;  // the first value as written
  std::string (*join)(const std::vector<std::string>& lines);
  std::vector<std::string> expected;  // what is read; empty: the file is refused
};

std::string lf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}
std::string bom(const std::vector<std::string>& lines) { return "\xEF\xBB\xBF" + lf(lines); }
std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}
std::string no_final_lf(const std::vector<std::string>& lines) {
  std::string out = lf(lines);
  out.pop_back();
  return out;
}

class ForeignFilesTest : public ovtest::TempHomeTest {
 protected:
  std::vector<Format> formats() {
    const fs::path d = data();
    const fs::path queue = d / "tmp" / "playlist4";
    const fs::path playlist = home() / "lista.ondivo";
    const fs::path pending = d / "tmp" / "comercialeslist4";
    const fs::path slot = *ov::storage::ruta_archivo(0, 7, 5);
    const fs::path grid = *ov::storage_parrilla::ruta_archivo(1, 7);
    const fs::path panel = *ov::storage_botonera::ruta_config();
    const fs::path settings = *ov::ondivo_config_path();
    auto tab = [](const std::string& path) { return "{\"ruta\": \"" + path + "\", \"nombre\": \"x\"}"; };
    return {
        {"queue", queue,
         [](auto& a, auto& b) {
           return std::vector{a + "\t03:00", b + "\t03:00"};
         },
         [queue] {
           ovtest::LogCapture log;
           std::vector<std::string> paths;
           for (const auto& t : ov::load_playlist(queue)) paths.push_back(t.path);
           return from_log(std::move(paths), log, queue);
         },
         [queue] {
           ov::QueueFileEdit edit;
           edit.lines = "/m/z.mp3\t00:01\n";
           return ov::edit_queue_file(queue, edit);
         }},
        {"playlist", playlist,
         [](auto& a, auto& b) {
           return std::vector{a + "\t03:00", b};
         },
         [playlist] {
           auto tracks = ov::read_ondivo_file(playlist);
           if (!tracks) return Read{{}, tracks.error()};
           Read r;
           for (const auto& t : *tracks) r.values.push_back(t.path);
           return r;
         },
         nullptr},
        {"pending list", pending,
         [](auto& a, auto& b) {
           return std::vector{a, b};
         },
         [pending] {
           ovtest::LogCapture log;
           std::vector<std::string> paths;
           for (const auto& c : ov::load_commercials(pending)) paths.push_back(c.path);
           return from_log(std::move(paths), log, pending);
         },
         [pending] {
           ov::Commercial b;
           b.path = kB;
           b.source_line = kB;
           return ov::remove_first_line_from_file(pending, b);
         }},
        {"slot", slot,
         [](auto& a, auto& b) {
           return std::vector{a + "|1234567|20250101|20991231", b + "|1|20250101|20991231"};
         },
         [slot] {
           auto entries = ov::storage::leer_entradas(slot);
           if (!entries) return Read{{}, entries.error()};
           Read r;
           for (const auto& e : *entries) r.values.push_back(e.ruta);
           return r;
         },
         [] { return ov::storage::eliminar_entrada(0, 7, 5, 0); }},
        {"grid (editor)", grid,
         [](auto& a, auto& b) {
           return std::vector{a, b};
         },
         [] { return from(ov::storage_parrilla::leer_items(1, 7)); },
         [] { return ov::storage_parrilla::escribir_items(1, 7, {"/m/z.mp3"}); }},
        {"grid (server)", grid,
         [](auto& a, auto& b) {
           return std::vector{a, b};
         },
         [d] { return from(servidor::leer_parrilla(d, 1, 7)); },
         [d] { return servidor::escribir_parrilla(d, 1, 7, {"/m/z.mp3"}); }},
        {"button panel", panel,
         [tab](auto& a, auto& b) {
           return std::vector<std::string>{"{\"tabs\": [{\"nombre\": \"FX1\", \"botones\": [", tab(a) + ",", tab(b),
                                           "]}]}"};
         },
         [panel] {
           const auto carga = ov::storage_botonera::cargar_de(panel);
           Read r;
           for (const auto& t : carga.tabs) {
             for (const auto& b : t.botones) {
               if (b) r.values.push_back(b->ruta);
             }
           }
           if (carga.error_lectura) r.refusal = carga.error_lectura;
           // A damaged file reads what the tolerant reader finds; one that gives nothing is refused.
           if (carga.danado && r.values.empty()) r.refusal = "dañado";
           return r;
         },
         nullptr},
        {"settings", settings,
         [](auto& a, auto& b) {
           std::vector<std::string> lines(17);
           lines[2] = a;
           lines[12] = b;
           return lines;
         },
         [] {
           auto config = ov::read_ondivo_config_checked();
           if (!config) return Read{{}, config.error()};
           return Read{{config->medio_name, config->client_token}, std::nullopt};
         },
         [] { return ov::write_ondivo_config(ov::OndivoConfig{}); }, true},
    };
  }
};

TEST_F(ForeignFilesTest, EveryReaderReadsAsMeantOrRefusesNamingTheFile) {
  const Saved saved[] = {
      {"byte-order mark", kA, bom, {kA, kB}},
      {"CRLF", kA, crlf, {kA, kB}},
      {"no final line feed", kA, no_final_lf, {kA, kB}},
      {"NUL byte", kANul, lf, {kB}},
      {"Latin-1", kALatin1, lf, {}},
  };
  for (const Format& f : formats()) {
    for (const Saved& s : saved) {
      SCOPED_TRACE(std::string(f.name) + ", " + s.name);
      const std::string bytes = s.join(f.lines(s.a, kB));
      write_file(f.file, bytes);
      const Read r = f.read();
      const bool refused = s.expected.empty() || (f.nul_refuses_file && s.a == kANul);
      if (refused) {
        ASSERT_TRUE(r.refusal.has_value()) << "read " << ::testing::PrintToString(r.values);
        if (std::string(f.name) != "button panel") {
          EXPECT_NE(r.refusal->find(f.file.string()), std::string::npos) << *r.refusal;
        }
      } else {
        EXPECT_FALSE(r.refusal.has_value()) << *r.refusal;
        EXPECT_EQ(r.values, s.expected);
      }
      if (!f.write) continue;
      const ov::Status written = f.write();
      const std::string after = read_file(f.file);
      if (refused) {
        // Refused, it stays as it was.
        EXPECT_FALSE(written.ok());
        EXPECT_EQ(after, bytes);
      } else if (s.a == kANul && f.file.extension() != ".mus") {
        // An edit keeps the unread line's bytes (the grid editors write the hour they show).
        EXPECT_TRUE(written.ok()) << written.error();
        EXPECT_NE(after.find(kANul), std::string::npos);
      }
    }
  }
}

TEST_F(ForeignFilesTest, ARefusedButtonPanelFileIsKeptByteForByteBeforeASave) {
  const fs::path panel = *ov::storage_botonera::ruta_config();
  for (const std::string& bytes :
       {std::string("{\"tabs\": [{\"nombre\": \"can\xe7\xe3o\", \"botones\": []}]}"),
        std::string("{\"tabs\": [{\"nombre\": \"FX1\", \"botones\": [{\"ruta\": \"/m/a\\u0000.mp3\"}]}]}")}) {
    write_file(panel, bytes);
    const auto carga = ov::storage_botonera::cargar_de(panel);
    EXPECT_TRUE(carga.danado);
    for (const auto& t : carga.tabs) {
      for (const auto& b : t.botones) EXPECT_FALSE(b.has_value()) << "a path cut at its NUL names another file";
    }
    ASSERT_TRUE(ov::storage_botonera::guardar(carga.tabs).ok());
    EXPECT_EQ(read_file(panel.string() + ".bak"), bytes);
  }
}

TEST_F(ForeignFilesTest, ButtonPanelFileKeepsTheSizeBoundOfTheScheduleFiles) {
  namespace sb = ov::storage_botonera;
  const fs::path panel = *sb::ruta_config();
  // Read: a larger file is not opened, and a save never replaces it.
  const std::string big = "{\"tabs\": []}" + std::string(sb::kMaxBytesArchivo, ' ');
  write_file(panel, big);
  const auto carga = sb::cargar_de(panel);
  ASSERT_TRUE(carga.error_lectura.has_value());
  EXPECT_NE(carga.error_lectura->find(panel.string()), std::string::npos);
  EXPECT_NE(carga.error_lectura->find("4 MiB"), std::string::npos) << *carga.error_lectura;
  EXPECT_FALSE(sb::guardar(carga.tabs).ok());
  EXPECT_EQ(read_file(panel), big);

  // Write: tabs whose text would pass the bound are refused before anything is written.
  fs::remove(panel);
  auto tabs = sb::cargar();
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

TEST_F(ForeignFilesTest, TheSettingsFormKeepsARefusedFileUntilTheOperatorReplacesIt) {
  const fs::path settings = *ov::ondivo_config_path();
  const fs::path upvol = *ov::upvol_path();
  const std::string latin1 = "\n\nEstaci\xf3n\n3\n0\n\n1\n\n5\n\n\n27999\nsecreto\n";
  write_file(settings, latin1);
  write_file(upvol, "70");

  const ov::ConfigForm loaded = ov::load_config_form();
  ASSERT_TRUE(loaded.refused.has_value());
  EXPECT_NE(loaded.refused->find(settings.string()), std::string::npos);
  EXPECT_EQ(loaded.config, ov::OndivoConfig{}) << "the form shows the defaults";

  const ov::SaveOutcome kept = ov::save_config_form(loaded);
  EXPECT_EQ(kept.kind, ov::SaveOutcome::Kind::kFileRefused);
  EXPECT_NE(kept.error.find(settings.string()), std::string::npos) << kept.error;
  EXPECT_EQ(read_file(settings), latin1);
  EXPECT_EQ(read_file(upvol), "70") << "nothing of the form is written";
  // The player still goes on with the defaults.
  EXPECT_EQ(ov::read_ondivo_config().client_port, 7777);

  const ov::SaveOutcome replaced = ov::save_config_form(loaded, ov::RefusedConfig::Replace);
  EXPECT_EQ(replaced.kind, ov::SaveOutcome::Kind::kSaved);
  ASSERT_TRUE(ov::read_ondivo_config_checked().ok());
  EXPECT_EQ(ov::read_ondivo_config().medio_name, "Ondivo");
}

}  // namespace
}  // namespace foreign_files
