#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "estudio/servidor/listado.hpp"
#include "servidor_sustitutos.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using servidor::buscar_audio;
using servidor::EntradaDir;
using servidor::es_archivo_audio;
using servidor::listar_directorio;
using servidor::ResultadoBusqueda;

// The table fits one rule: take the text after the last dot of the whole string, or the whole
// string if it has no dot. So "mp3" alone counts, "/music/mp3" does not, and "/m/a.mp3/notas"
// fails because its ending would be "mp3/notas".
TEST(EsArchivoAudio, TheTenExtensionsAnyCaseNothingElse) {
  const std::vector<std::pair<std::string, bool>> casos = {
      {"Song.MP3", true},        {"a.Flac", true},    {"mp3", true},
      {"x.opus", true},          {"x.aiff", true},    {"x.wav", true},
      {"x.ogg", true},           {"x.aac", true},     {"x.m4a", true},
      {"x.wma", true},           {"x.mp2", true},     {"/m/dir.x/b.WAV", true},
      {"song.mp3.bak", false},   {"song.aif", false}, {"x.oga", false},
      {"x.m4b", false},          {"x.wave", false},   {"ends.", false},
      {"/m/a.mp3/notas", false}, {"", false},         {"/music/mp3", false},
      {"x.mp3 ", false},
  };
  for (const auto& [nombre, esperado] : casos) EXPECT_EQ(es_archivo_audio(nombre), esperado) << nombre;
}

class Listado : public ovtest::TempHomeTest {
 protected:
  fs::path toca(const fs::path& ruta) { return write_file(ruta, ""); }
  // For listings only: std::get throws if the message is an error, so tests that might get one
  // check the type first.
  static std::vector<std::string> nombres(const servidor::MsgServidor& m) {
    std::vector<std::string> out;
    for (const auto& e : std::get<servidor::srv::DirectorioListado>(m).entradas) out.push_back(e.nombre);
    return out;
  }
};

TEST_F(Listado, FoldersFirstThenAudioByLowerCasedNameHiddenAndOtherFilesLeftOut) {
  const fs::path m = home() / "m";
  for (const char* f : {"Zeta.mp3", "alfa.mp3", "Beta.mp3", "notes.txt", "song.aif", "sub/a.txt", ".hid/h.mp3"}) {
    toca(m / f);
  }
  fs::create_directories(m / "sub" / ".x");
  // This link is missing from the expected entries: a link is not followed, and its own name has
  // no audio extension.
  fs::create_directory_symlink(m / "sub", m / "link-to-sub");

  const auto r = listar_directorio(m.string());
  ASSERT_TRUE(std::holds_alternative<servidor::srv::DirectorioListado>(r)) << servidor::codificar(r);
  const auto& l = std::get<servidor::srv::DirectorioListado>(r);
  EXPECT_EQ(l.ruta, m.string());
  const std::vector<EntradaDir> esperado = {
      {"sub", (m / "sub").string(), true, false, true},
      {"alfa.mp3", (m / "alfa.mp3").string(), false, true, false},
      {"Beta.mp3", (m / "Beta.mp3").string(), false, true, false},
      {"Zeta.mp3", (m / "Zeta.mp3").string(), false, true, false},
  };
  // The order ignores case, alfa before Beta, but the names are returned as they are on disk.
  EXPECT_EQ(l.entradas, esperado);

  // Holding only a hidden folder and a text file: it has children, and lists as empty.
  const auto sub = listar_directorio((m / "sub").string() + "/");
  // The path with a slash at its end is accepted as well.
  EXPECT_EQ(nombres(sub), std::vector<std::string>{});
}

TEST_F(Listado, BrokenNamesLinksAndEmptyFolders) {
  const fs::path m = home() / "m";
  // The byte E9 is "é" in Latin-1 and not valid UTF-8 here, so it must be replaced before it can
  // go into a message.
  toca(m / "caf\xe9.mp3");
  toca(m / "dir" / "x.txt");
  fs::create_directories(m / "vacia");
  fs::create_directory_symlink(m / "dir", m / "enlace.mp3");  // a link is listed by its own name only

  const auto r = listar_directorio(m.string());
  ASSERT_TRUE(std::holds_alternative<servidor::srv::DirectorioListado>(r)) << servidor::codificar(r);
  const auto& e = std::get<servidor::srv::DirectorioListado>(r).entradas;
  ASSERT_EQ(e.size(), 4U) << servidor::codificar(r);
  EXPECT_EQ(e[0].nombre, "dir");
  EXPECT_TRUE(e[0].tiene_hijos);
  EXPECT_EQ(e[1].nombre, "vacia");
  EXPECT_FALSE(e[1].tiene_hijos);
  EXPECT_EQ(e[2].nombre, "caf\uFFFD.mp3");
  // The path carries the replacement character too, so it differs from the bytes on disk.
  EXPECT_EQ(e[2].ruta, (m / "caf\uFFFD.mp3").string());
  EXPECT_EQ(e[3].nombre, "enlace.mp3");
  EXPECT_TRUE(e[3].es_audio);
  // The link points to a folder, yet its name makes it an audio entry and not a folder.
  EXPECT_FALSE(e[3].es_dir);
}

TEST_F(Listado, RefusalsQuoteThePathAsSent) {
  const fs::path archivo = toca(home() / "a.mp3");
  // The length is given because a plain C string would end at the NUL and leave just "/tmp".
  const std::string nul("/tmp\0x", 6);
  // Two refusals: a well-formed absolute path that is no folder, and a path refused for its form,
  // being relative, empty or holding a line feed, carriage return or NUL.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {archivo.string(), "No es un directorio: " + archivo.string()},
      {(home() / "falta").string(), "No es un directorio: " + (home() / "falta").string()},
      {"rel/x", "ruta no válida: rel/x"},
      {"", "ruta no válida: "},
      {"/tmp\nx", "ruta no válida: /tmp\nx"},
      {"/tmp\rx", "ruta no válida: /tmp\rx"},
      {nul, "ruta no válida: " + nul},
  };
  for (const auto& [ruta, mensaje] : casos) {
    EXPECT_EQ(listar_directorio(ruta), servidor::MsgServidor{servidor::srv::Error{mensaje}}) << ruta;
  }
  const fs::path cerrada = home() / "cerrada";
  fs::create_directories(cerrada);
  const servidor::MsgServidor no_se_pudo{servidor::srv::Error{"No se pudo leer: " + cerrada.string()}};
  if (::geteuid() != 0) {  // root reads any folder
    fs::permissions(cerrada, fs::perms::none);
    EXPECT_EQ(listar_directorio(cerrada.string()), no_se_pudo);
    // Given back at once, so that the next check fails for want of descriptors and not of
    // permission.
    fs::permissions(cerrada, fs::perms::owner_all);
  }
  // A folder that cannot be opened, for root too: the server has run out of descriptors.
  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
  // dup returns the lowest free number, so every descriptor below it is in use. If it is 5, a
  // limit of 5 leaves 0 to 4 working and makes the next open fail.
  const int libre = ::dup(0);
  ASSERT_GE(libre, 0);
  ::close(libre);
  rlimit agotado = antes;
  agotado.rlim_cur = static_cast<rlim_t>(libre);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &agotado), 0);
  // The result is kept and the limit restored before comparing, so that reporting a failure does
  // not itself run short of descriptors.
  const servidor::MsgServidor sin_descriptores = listar_directorio(cerrada.string());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &antes), 0);
  EXPECT_EQ(sin_descriptores, no_se_pudo);
}

class Busqueda : public ovtest::TempHomeTest {
 protected:
  fs::path indice() const { return data() / "locatedb"; }
  // Also checks on the way that a search leaves the duration empty.
  static std::vector<std::string> rutas(const std::vector<ResultadoBusqueda>& r) {
    std::vector<std::string> out;
    for (const auto& x : r) {
      EXPECT_EQ(x.duracion, "");
      out.push_back(x.ruta);
    }
    return out;
  }
};

TEST_F(Busqueda, IndexLinesFilteredByQueryAudioAndFolderThenSortedByName) {
  ovtest::Sustitutos s(home() / "bin");
  const fs::path args = home() / "args";
  // Prints the same lines whatever the query, so all the filtering seen below is the search's own.
  // It also writes noise to standard error and exits with 1, and its output must still be used.
  s.programa("locate", "printf '%s\\n' \"$@\" > '" + args.string() +
                           "'\n"
                           "printf '/music/b.mp3\\n/music2/c.mp3\\n/music/notas.txt\\n/music/Sub/\\303\\201rbol.MP3\\n"
                           "/music/x.mp3\\r\\n/music/Bajo/a.wav\\n/musica.mp3\\n/music/m\\351.mp3\\n'\n"
                           "echo ruido >&2; exit 1");
  write_file(indice(), "");

  struct Caso {
    std::string consulta;
    std::optional<std::string> ruta;
    std::vector<std::string> esperado;
  };
  // The folder is matched as a whole component: "/music" takes in neither /music2/c.mp3 nor
  // /musica.mp3, and a slash at its end changes nothing. Sorting goes by file name and not by
  // path, so Bajo/a.wav comes before b.mp3.
  const std::vector<Caso> casos = {
      // Capital letters sort first; the "\r" of a line end is dropped; a Latin-1 byte becomes U+FFFD.
      {"",
       "/music",
       {"/music/Bajo/a.wav", "/music/b.mp3", "/music/m\uFFFD.mp3", "/music/x.mp3", "/music/Sub/\u00c1rbol.MP3"}},
      {"",
       "/music/",
       {"/music/Bajo/a.wav", "/music/b.mp3", "/music/m\uFFFD.mp3", "/music/x.mp3", "/music/Sub/\u00c1rbol.MP3"}},
      {"",
       std::nullopt,
       {"/music/Bajo/a.wav", "/music/b.mp3", "/music2/c.mp3", "/musica.mp3", "/music/m\uFFFD.mp3", "/music/x.mp3",
        "/music/Sub/\u00c1rbol.MP3"}},
      {"ÁRBOL", std::nullopt, {"/music/Sub/\u00c1rbol.MP3"}},  // full Unicode lower-casing
      {"bajo", std::nullopt, {"/music/Bajo/a.wav"}},           // the whole path is tested
      {"music2", "/music", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.consulta + " | " + c.ruta.value_or("<none>"));
    EXPECT_EQ(rutas(buscar_audio(c.consulta, c.ruta, indice())), c.esperado);
  }
  // The file holds the last case's call. The folder is not among the arguments: it is applied to
  // the lines afterwards.
  EXPECT_EQ(read_file(args), "-d\n" + indice().string() + "\n-i\n--\nmusic2\n");
  const auto r = buscar_audio("-x", std::nullopt, indice());
  EXPECT_EQ(read_file(args), "-d\n" + indice().string() + "\n-i\n--\n-x\n");  // never read as an option
}

TEST_F(Busqueda, AtMostFiveHundredFirstByNameTiesInOutputOrder) {
  ovtest::Sustitutos s(home() / "bin");
  // 600 hits printed in reverse order, and two equal names in the first 500.
  s.programa("locate",
             "i=600; while [ $i -gt 0 ]; do printf '/m/t%03d.mp3\\n' $i; i=$((i-1)); done\n"
             "printf '/z/t001.mp3\\n/a/t001.mp3\\n'");
  write_file(indice(), "");
  // There are 602 hits, printed from t600 down. Cutting before sorting would keep t600 to t101 and
  // lose the names expected first.
  const auto r = buscar_audio("t", std::nullopt, indice());
  ASSERT_EQ(r.size(), 500U);
  EXPECT_EQ(r[0].ruta, "/m/t001.mp3");
  // /z comes before /a because equal names keep the order in which locate printed them; the path
  // does not break the tie.
  EXPECT_EQ(r[1].ruta, "/z/t001.mp3");
  EXPECT_EQ(r[2].ruta, "/a/t001.mp3");
  EXPECT_EQ(r[3].ruta, "/m/t002.mp3");
  // Three hits share t001, so from index 3 on the number is the index less one: 499 gives t498.
  EXPECT_EQ(r[499].ruta, "/m/t498.mp3");
}

TEST_F(Busqueda, LocatePastItsLimitGivesNothingAndNoProgramFallsBackToTheWalk) {
  write_file(home() / "m" / "alfa.mp3", "");
  write_file(indice(), "");
  {
    ovtest::Sustitutos s(home() / "bin");
    // What its child would do once its wait is over (the child holds the output open) never happens: the search
    // waited neither for locate's end nor for that child's.
    const fs::path despues = home() / "locate-siguio";
    s.programa("locate", "echo /m/alfa.mp3; (sleep 5; : > '" + despues.string() + "')");
    servidor::LimitesBusqueda l;
    l.plazo_locate = 200ms;
    // A locate that runs out of time does not lead to the walk: alfa.mp3 is there below the home
    // folder, yet the result is empty, without the line already printed.
    EXPECT_TRUE(buscar_audio("alfa", std::nullopt, indice(), l).empty());
    EXPECT_FALSE(fs::exists(despues)) << "the search waited for locate to end";
  }
  // No `locate` at all: the home folder is walked.
  ovtest::Sustitutos solo(home() / "vacio", true);
  EXPECT_EQ(rutas(buscar_audio("alfa", std::nullopt, indice())),
            std::vector<std::string>{(home() / "m/alfa.mp3").string()});
}

TEST_F(Busqueda, WalkWithoutIndex) {
  const fs::path m = home() / "m";
  fs::path hondo = m;
  for (int i = 1; i <= 9; ++i) {
    hondo /= std::to_string(i);
    // Puts one file in the eighth nested folder and, after the loop, one in the ninth, to pin the
    // depth limit from both sides.
    if (i == 8) write_file(hondo / "ocho.mp3", "");
  }
  write_file(hondo / "nueve.mp3", "");
  write_file(m / "Beta.mp3", "");
  write_file(m / "Zeta.mp3", "");
  write_file(m / "alfa.mp3", "");
  write_file(m / "notas.txt", "");
  write_file(m / ".oculta" / "oculto.mp3", "");
  write_file(m / "Carpeta" / "dentro.ogg", "");
  // Lies outside the searched folder and is reachable only through the link, so finding it shows
  // that the walk follows folder links, unlike the listing.
  write_file(home() / "fuera" / "enlazado.mp3", "");
  fs::create_directory_symlink(home() / "fuera", m / "enlace");
  fs::create_directory_symlink(m, m / "bucle");  // ends at the depth limit

  struct Caso {
    std::string consulta;
    std::optional<std::string> ruta;
    std::vector<std::string> esperado;
  };
  const std::string r = m.string();
  // Starting from m, the file in folder 8 is found and the one in folder 9 is not. Hidden folders
  // are skipped, and a start folder that does not exist gives an empty result, not an error.
  const std::vector<Caso> casos = {
      {"mp3",
       r,
       {r + "/Beta.mp3", r + "/Zeta.mp3", r + "/alfa.mp3", r + "/enlace/enlazado.mp3",
        r + "/1/2/3/4/5/6/7/8/ocho.mp3"}},
      {"ALFA", std::nullopt, {r + "/alfa.mp3"}},  // from the home folder
      {"nueve", r, {}},
      {"carpeta", r, {}},  // names only
      {"oculto", r, {}},
      {"alfa", r + "/falta", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.consulta + " | " + c.ruta.value_or("<none>"));
    auto hits = buscar_audio(c.consulta, c.ruta, indice());
    // The loop link finds the same files again below it; only the first of each path is looked at.
    std::vector<std::string> vistos;
    for (const auto& p : rutas(hits)) {
      if (p.find("/bucle") == std::string::npos) vistos.push_back(p);
    }
    EXPECT_EQ(vistos, c.esperado);
  }
}

TEST_F(Busqueda, WalkStopsAtItsEntryBoundWithWhatItFound) {
  const fs::path m = home() / "m";
  // 50 folders with one file each make 100 entries, well over the bound of 20 set below.
  for (int i = 0; i < 50; ++i) write_file(m / ("d" + std::to_string(i)) / "x.mp3", "");
  servidor::LimitesBusqueda l;
  l.max_entradas = 20;
  const auto hits = buscar_audio("", m.string(), indice(), l);
  // Reaching the bound keeps the hits found so far. Their exact number is left open; it must only
  // be some, and fewer than 20.
  EXPECT_GT(hits.size(), 0U);
  EXPECT_LT(hits.size(), 20U);
  std::atomic<bool> parar{true};
  // Back to the default bound, so that the stop flag alone can explain the empty result.
  l = {};
  // Passed as a pointer, so the flag must outlive the search. It is already set when the search
  // starts, which then returns no hits.
  l.parar = &parar;
  EXPECT_TRUE(buscar_audio("", m.string(), indice(), l).empty());
}

}  // namespace
