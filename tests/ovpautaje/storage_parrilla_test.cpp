/*
 * Exercises the on-disk grid of item lists and sweeper folders, stored per day (1 to 7) and hour
 * (0 to 23). Tests plant state through the store's writers, or as raw bytes where the writers
 * would refuse it, then check both the readers' results and the files. A copy first stages its
 * files under tmp and, once decided, moves them in. One cut short may stay half done until
 * terminar_copia_interrumpida runs, so the kill tests call it after the child process has died.
 */
#include "ovpautaje/storage_parrilla.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace sp = ov::storage_parrilla;
using Items = std::vector<std::string>;

// Builds the expected paths by hand instead of asking the store for them, so a change in folder
// layout or file names makes the tests fail.
class GridFiles : public ovtest::TempHomeTest {
 protected:
  // The name spans the hour: h = 23 gives "23-24.mus", with no wrap to 0 and no zero padding.
  fs::path mus(int d, int h) const {
    return data() / "parrilla" / std::to_string(d) / (std::to_string(h) + "-" + std::to_string(h + 1) + ".mus");
  }
  fs::path pisador(int d, int h) const {
    return data() / "parrilla" / std::to_string(d) / (std::to_string(h) + "-" + std::to_string(h + 1) + ".pisador");
  }
  // A failed read is recorded as a test failure and comes back as an empty list, so a result
  // holding an error is not dereferenced.
  Items items(std::uint8_t d, std::uint8_t h) const {
    auto r = sp::leer_items(d, h);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Items{};
  }
};

TEST_F(GridFiles, FileNamesOfDayAndHour) {
  EXPECT_EQ(*sp::ruta_archivo(7, 23), data() / "parrilla" / "7" / "23-24.mus");
  EXPECT_EQ(*sp::ruta_archivo(1, 0), data() / "parrilla" / "1" / "0-1.mus");
  EXPECT_EQ(*sp::ruta_pisador(3, 9), data() / "parrilla" / "3" / "9-10.pisador");
  // Each pair lies one step outside a limit: days 0 and 8 around 1 to 7, and hour 24 past 23.
  for (auto [d, h] : {std::pair{0, 0}, {8, 0}, {1, 24}}) {
    SCOPED_TRACE(std::to_string(d) + "/" + std::to_string(h));
    EXPECT_FALSE(sp::ruta_archivo(static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(h)).ok());
    EXPECT_FALSE(sp::escribir_items(static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(h), {"a"}).ok());
  }
}

TEST_F(GridFiles, WritesOneItemPerLineAndReadsItBack) {
  struct Caso {
    Items escritos;
    const char* bytes;
  };
  // The empty list is stored as a lone line feed, which reads back as empty because blank lines
  // are skipped. Repeated items keep their place and count, so the list must not be treated as a
  // set.
  const Caso casos[] = {
      {{"a", "b"}, "a\nb\n"},
      {{}, "\n"},
      {{"/m/a.mp3", "/m/a.mp3", "Hora", "/m/jingles/*"}, "/m/a.mp3\n/m/a.mp3\nHora\n/m/jingles/*\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.bytes);
    // The rounds share one hour, so the shorter second case also shows that a write replaces the
    // old content instead of appending to it.
    ASSERT_TRUE(sp::escribir_items(7, 23, c.escritos).ok());
    EXPECT_EQ(read_file(mus(7, 23)), c.bytes);
    EXPECT_EQ(items(7, 23), c.escritos);
  }
}

TEST_F(GridFiles, ReadsTrimmedNonBlankLines) {
  // The input mixes CR LF ends, an empty line, a line of spaces, a leading tab and a last line
  // with no line feed. C2 A0 is the UTF-8 form of the no-break space, which trimming must strip
  // like an ordinary space.
  write_file(mus(2, 5), "  /m/a.mp3 \r\n\r\n   \n\t/m/b.mp3\r\n\xC2\xA0/m/c.mp3");
  EXPECT_EQ(items(2, 5), (Items{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
  // Hour 6 has no file, which counts as an empty list and not as a failed read.
  EXPECT_EQ(items(2, 6), Items{});
}

TEST_F(GridFiles, RefusesItemsThatWouldBreakTheListAndUnreadableFiles) {
  // A line feed inside an item would read back as two items. Byte F1 opens a four-byte UTF-8
  // sequence that an 'a' cannot continue, so the last text is not valid UTF-8. That 'a' is spelled
  // as an escape because a plain one would be taken as another hex digit of F1.
  for (const char* malo : {"/m/a\nb.mp3", "/m/a\rb.mp3", "/m/a.mp3\t3:00", "/m/ca\xF1\x61.mp3"}) {
    SCOPED_TRACE(malo);
    // The valid item comes first, so a writer that stored lines as it checked them would leave a
    // file behind.
    EXPECT_FALSE(sp::escribir_items(4, 4, {"/m/ok.mp3", malo}).ok());
    EXPECT_FALSE(fs::exists(mus(4, 4)));
  }
  write_file(mus(4, 5), "/m/ca\xF1\x61.mp3\n");
  EXPECT_FALSE(sp::leer_items(4, 5).ok());
}

// A grid file we cannot read may be someone's hour: no write, no removal, and an error, never success.
// A grid file far beyond an hour of items is refused, naming it, after reading no more than the bound; saving
// the hour never writes over it.
TEST_F(GridFiles, AFileBeyondTheBoundIsRefusedByName) {
  const std::string item = "/home/radio/Música/Artista con nombre largo/Álbum/01 - Canción.mp3\n";
  // The loop stops at the first size above the bound, so the text exceeds it by at most one item.
  std::string text;
  while (text.size() <= sp::kMaxBytesArchivo) text += item;
  for (const bool sweeper : {false, true}) {
    const fs::path target = sweeper ? pisador(3, 9) : mus(3, 9);
    SCOPED_TRACE(target.filename().string());
    write_file(target, text);
    const std::string error = sweeper ? sp::leer_pisador_dir(3, 9).error() : sp::leer_items(3, 9).error();
    // The whole path is expected, since a name such as 9-10.mus is the same in every day's folder.
    EXPECT_NE(error.find(target.string()), std::string::npos) << error;
    EXPECT_FALSE(sweeper ? sp::escribir_pisador_dir(3, 9, "/m/p").ok() : sp::escribir_items(3, 9, {"/m/a.mp3"}).ok());
    EXPECT_EQ(fs::file_size(target), text.size());
    fs::remove(target);
  }
}

TEST_F(GridFiles, WritesNeverReplaceAFileTheyCouldNotRead) {
  enum class Kind { NotUtf8, Fifo, LinkLoop };
  for (const Kind kind : {Kind::NotUtf8, Kind::Fifo, Kind::LinkLoop}) {
    for (const bool sweeper : {false, true}) {
      const fs::path target = sweeper ? pisador(2, 7) : mus(2, 7);
      SCOPED_TRACE(target.filename().string() + " kind " + std::to_string(static_cast<int>(kind)));
      fs::create_directories(target.parent_path());
      fs::remove(target);
      switch (kind) {
        case Kind::NotUtf8:
          write_file(target, "/m/ca\xF1\x61.mp3\n");
          break;
        case Kind::Fifo:
          // Opening a FIFO for reading normally waits for a writer, so a store that opened the
          // target without checking its type could hang here instead of failing.
          ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
          break;
        case Kind::LinkLoop:
          // The link holds its own bare file name, which resolves in the same folder back to the
          // link itself.
          fs::create_symlink(target.filename(), target);
          break;
      }
      // symlink_status looks at the entry itself; status would follow the link and fail on the
      // loop.
      const auto before = fs::symlink_status(target).type();
      if (sweeper) {
        EXPECT_FALSE(sp::escribir_pisador_dir(2, 7, "/pis/nuevo").ok());
        EXPECT_FALSE(sp::escribir_pisador_dir(2, 7, "  ").ok());  // the blank form removes the file
      } else {
        EXPECT_FALSE(sp::escribir_items(2, 7, {"/m/nuevo.mp3"}).ok());
        // An empty list is still a write, of a lone line feed, so it must be refused too.
        EXPECT_FALSE(sp::escribir_items(2, 7, {}).ok());
      }
      EXPECT_EQ(fs::symlink_status(target).type(), before);
      // The type check would miss one regular file replaced by another, so the bytes are compared
      // as well.
      if (kind == Kind::NotUtf8) {
        EXPECT_EQ(read_file(target), "/m/ca\xF1\x61.mp3\n");
      }
      fs::remove(target);
    }
  }
}

TEST_F(GridFiles, SweeperFolderIsStoredTrimmedAndABlankOneRemovesTheFile) {
  ASSERT_TRUE(sp::escribir_pisador_dir(6, 14, " /x ").ok());
  // Unlike a list, the sweeper file holds the bare folder with no line feed after it.
  EXPECT_EQ(read_file(pisador(6, 14)), "/x");
  EXPECT_EQ(*sp::leer_pisador_dir(6, 14), "/x");

  ASSERT_TRUE(sp::escribir_pisador_dir(6, 14, " \t\n").ok());
  EXPECT_FALSE(fs::exists(pisador(6, 14)));
  // A missing sweeper file reads as success with an empty string, which keeps "no sweeper" apart
  // from "cannot read it".
  EXPECT_EQ(*sp::leer_pisador_dir(6, 14), "");
  EXPECT_TRUE(sp::escribir_pisador_dir(6, 14, "").ok());  // nothing to remove is not an error

  // Trimming takes line breaks off the ends only, so one in the middle is refused. The file was
  // removed above, so its absence at the end shows that neither refused value was stored.
  EXPECT_FALSE(sp::escribir_pisador_dir(6, 14, "/x\n/y").ok());
  EXPECT_FALSE(sp::escribir_pisador_dir(6, 14, "/pis/ca\xF1\x61").ok());
  EXPECT_FALSE(fs::exists(pisador(6, 14)));
}

TEST_F(GridFiles, CopyingAnHourReplacesListAndSweeper) {
  ASSERT_TRUE(sp::escribir_items(1, 8, {"/m/a.mp3", "/m/b.mp3"}).ok());
  ASSERT_TRUE(sp::escribir_pisador_dir(1, 8, "/pis/manana").ok());
  ASSERT_TRUE(sp::escribir_items(5, 20, {"/m/viejo.mp3"}).ok());

  ASSERT_TRUE(sp::copiar_hora(1, 8, 5, 20).ok());
  EXPECT_EQ(items(5, 20), (Items{"/m/a.mp3", "/m/b.mp3"}));
  EXPECT_EQ(read_file(pisador(5, 20)), "/pis/manana");

  // An hour with neither file empties the target's list and removes its sweeper.
  ASSERT_TRUE(sp::copiar_hora(1, 9, 5, 20).ok());
  EXPECT_EQ(read_file(mus(5, 20)), "\n");
  EXPECT_FALSE(fs::exists(pisador(5, 20)));
}

TEST_F(GridFiles, AnUnreadableSourceLeavesTheTargetAsItWas) {
  // Planted as raw bytes, because escribir_items refuses text that is not UTF-8.
  write_file(mus(1, 8), "/m/ca\xF1\x61.mp3\n");
  ASSERT_TRUE(sp::escribir_items(5, 20, {"/m/valioso.mp3"}).ok());
  EXPECT_FALSE(sp::copiar_hora(1, 8, 5, 20).ok());
  EXPECT_EQ(items(5, 20), Items{"/m/valioso.mp3"});
}

TEST_F(GridFiles, CopyingADayCopiesAllTwentyFourHours) {
  ASSERT_TRUE(sp::escribir_items(1, 0, {"/m/medianoche.mp3"}).ok());
  ASSERT_TRUE(sp::escribir_items(1, 23, {"/m/cierre.mp3"}).ok());
  ASSERT_TRUE(sp::escribir_pisador_dir(1, 23, "/pis/noche").ok());
  // Fills the whole target day so that hours the source lacks have something to lose: day 1 has no
  // files for hour 12, so that hour must end with an empty list and no sweeper.
  for (std::uint8_t h = 0; h < 24; ++h) ASSERT_TRUE(sp::escribir_items(3, h, {"/m/otro.mp3"}).ok());
  ASSERT_TRUE(sp::escribir_pisador_dir(3, 12, "/pis/otro").ok());

  ASSERT_TRUE(sp::copiar_dia(1, 3).ok());
  EXPECT_EQ(items(3, 0), Items{"/m/medianoche.mp3"});
  EXPECT_EQ(items(3, 23), Items{"/m/cierre.mp3"});
  EXPECT_EQ(read_file(pisador(3, 23)), "/pis/noche");
  EXPECT_EQ(items(3, 12), Items{});
  EXPECT_FALSE(fs::exists(pisador(3, 12)));
}

// Writers keep the bound the files are read with: a list of exactly the bound is written (and reads back), one byte
// more is refused with the file's name before anything is written.
TEST_F(GridFiles, WritesKeepTheSizeBound) {
  ASSERT_TRUE(sp::escribir_items(4, 10, {"/m/antes.mp3"}).ok());
  const std::string base(200, 'x');
  for (const std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    Items lista;
    std::size_t bytes = 0;
    // An item takes 202 bytes: the slash, 200 letters and the line feed. The loop stops once 404
    // bytes or fewer remain, which still leaves at least 203, so the unsigned subtraction that
    // sizes the last item cannot wrap.
    while (bytes + 2 * (base.size() + 2) < sp::kMaxBytesArchivo) {
      lista.push_back("/" + base);
      bytes += base.size() + 2;
    }
    // The last item makes the file exactly the bound (plus `extra`).
    lista.push_back("/" + std::string(sp::kMaxBytesArchivo - bytes - 2 + extra, 'y'));
    const auto escrito = sp::escribir_items(4, 10, lista);
    if (extra == 0) {
      ASSERT_TRUE(escrito.ok()) << escrito.error();
      EXPECT_EQ(fs::file_size(mus(4, 10)), sp::kMaxBytesArchivo);
      EXPECT_EQ(items(4, 10).size(), lista.size());
      // Puts the short list back so that the next round can show that the refused write left it
      // alone.
      ASSERT_TRUE(sp::escribir_items(4, 10, {"/m/antes.mp3"}).ok());
    } else {
      ASSERT_FALSE(escrito.ok());
      EXPECT_NE(escrito.error().find(mus(4, 10).string()), std::string::npos) << escrito.error();
      EXPECT_EQ(read_file(mus(4, 10)), "/m/antes.mp3\n");
    }
  }
}

// One hour that cannot be copied leaves the whole target day as it was.
TEST_F(GridFiles, ADayCopyIsAllOrNothing) {
  for (std::uint8_t h = 0; h < 24; ++h) {
    ASSERT_TRUE(sp::escribir_items(1, h, {"/m/nuevo" + std::to_string(h) + ".mp3"}).ok());
    ASSERT_TRUE(sp::escribir_items(3, h, {"/m/viejo" + std::to_string(h) + ".mp3"}).ok());
  }
  // Hour 17 comes late in the day: a copy that moved hours in as it read them would already have
  // replaced hours 0 to 16.
  write_file(mus(1, 17), "/m/ca\xF1\x61.mp3\n");
  const auto copiado = sp::copiar_dia(1, 3);
  ASSERT_FALSE(copiado.ok());
  EXPECT_NE(copiado.error().find("17-18"), std::string::npos) << copiado.error();
  for (std::uint8_t h = 0; h < 24; ++h) EXPECT_EQ(items(3, h), Items{"/m/viejo" + std::to_string(h) + ".mp3"});
  EXPECT_FALSE(fs::exists(data() / "tmp" / "copia-parrilla"));
}

// A copy killed part way: at that moment every target hour is its old or its new list, and at the next start the
// copy is undone (killed while staging) or finished (killed while moving the files in).
TEST_F(GridFiles, AKilledDayCopyIsUndoneOrFinishedAtTheNextStart) {
  struct Caso {
    bool decidida;  // killed after the copy was decided
    int paso;       // at this step of that phase
  };
  // Steps count from 1 within their phase: {false, 5} dies after the fifth staging step, {true, 1}
  // after the first step past the decision. A number beyond the steps a day copy makes would fail
  // the exit code check below.
  const Caso casos[] = {{false, 5}, {false, 24}, {true, 1}, {true, 2}, {true, 27}, {true, 49}};
  auto viejo = [](int h) { return "/m/viejo" + std::to_string(h) + ".mp3\n"; };
  auto nuevo = [](int h) { return "/m/nuevo" + std::to_string(h) + ".mp3\n"; };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.decidida) + " " + std::to_string(c.paso));
    for (std::uint8_t h = 0; h < 24; ++h) {
      ASSERT_TRUE(sp::escribir_items(1, h, {"/m/nuevo" + std::to_string(h) + ".mp3"}).ok());
      ASSERT_TRUE(sp::escribir_items(3, h, {"/m/viejo" + std::to_string(h) + ".mp3"}).ok());
      // Odd source hours have a sweeper and even ones have none, while the target has one in each
      // hour. The copy must therefore replace in odd hours and delete in even ones.
      ASSERT_TRUE(sp::escribir_pisador_dir(1, h, h % 2 ? "/pis/nuevo" : "").ok());
      ASSERT_TRUE(sp::escribir_pisador_dir(3, h, "/pis/viejo").ok());
    }
    // The kill needs its own process: _exit runs no destructors and no atexit handlers, so the
    // copy cannot tidy up after itself and the child does not tear down the folder it shares with
    // the parent.
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
      // The hook captures nothing, so its settings live in statics. They are set after the fork,
      // which leaves the parent's hook and counters unchanged.
      static bool fase;
      static int paso;
      fase = c.decidida;
      paso = c.paso;
      sp::detail::tras_paso_de_copia = [](bool decidida) {
        // Calls from the other phase short-circuit and are not counted. With {true, 2} the staging
        // steps pass, the first decided step lowers paso to 1, and the second lowers it to 0 and
        // ends the child with code 9.
        if (decidida == fase && --paso == 0) ::_exit(9);
      };
      (void)sp::copiar_dia(1, 3);
      ::_exit(0);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado));
    // Code 0 would mean that the copy ended without reaching the requested step, so nothing was
    // interrupted.
    ASSERT_EQ(WEXITSTATUS(estado), 9);
    // Before recovery a mix of old and new hours is allowed, but not a missing or partly written
    // list.
    for (int h = 0; h < 24; ++h) {
      const std::string ahora = read_file(mus(3, h));
      EXPECT_TRUE(ahora == viejo(h) || ahora == nuevo(h)) << h << ": " << ahora;
    }
    ASSERT_TRUE(sp::terminar_copia_interrumpida().ok());
    for (int h = 0; h < 24; ++h) {
      EXPECT_EQ(read_file(mus(3, h)), c.decidida ? nuevo(h) : viejo(h)) << h;
      // For an even hour, finishing the copy includes deleting the target's old sweeper.
      if (c.decidida && h % 2 == 0) {
        EXPECT_FALSE(fs::exists(pisador(3, h))) << h;
      } else {
        EXPECT_EQ(read_file(pisador(3, h)), c.decidida ? "/pis/nuevo" : "/pis/viejo") << h;
      }
    }
    EXPECT_FALSE(fs::exists(data() / "tmp" / "copia-parrilla"));
    EXPECT_FALSE(fs::exists(data() / "tmp" / "copia-parrilla.dia"));
  }
}

// The hour's list and sweeper go together: a sweeper that cannot be replaced leaves the list as it was too.
TEST_F(GridFiles, AnHourCopyIsAllOrNothing) {
  ASSERT_TRUE(sp::escribir_items(1, 8, {"/m/nuevo.mp3"}).ok());
  ASSERT_TRUE(sp::escribir_pisador_dir(1, 8, "/pis/nuevo").ok());
  ASSERT_TRUE(sp::escribir_items(5, 20, {"/m/viejo.mp3"}).ok());
  // This sweeper cannot be read as UTF-8 and so cannot be replaced, although the list beside it
  // could be.
  write_file(pisador(5, 20), "/pis/vie\xF1o");
  const auto copiado = sp::copiar_hora(1, 8, 5, 20);
  ASSERT_FALSE(copiado.ok());
  EXPECT_NE(copiado.error().find(pisador(5, 20).string()), std::string::npos) << copiado.error();
  EXPECT_EQ(read_file(mus(5, 20)), "/m/viejo.mp3\n");
  EXPECT_EQ(read_file(pisador(5, 20)), "/pis/vie\xF1o");
  EXPECT_FALSE(fs::exists(data() / "tmp" / "copia-parrilla"));
}

// An hour copy killed part way: the target hour's list is old or new, and the next start leaves list and sweeper
// both old (killed while staging) or both new (killed once decided).
TEST_F(GridFiles, AKilledHourCopyIsUndoneOrFinishedAtTheNextStart) {
  struct Caso {
    bool decidida;
    int paso;
  };
  for (const Caso& c : {Caso{false, 1}, Caso{true, 1}, Caso{true, 2}}) {
    SCOPED_TRACE(std::to_string(c.decidida) + " " + std::to_string(c.paso));
    ASSERT_TRUE(sp::escribir_items(1, 8, {"/m/nuevo.mp3"}).ok());
    ASSERT_TRUE(sp::escribir_pisador_dir(1, 8, "/pis/nuevo").ok());
    ASSERT_TRUE(sp::escribir_items(5, 20, {"/m/viejo.mp3"}).ok());
    ASSERT_TRUE(sp::escribir_pisador_dir(5, 20, "/pis/viejo").ok());
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
      static bool fase;
      static int paso;
      fase = c.decidida;
      paso = c.paso;
      sp::detail::tras_paso_de_copia = [](bool decidida) {
        if (decidida == fase && --paso == 0) ::_exit(9);
      };
      (void)sp::copiar_hora(1, 8, 5, 20);
      ::_exit(0);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado));
    ASSERT_EQ(WEXITSTATUS(estado), 9);
    // List and sweeper may differ in age at this point, so only the list is checked; the pair has
    // to agree after recovery.
    const std::string ahora = read_file(mus(5, 20));
    EXPECT_TRUE(ahora == "/m/viejo.mp3\n" || ahora == "/m/nuevo.mp3\n") << ahora;
    ASSERT_TRUE(sp::terminar_copia_interrumpida().ok());
    EXPECT_EQ(read_file(mus(5, 20)), c.decidida ? "/m/nuevo.mp3\n" : "/m/viejo.mp3\n");
    EXPECT_EQ(read_file(pisador(5, 20)), c.decidida ? "/pis/nuevo" : "/pis/viejo");
    // Only the target hour is touched.
    EXPECT_FALSE(fs::exists(mus(5, 19)));
    EXPECT_FALSE(fs::exists(data() / "tmp" / "copia-parrilla.dia"));
  }
}

TEST_F(GridFiles, CreatesTheSevenDayFolders) {
  ASSERT_TRUE(sp::crear_directorios().ok());
  for (int d = 1; d <= 7; ++d) EXPECT_TRUE(fs::is_directory(data() / "parrilla" / std::to_string(d)));
  EXPECT_FALSE(fs::exists(data() / "parrilla" / "0"));
}

}  // namespace
