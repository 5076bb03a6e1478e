/*
 * Checks the two folder listings, subfolders and playable files, against real trees built in a
 * temporary home. Each test makes its entries first, odd ones included, then compares the whole
 * result in order, so an extra or misplaced entry fails too. A folder that cannot be read must
 * come back as an error, not as an empty list.
 */
#include "ovpautaje/arbol_carpetas.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace arbol = ov::arbol;

class ListarCarpeta : public ovtest::TempHomeTest {
 protected:
  fs::path dir(const std::string& rel) {
    fs::create_directories(home() / rel);
    return home() / rel;
  }
  void archivo(const std::string& rel) { write_file(home() / rel, "x"); }
};

TEST_F(ListarCarpeta, SubfoldersAreVisibleDirectoriesInByteOrderWithTheirExpander) {
  const fs::path raiz = dir("raiz");
  dir("raiz/beta/hoja");
  dir("raiz/Alfa");
  dir("raiz/solo-ocultas/.git");
  dir("raiz/vacia");
  dir("raiz/.oculta/dentro");
  dir("lejos/sub");
  archivo("raiz/archivo.mp3");
  fs::create_directory_symlink(home() / "lejos", raiz / "enlace");
  fs::create_directory_symlink(home() / "no-existe", raiz / "roto");
  dir(std::string("raiz/mal-\xff"));

  auto subs = arbol::listar_subcarpetas(raiz);
  ASSERT_TRUE(subs) << subs.error();
  std::vector<std::pair<std::string, bool>> vistos;
  for (const auto& s : *subs) {
    vistos.emplace_back(s.nombre, s.tiene_subcarpetas);
    EXPECT_EQ(s.ruta, (raiz / s.nombre).string());
  }
  // Links to folders are followed, broken ones dropped. Hidden folders and names that are not
  // valid UTF-8 are left out, yet a hidden subfolder still gives its parent an expander, as in
  // solo-ocultas.
  const std::vector<std::pair<std::string, bool>> esperados = {
      {"Alfa", false}, {"beta", true}, {"enlace", true}, {"solo-ocultas", true}, {"vacia", false}};
  EXPECT_EQ(vistos, esperados);

  EXPECT_FALSE(arbol::listar_subcarpetas(home() / "no-existe"));
  EXPECT_FALSE(arbol::tiene_subcarpetas(home() / "no-existe"));
}

TEST_F(ListarCarpeta, FilesArePlayableRegularFilesInByteOrder) {
  const fs::path raiz = dir("m");
  for (const char* n : {"b.mp3", "A.MP3", "lista.Ondivo", "c.flac", "d.wav", "e.ogg", "f.aac", "g.m4a", "notes.txt",
                        "README", ".mp3", ".oculto.mp3", "punto.", "doble.mp3.bak"}) {
    archivo(std::string("m/") + n);
  }
  archivo(std::string("m/raro-\xff.mp3"));
  archivo(std::string("m/ext.\xffmp3"));
  dir("m/carpeta.mp3");
  // A pipe and a folder with a playable extension must be left out: only regular files count,
  // reached directly or through a link.
  ASSERT_EQ(::mkfifo((raiz / "x.mp3").c_str(), 0600), 0);
  fs::create_symlink(raiz / "b.mp3", raiz / "enlace.mp3");
  fs::create_symlink(raiz / "nada.mp3", raiz / "roto.mp3");

  auto archivos = arbol::listar_archivos(raiz);
  ASSERT_TRUE(archivos) << archivos.error();
  std::vector<std::string> nombres;
  for (const auto& a : *archivos) {
    nombres.push_back(a.nombre + (a.nombre_valido ? "" : "!"));
    EXPECT_EQ(fs::path(a.ruta).parent_path(), raiz);
  }
  // The invalid name is shown as "?" but sorted by its real bytes, so it comes last, after
  // "lista"; its path keeps those bytes so the file can still be opened.
  const std::vector<std::string> esperados = {".oculto.mp3", "A.MP3", "b.mp3", "c.flac",       "d.wav", "e.ogg",
                                              "enlace.mp3",  "f.aac", "g.m4a", "lista.Ondivo", "?!"};
  EXPECT_EQ(nombres, esperados);
  EXPECT_EQ(archivos->back().ruta, (raiz / "raro-\xff.mp3").string());

  // A caller's own list of extensions replaces the default one.
  const std::string_view solo_wav[] = {"wav"};
  auto wav = arbol::listar_archivos(raiz, solo_wav);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 1u);
  EXPECT_EQ(wav->front().nombre, "d.wav");

  EXPECT_FALSE(arbol::listar_archivos(home() / "no-existe"));
}

}  // namespace
