// The server's queue append on a full disk: the client gets an error and the queue file is left byte for byte as it
// was, with no fragment of the entry that would read as a bogus queue line.

#include <gtest/gtest.h>

#include "estudio/servidor/archivos.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class ColaDiscoLleno : public ovtest::TempHomeTest {};

TEST_F(ColaDiscoLleno, AnAppendThatDoesNotFitLeavesThePlaylistByteIdentical) {
  // One queue ending with its line feed, one without (the append then adds the missing one first).
  const std::string colas[] = {"/m/a.mp3\t03:00\n/m/b.mp3\t04:00\n", "/m/a.mp3\t03:00\n/m/b.mp3\t04:00"};
  for (const std::string& cola : colas) {
    const fs::path archivo = write_file(data() / "tmp" / "playlist4", cola);
    {
      ovtest::FileSizeLimit lleno(cola.size() + 12);
      const auto s = servidor::agregar_al_playlist(data(), "/musica/un tema bastante largo.mp3", "3:25");
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.error().find("playlist4"), std::string::npos) << s.error();
    }
    EXPECT_EQ(read_file(archivo), cola);
    ASSERT_TRUE(servidor::agregar_al_playlist(data(), "/m/c.mp3", "1:00").ok());
    EXPECT_EQ(read_file(archivo), cola + (cola.back() == '\n' ? "" : "\n") + "/m/c.mp3\t1:00\n");
  }
}

}  // namespace
