/*
 * Exercises the schedule slot files, one per kind, hour and minute, and the cleanup of expired
 * entries. Many tests seed a slot with raw text, run an operation and compare the file byte for
 * byte, because lines that do not parse as entries must survive edits. Operations address entries
 * by an index that skips such lines. Where nothing should be written, inode and modification time
 * are compared, since equal bytes would not reveal a rewrite. A refused edit must return an error
 * and leave the slot as it was.
 */
#include "ovpautaje/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ovpautaje/editor_pautaje.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using ov::EntradaPautaje;
using ov::Fecha;
namespace st = ov::storage;
namespace fs = std::filesystem;

// Serves both as the start date of built entries and as the "today" handed to cleanup.
constexpr Fecha k10Mar{2025y, std::chrono::March, 10d};
constexpr Fecha k31Dic{2025y, std::chrono::December, 31d};

// With the default end date this is stored as ruta|1234567|20250310|20251231, the form the
// expected texts below spell out.
EntradaPautaje entrada(const std::string& ruta, Fecha fin = k31Dic) { return {ruta, "1234567", k10Mar, fin}; }

struct Identidad {
  ino_t ino;
  std::int64_t mtime_ns;
  // Both fields are compared, so a write in place, which keeps the inode but moves the
  // modification time, also counts as a change.
  bool operator==(const Identidad&) const = default;
};

// An atomic rewrite always makes a new inode, so an unchanged inode and mtime prove the file was not rewritten.
Identidad identidad(const fs::path& p) {
  struct stat s {};
  EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
  // The seconds are widened to 64 bits before the multiplication, so it cannot overflow where
  // time_t is narrower. For example, 2 s and 5 ns become 2000000005.
  return {s.st_ino, static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec};
}

// Spells out slot paths without asking the store: kind 2, hour 7, minute 5 is
// eventos-espera/7/5.com, with no zero padding.
class SlotFiles : public ovtest::TempHomeTest {
 protected:
  fs::path slot(std::uint8_t tipo, unsigned h, unsigned m) const {
    return data() / std::string(st::kTipos[tipo]) / std::to_string(h) / (std::to_string(m) + ".com");
  }
  // Writes the text directly, so a slot can hold lines and bytes that the storage functions would
  // refuse to write.
  fs::path sembrar(std::uint8_t tipo, unsigned h, unsigned m, std::string_view texto) const {
    return write_file(slot(tipo, h, m), texto);
  }
};

TEST_F(SlotFiles, PathOfKindHourAndMinute) {
  auto p = st::ruta_archivo(2, 7, 5);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, data() / "eventos-espera" / "7" / "5.com");
  // Kinds run from 0 to 2, so 3 is the first one refused.
  EXPECT_FALSE(st::ruta_archivo(3, 7, 5).ok());
}

TEST_F(SlotFiles, IndexesCountEntriesAndOtherLinesStayInPlace) {
  const fs::path p = sembrar(0, 7, 5, "/m/a.mp3|1|20250310|20251231\n\n# nota\n/m/b.mp3|1|20250310|20251231\n");
  const auto leidas = st::leer_desde(p);
  ASSERT_EQ(leidas.size(), 2u);
  EXPECT_EQ(leidas[1].ruta, "/m/b.mp3");

  // Index 1 is the second entry, although it stands on the fourth line. If indexes counted lines,
  // this call would take out the blank line instead.
  ASSERT_TRUE(st::eliminar_entrada(0, 7, 5, 1).ok());
  EXPECT_EQ(read_file(p), "/m/a.mp3|1|20250310|20251231\n\n# nota\n");
}

// Lines the tools cannot read as entries (open dates, five fields, CR LF ends) are what the player may still play:
// every operation keeps them byte for byte and where they stood.
TEST_F(SlotFiles, LinesThatAreNotEntriesSurviveEveryOperation) {
  const std::string abierta = "/m/abierta.mp3|1234567|0|0";
  const std::string cinco = "/m/cinco.mp3|1|20250101|20251231|extra";
  const std::string a = "/m/a.mp3|1234567|20250310|20251231";
  const std::string b = "/m/b.mp3|1234567|20250310|20251231\r";  // kept with its CR while untouched
  const std::string viejo = "/m/viejo.mp3|1234567|20250101|20250309";
  // Only a, b and viejo count as entries, with indexes 0, 1 and 2; abierta and cinco have none.
  // The missing final line feed checks that an added entry starts on a line of its own.
  const std::string semilla = abierta + "\n" + a + "\n" + cinco + "\n" + b + "\n" + viejo;  // no final LF

  struct Caso {
    const char* nombre;
    std::function<ov::Status()> op;
    std::string esperado;
  };
  // A move swaps two neighbouring entries and jumps over the lines between them: moving index 0
  // down exchanges a and b while cinco stays third. Replacing puts the new entries where the first
  // old one stood and drops the other old ones. After each of these rewrites the file ends in a
  // line feed, even though the seed did not.
  const Caso casos[] = {
      {"add", [] { return st::agregar_entrada(0, 1, 0, entrada("/m/c.mp3")); },
       semilla + "\n/m/c.mp3|1234567|20250310|20251231\n"},
      {"remove", [] { return st::eliminar_entrada(0, 1, 0, 0); },
       abierta + "\n" + cinco + "\n" + b + "\n" + viejo + "\n"},
      {"move down", [] { return st::mover_entrada(0, 1, 0, 0, false); },
       abierta + "\n" + b + "\n" + cinco + "\n" + a + "\n" + viejo + "\n"},
      {"move up", [] { return st::mover_entrada(0, 1, 0, 2, true); },
       abierta + "\n" + a + "\n" + cinco + "\n" + viejo + "\n" + b + "\n"},
      {"replace", [] { return st::escribir_entradas(0, 1, 0, {entrada("/m/x.mp3")}); },
       abierta + "\n/m/x.mp3|1234567|20250310|20251231\n" + cinco + "\n"},
      {"cleanup",
       []() -> ov::Status {
         // Cleanup returns a report, so only its error is passed on to fit the Status signature of
         // the table. With 10 March as today, viejo goes because it ended on the 9th.
         auto r = st::limpiar_caducados(k10Mar);
         if (!r) return ov::make_error(r.error());
         return {};
       },
       abierta + "\n" + a + "\n" + cinco + "\n" + b + "\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Seeded afresh for each case, so the indexes and expected texts do not depend on the
    // operations run before.
    const fs::path p = sembrar(0, 1, 0, semilla);
    ASSERT_TRUE(c.op().ok());
    EXPECT_EQ(read_file(p), c.esperado);
  }
}

TEST_F(SlotFiles, AddSkipsAnEqualLineUnlessAskedToRepeat) {
  const fs::path p = sembrar(1, 9, 30, "/m/a.mp3|1234567|20250310|20251231\n");
  // Taken before the add, because a skipped add and a rewrite with the same content would leave
  // equal bytes.
  const Identidad antes = identidad(p);
  ASSERT_TRUE(st::agregar_entrada(1, 9, 30, entrada("/m/a.mp3")).ok());
  EXPECT_EQ(identidad(p), antes);

  ASSERT_TRUE(st::agregar_entrada_siempre(1, 9, 30, entrada("/m/a.mp3")).ok());
  EXPECT_EQ(read_file(p), "/m/a.mp3|1234567|20250310|20251231\n/m/a.mp3|1234567|20250310|20251231\n");
}

TEST_F(SlotFiles, AddCreatesTheFolders) {
  ASSERT_TRUE(st::agregar_entrada(2, 23, 55, entrada("Hora")).ok());
  EXPECT_EQ(read_file(slot(2, 23, 55)), "Hora|1234567|20250310|20251231\n");
}

TEST_F(SlotFiles, MovesPastEitherEndAndBadIndexesDoNotRewrite) {
  const fs::path p = sembrar(0, 0, 0, "/m/a.mp3|1|20250310|20251231\n/m/b.mp3|1|20250310|20251231\n");
  const Identidad antes = identidad(p);
  // The entries have indexes 0 and 1, so these calls ask for a move above the first, a move below
  // the last, a move of a missing entry and a removal one past the end. They succeed without
  // effect; callers get no error for a stale index.
  EXPECT_TRUE(st::mover_entrada(0, 0, 0, 0, true).ok());
  EXPECT_TRUE(st::mover_entrada(0, 0, 0, 1, false).ok());
  EXPECT_TRUE(st::mover_entrada(0, 0, 0, 5, true).ok());
  EXPECT_TRUE(st::eliminar_entrada(0, 0, 0, 2).ok());
  EXPECT_EQ(identidad(p), antes);
}

TEST_F(SlotFiles, RemovingTheOnlyEntryLeavesAnEmptyFile) {
  const fs::path p = sembrar(0, 0, 0, "/m/a.mp3|1|20250310|20251231\n");
  ASSERT_TRUE(st::eliminar_entrada(0, 0, 0, 0).ok());
  // The slot file stays in place at zero length instead of being deleted.
  ASSERT_TRUE(fs::exists(p));
  EXPECT_EQ(read_file(p), "");
}

TEST_F(SlotFiles, AFileThatIsNotUtf8IsNeverOverwritten) {
  const std::string bytes = "/m/ca\xF1\x61.mp3|1|20250310|20251231\n";  // Latin-1 "caña"
  const fs::path p = sembrar(0, 4, 15, bytes);
  // leer_desde turns a failed read into an empty list, while leer_entradas reports it. An edit
  // based on the former would take the slot for empty and write over its content.
  EXPECT_TRUE(st::leer_desde(p).empty());
  EXPECT_FALSE(st::leer_entradas(p).ok());
  EXPECT_FALSE(st::agregar_entrada(0, 4, 15, entrada("/m/b.mp3")).ok());
  EXPECT_FALSE(st::eliminar_entrada(0, 4, 15, 0).ok());
  // Even replacing with no entries has to read the file first, since lines that are not entries
  // must be kept.
  EXPECT_FALSE(st::escribir_entradas(0, 4, 15, {}).ok());
  EXPECT_EQ(read_file(p), bytes);
}

// A slot file far beyond what a schedule holds (a mistake, or another file copied over it) is refused after
// reading no more than the bound, with an error that names it, and no edit writes over it; one at the bound reads.
TEST_F(SlotFiles, AFileBeyondTheBoundIsRefusedByNameAndNeverOverwritten) {
  const std::string line = "/home/radio/Ondivo/cuñas/cliente-con-un-nombre-largo.mp3|1234567|20250101|20301231\n";
  std::string at_bound;
  while (at_bound.size() + line.size() <= st::kMaxBytesArchivo) at_bound += line;
  // Whole lines fill the file as far as they fit and line feeds make up the rest. The filler is
  // shorter than one line and adds only blank lines, so the integer division below gives the entry
  // count: a bound of 1000 with 90-byte lines would hold 11 entries and 10 line feeds.
  at_bound.append(st::kMaxBytesArchivo - at_bound.size(), '\n');
  ASSERT_EQ(at_bound.size(), st::kMaxBytesArchivo);
  const fs::path p = sembrar(0, 6, 0, at_bound);
  auto read = st::leer_entradas(p);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), at_bound.size() / line.size());

  const std::string beyond = at_bound + line;
  sembrar(0, 6, 0, beyond);
  read = st::leer_entradas(p);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find(p.string()), std::string::npos) << read.error();
  // The editor's own reader must refuse the same file, also naming it.
  auto rows = ov::filas_editor(p);
  ASSERT_FALSE(rows.ok());
  EXPECT_NE(rows.error().find(p.string()), std::string::npos) << rows.error();
  EXPECT_FALSE(st::agregar_entrada(0, 6, 0, entrada("/m/b.mp3")).ok());
  EXPECT_FALSE(st::eliminar_entrada(0, 6, 0, 0).ok());
  EXPECT_EQ(fs::file_size(p), beyond.size());
}

TEST_F(SlotFiles, RefusedEntriesAndFailedWritesAreReported) {
  // The bar separates fields and the line feed ends a line, so a path holding either would read
  // back as something else.
  EXPECT_FALSE(st::agregar_entrada(0, 2, 0, entrada("/m/a|b.mp3")).ok());
  EXPECT_FALSE(st::agregar_entrada(0, 2, 0, entrada("/m/a\nb.mp3")).ok());
  // The good entry comes first: one bad entry refuses the whole list, and no file is created for
  // the part that was valid.
  EXPECT_FALSE(st::escribir_entradas(0, 2, 0, {entrada("/m/ok.mp3"), entrada("/m/a\rb.mp3")}).ok());
  EXPECT_FALSE(fs::exists(slot(0, 2, 0)));

  // A path in another encoding (a Latin-1 file name from an old drive) would lock the tools out of the whole slot.
  const fs::path p = sembrar(0, 2, 5, "/m/a.mp3|1|20250310|20251231\n");
  EXPECT_FALSE(st::agregar_entrada(0, 2, 5, entrada("/m/ca\xF1\x61.mp3")).ok());
  EXPECT_FALSE(st::escribir_entradas(0, 2, 5, {entrada("/m/ca\xF1\x61.mp3")}).ok());
  EXPECT_EQ(read_file(p), "/m/a.mp3|1|20250310|20251231\n");

  // A regular file in place of the folder makes creating the slot's path fail, which must reach
  // the caller as an error.
  write_file(data() / "comerciales" / "3", "a file where the hour folder should be");
  const auto w = st::agregar_entrada(0, 3, 0, entrada("/m/a.mp3"));
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find("comerciales"), std::string::npos) << w.error();
}

TEST_F(SlotFiles, CleanupReportsASlotItCannotLookAt) {
  // A link that points to itself cannot be resolved, so looking at the slot fails with something
  // other than "not found". Cleanup still succeeds as a whole and lists the slot in errores.
  const fs::path bucle = slot(0, 3, 0);
  fs::create_directories(bucle.parent_path());
  fs::create_symlink(bucle.filename(), bucle);
  const auto r = st::limpiar_caducados(k10Mar);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->errores.size(), 1u);
  EXPECT_NE(r->errores[0].find(bucle.string()), std::string::npos) << r->errores[0];
  EXPECT_TRUE(fs::is_symlink(bucle));
}

TEST_F(SlotFiles, CleanupDropsWhatEndedBeforeTodayAndLeavesTheRestUntouched) {
  // The end date is inclusive: an entry ending on the 10th survives a cleanup run on the 10th,
  // while one ending on the 9th is dropped.
  const fs::path mixto = sembrar(0, 0, 0,
                                 "/m/ayer.mp3|1|20250101|20250309\n"
                                 "/m/hoy.mp3|1|20250101|20250310\n");
  const fs::path caducado = sembrar(1, 23, 55,
                                    "/m/a.mp3|1|20250101|20250301\n"
                                    "/m/b.mp3|1|20250101|20250309\n");
  // Nothing here has expired, and the open-dated line does not parse as an entry, so the file must
  // not even be rewritten.
  const fs::path vigente = sembrar(2, 12, 30,
                                   "\n/m/abierta.mp3|1|0|0\n"
                                   "/m/vigente.mp3|1|20250101|20251231\n");
  // The entry has long expired, but cleanup passes this file by: the slots it does handle here sit
  // at minutes that are multiples of five. The next file is skipped as well, since its name is not
  // a minute.
  const fs::path minuto7 = sembrar(0, 1, 7, "/m/viejo.mp3|1|20250101|20250101\n");
  const fs::path otro = write_file(data() / "comerciales" / "1" / "notas.com", "/m/viejo.mp3|1|20250101|20250101\n");
  const fs::path latin1 = sembrar(0, 5, 0, "/m/ca\xF1\x61.mp3|1|20250101|20250101\n");
  const Identidad vigente_antes = identidad(vigente);
  const Identidad minuto7_antes = identidad(minuto7);

  const auto r = st::limpiar_caducados(k10Mar);
  ASSERT_TRUE(r.ok()) << r.error();
  // One entry comes from mixto and two from caducado. The expired lines in the minute 7 file,
  // notas.com and the Latin-1 file do not count.
  EXPECT_EQ(r->eliminadas, 3u);
  EXPECT_EQ(read_file(mixto), "/m/hoy.mp3|1|20250101|20250310\n");
  ASSERT_TRUE(fs::exists(caducado));
  EXPECT_EQ(read_file(caducado), "");
  EXPECT_EQ(identidad(vigente), vigente_antes);
  EXPECT_EQ(identidad(minuto7), minuto7_antes);
  EXPECT_EQ(read_file(otro), "/m/viejo.mp3|1|20250101|20250101\n");
  ASSERT_EQ(r->errores.size(), 1u);  // the Latin-1 file is reported and left as it was
  EXPECT_EQ(read_file(latin1), "/m/ca\xF1\x61.mp3|1|20250101|20250101\n");
  EXPECT_EQ(st::leer_desde(mixto).front().fin, k10Mar);

  // A second pass finds nothing left to drop.
  const auto otra = st::limpiar_caducados(k10Mar);
  ASSERT_TRUE(otra.ok());
  // Only the count is checked, because the Latin-1 file is still in place and cannot be read this
  // time either.
  EXPECT_EQ(otra->eliminadas, 0u);
}

// The editors keep the bound the slot is read with: an add that makes the file exactly the bound is written and the
// slot still opens (even to delete what was just added); one byte more is refused by name and nothing is written.
TEST_F(SlotFiles, AnAddKeepsTheSizeBound) {
  // The size of a serialised entry includes its line feed, which the arithmetic below relies on.
  const std::string linea = serializar(entrada("/m/" + std::string(300, 'r') + ".mp3"));
  const std::string nueva = serializar(entrada("/m/nueva.mp3"));
  for (const std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    // The spare 40 bytes in the loop condition keep room for the comment line: at least 38 letters
    // remain after subtracting the new entry, the "#" and the line feed, so the unsigned length
    // cannot wrap.
    std::string texto;
    while (texto.size() + linea.size() + nueva.size() + 40 <= st::kMaxBytesArchivo) texto += linea;
    // A comment line makes up the rest, so the add lands exactly on the bound (plus `extra`).
    texto += "#" + std::string(st::kMaxBytesArchivo - texto.size() - nueva.size() - 2 + extra, 'c') + "\n";
    const fs::path p = sembrar(1, 9, 30, texto);
    const auto agregado = st::agregar_entrada(1, 9, 30, entrada("/m/nueva.mp3"));
    if (extra == 0) {
      ASSERT_TRUE(agregado.ok()) << agregado.error();
      EXPECT_EQ(fs::file_size(p), st::kMaxBytesArchivo);
      const auto entradas = st::leer_entradas(p);
      ASSERT_TRUE(entradas.ok()) << entradas.error();
      // The added entry is the last one, so removing it must give back the seeded text exactly,
      // comment line included.
      ASSERT_TRUE(st::eliminar_entrada(1, 9, 30, entradas->size() - 1).ok());
      EXPECT_EQ(read_file(p), texto);
    } else {
      ASSERT_FALSE(agregado.ok());
      EXPECT_NE(agregado.error().find(p.string()), std::string::npos) << agregado.error();
      EXPECT_EQ(read_file(p), texto);
    }
  }
}

// Hours 0 and 23 are the ends of the range, and the absence of 24 shows that the loop does not run
// one too far.
TEST_F(SlotFiles, CreatesTheHourFoldersOfTheThreeKinds) {
  ASSERT_TRUE(st::crear_directorios().ok());
  for (std::string_view tipo : st::kTipos) {
    EXPECT_TRUE(fs::is_directory(data() / std::string(tipo) / "0"));
    EXPECT_TRUE(fs::is_directory(data() / std::string(tipo) / "23"));
    EXPECT_FALSE(fs::exists(data() / std::string(tipo) / "24"));
  }
}

}  // namespace
