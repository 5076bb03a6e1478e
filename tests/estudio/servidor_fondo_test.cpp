// The slow requests (listings, searches, reports, durations, index rebuilds) over a real loopback
// connection to the server, and the loop staying free for other clients while they run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "estudio/servidor/servidor.hpp"
#include "servidor_sustitutos.hpp"
#include "support/line_client.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovtest::LineClient;

constexpr const char* kPing = R"({"tipo":"Ping"})";
constexpr const char* kPong = R"({"tipo":"Pong"})";

// Each test starts its own server on the temporary home and talks to it through logged-in line
// clients, so requests take the same way as a real client's.
class Fondo : public ovtest::TempHomeTest {
 protected:
  // The server goes first, while the temporary home it works in has not yet been torn down by the
  // base class.
  void TearDown() override {
    server_.reset();
    TempHomeTest::TearDown();
  }
  // Port 0 lets the system choose, and clients then ask the server for the real one. A test must
  // prepare its limits beforehand, since they are moved into the server here.
  void start(servidor::LimitesTrabajos limites = {}) {
    servidor::Opciones o;
    o.datos = data();
    o.puerto = 0;
    o.token = "abc";
    o.limites = std::move(limites);
    // Emptied after the caller's limits are taken over, so it holds whatever limits a test passes.
    o.limites.indice.carpetas_sbin = {};
    server_ = std::make_unique<servidor::Servidor>(std::move(o));
    auto st = server_->arrancar();
    ASSERT_TRUE(st) << st.error();
  }
  // Uses EXPECT because the ASSERT macros need a function that returns void.
  LineClient logueado() {
    LineClient c;
    EXPECT_TRUE(c.connect(server_->puerto()));
    EXPECT_EQ(c.login("abc").value_or("<nada>"), R"({"tipo":"AuthOk","version":"0.1.0"})");
    return c;
  }
  // Sends one request and blocks for its answer. If none comes in time the result is a null json,
  // which then fails the caller's comparison. Tests that need two requests under way at once use
  // send_line directly.
  static nlohmann::json pedir(LineClient& c, const nlohmann::json& m, std::chrono::milliseconds plazo = 20s) {
    EXPECT_TRUE(c.send_line(m.dump()));
    const auto linea = c.read_line(plazo);
    if (!linea) return {};
    return nlohmann::json::parse(*linea);
  }
  static std::vector<std::string> rutas(const nlohmann::json& r) {
    std::vector<std::string> out;
    for (const auto& x : r.value("resultados", nlohmann::json::array())) out.push_back(x.at("ruta"));
    return out;
  }
  // Empty files, made fast (a 50,000-file tree is part of a test).
  static void tocar(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ::close(fd);
  }

  std::unique_ptr<servidor::Servidor> server_;
};

TEST_F(Fondo, RealIndexRebuildThenSearchListingReportAndDuration) {
  const fs::path m = home() / "musica";
  fs::create_directories(m / "Banda Uno");
  fs::create_directories(m / "muchos");
  for (const char* f : {"Zeta.mp3", "alfa.mp3", "Beta.mp3", "notas.txt", "Banda Uno/tema.ogg"}) tocar(m / f);
  // Created from pista599 down to pista000, so creation order cannot pass for sorted order, and
  // 600 files exceed the 500 results a search returns.
  for (int i = 0; i < 600; ++i) {
    char nombre[32];
    std::snprintf(nombre, sizeof nombre, "pista%03d.wav", 599 - i);
    tocar(m / "muchos" / nombre);
  }
  write_file(data() / "logs" / "20250101.log", "/m/a.mp3 08:00\n");
  start();
  LineClient c = logueado();

  // Runs the machine's own updatedb, hence the longer wait. The searches below depend on the index
  // it leaves.
  EXPECT_EQ(
      pedir(c, {{"tipo", "ActualizarIndice"}}, 60s),
      (nlohmann::json{{"tipo", "IndiceActualizado"}, {"ok", true}, {"mensaje", "Índice actualizado correctamente"}}));
  ASSERT_TRUE(fs::exists(data() / "locatedb"));

  auto r = pedir(c, {{"tipo", "Buscar"}, {"consulta", "ALFA"}, {"ruta", nullptr}});
  EXPECT_EQ(rutas(r), std::vector<std::string>{(m / "alfa.mp3").string()});
  EXPECT_EQ(r.at("resultados").at(0),
            (nlohmann::json{{"ruta", (m / "alfa.mp3").string()}, {"nombre", "alfa.mp3"}, {"duracion", ""}}));
  // Without a folder the query covers the whole index; with one, only what lies below it.
  // "eta.mp3" matches inside both Beta.mp3 and Zeta.mp3.
  r = pedir(c, {{"tipo", "Buscar"}, {"consulta", "eta.mp3"}, {"ruta", m.string()}});
  EXPECT_EQ(rutas(r), (std::vector<std::string>{(m / "Beta.mp3").string(), (m / "Zeta.mp3").string()}));
  // Only an index search tests the whole path. The walk used without an index looks at file names
  // alone, so this hit also shows that the index was used.
  r = pedir(c, {{"tipo", "Buscar"}, {"consulta", "banda uno"}, {"ruta", nullptr}});  // a folder's name
  EXPECT_EQ(rutas(r), std::vector<std::string>{(m / "Banda Uno/tema.ogg").string()});
  r = pedir(c, {{"tipo", "Buscar"}, {"consulta", "pista"}, {"ruta", nullptr}});
  // The cut comes after sorting: the names kept are the first 500, pista000 to pista499, not the
  // first 500 found.
  ASSERT_EQ(r.at("resultados").size(), 500U);
  EXPECT_EQ(r.at("resultados").at(0).at("nombre"), "pista000.wav");
  EXPECT_EQ(r.at("resultados").at(499).at("nombre"), "pista499.wav");
  EXPECT_EQ(pedir(c, {{"tipo", "Buscar"}, {"consulta", "a"}, {"ruta", "musica"}}),
            (nlohmann::json{{"tipo", "Error"}, {"mensaje", "ruta no válida: musica"}}));

  r = pedir(c, {{"tipo", "ListarDir"}, {"ruta", m.string()}});
  ASSERT_EQ(r.at("tipo"), "DirectorioListado") << r.dump();
  std::vector<std::string> nombres;
  for (const auto& e : r.at("entradas")) nombres.push_back(e.at("nombre"));
  // Folders come before files, names compare without regard to case, and notas.txt is left out as
  // no audio.
  EXPECT_EQ(nombres, (std::vector<std::string>{"Banda Uno", "muchos", "alfa.mp3", "Beta.mp3", "Zeta.mp3"}));
  EXPECT_EQ(pedir(c, {{"tipo", "ListarDir"}, {"ruta", "rel/x"}}),
            (nlohmann::json{{"tipo", "Error"}, {"mensaje", "ruta no válida: rel/x"}}));

  EXPECT_EQ(pedir(c, {{"tipo", "ObtenerReportes"}, {"tipo_r", "emitidos"}, {"fecha", "20250101"}}),
            (nlohmann::json{{"tipo", "ReportesObtenidos"}, {"lineas", {"/m/a.mp3 08:00"}}}));
  // A path that cannot be probed is no error for the client: the answer repeats the path with an
  // empty duration.
  EXPECT_EQ(pedir(c, {{"tipo", "InfoAudio"}, {"ruta", "-report"}}),
            (nlohmann::json{{"tipo", "InfoAudioObtenida"}, {"ruta", "-report"}, {"duracion", ""}}));
}

TEST_F(Fondo, RebuildWithoutAProgramAndAStandInLocatePastItsLimit) {
  // An index file must exist, even an empty one, for the search to run locate instead of walking
  // the folders.
  write_file(data() / "locatedb", "");
  ovtest::Sustitutos s(home() / "bin", true);
  const fs::path empezo = home() / "locate-empezo";
  // The marker file is written after the hit is printed, so once it exists the program has
  // produced output and is in its 5 s sleep, past the 3 s limit set below.
  s.programa("locate", "echo /m/a.mp3; : > '" + empezo.string() + "'; /bin/sleep 5");
  servidor::LimitesTrabajos l;
  l.busqueda.plazo_locate = 3s;
  start(l);
  LineClient c = logueado();
  LineClient otro = logueado();

  const auto r = pedir(c, {{"tipo", "ActualizarIndice"}});
  // The default is true, so an answer without the "ok" field fails the check too.
  EXPECT_EQ(r.value("ok", true), false);
  EXPECT_TRUE(r.value("mensaje", "").starts_with("No se pudo ejecutar updatedb: ")) << r.dump();

  ASSERT_TRUE(c.send_line(R"({"tipo":"Buscar","consulta":"a","ruta":null})"));
  ASSERT_TRUE(ovtest::poll_until([&] { return fs::exists(empezo); }, 60s));  // the search is under way
  ASSERT_TRUE(otro.send_line(kPing));
  EXPECT_EQ(otro.read_line(10s).value_or("<nada a tiempo>"), kPong);
  // The stand-in holds its worker until its limit: a loop waiting on it could answer only after the search.
  EXPECT_FALSE(c.read_line(1ms)) << "the ping was answered only once the search was over";
  // The hit printed before the limit is thrown away, and the client gets an empty result rather
  // than an error.
  EXPECT_EQ(c.read_line(10s).value_or("<nada a tiempo>"), R"({"tipo":"ResultadosBusqueda","resultados":[]})");
  // The connection that sent the timed-out search still works afterwards.
  ASSERT_TRUE(c.send_line(kPing));
  EXPECT_EQ(c.read_line().value_or("<nada>"), kPong);
}

TEST_F(Fondo, LoopStaysFreeDuringAWalkAndABigListing) {
  // 50,000 files in 500 folders for the walk, 5,000 sub-folders for the listing.
  const fs::path arbol = home() / "arbol";
  for (int d = 0; d < 500; ++d) {
    const fs::path carpeta = arbol / ("d" + std::to_string(d));
    fs::create_directories(carpeta);
    for (int f = 0; f < 100; ++f) tocar(carpeta / ("f" + std::to_string(f) + ".mp3"));
  }
  const fs::path ancha = home() / "ancha";
  for (int d = 0; d < 5000; ++d) fs::create_directories(ancha / ("s" + std::to_string(d)));
  start();
  LineClient busca = logueado();
  LineClient lista = logueado();
  LineClient otro = logueado();

  // The walk's and the listing's disk answers nothing until the pings are in: whatever the machine's speed, the loop
  // is shown free while both are under way, each held on a thread that is not the loop's.
  struct Soltar {
    // Lets the held opens go even when an ASSERT leaves the test early. As a local it is destroyed
    // before TearDown, so the server is not torn down with its threads still held.
    ~Soltar() { ovtest::slow_open({}, 0ms); }
  } soltar;
  // The count is compared with this earlier value, so it need not start at zero.
  const std::uint64_t antes = ovtest::slow_opens_held();
  // Set only after the trees are built and the clients are logged in, so only the requests below
  // meet the hold.
  ovtest::hold_opens({arbol.filename().string(), ancha.filename().string()});
  ASSERT_TRUE(busca.send_line(nlohmann::json{{"tipo", "Buscar"}, {"consulta", "f7"}, {"ruta", arbol.string()}}.dump()));
  ASSERT_TRUE(lista.send_line(nlohmann::json{{"tipo", "ListarDir"}, {"ruta", ancha.string()}}.dump()));
  // Pinging before both requests are held would prove nothing, as the work might not have begun.
  ASSERT_TRUE(ovtest::poll_until([&] { return ovtest::slow_opens_held() >= antes + 2; }, 60s))
      << "the walk and the listing never both reached the disk";
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(otro.send_line(kPing));
    ASSERT_EQ(otro.read_line(20s).value_or("<nada a tiempo>"), kPong) << "the loop waited for the disk";
  }
  EXPECT_FALSE(busca.read_line(1ms)) << "the walk answered while its disk was held";
  EXPECT_FALSE(lista.read_line(1ms)) << "the listing answered while its disk was held";
  // Releases the hold. Both answers were shown to be still pending, so they can only arrive from
  // here on.
  ovtest::slow_open({}, 0ms);
  const std::optional<std::string> de_busca = busca.read_line(20s);
  const std::optional<std::string> de_lista = lista.read_line(20s);
  ASSERT_TRUE(de_busca && de_lista);
  const auto hits = nlohmann::json::parse(*de_busca).at("resultados");
  EXPECT_EQ(hits.size(), 500U);  // f7 and f70…f79 in each of 500 folders, cut to 500
  // A listing is not cut to 500 as a search is.
  EXPECT_EQ(nlohmann::json::parse(*de_lista).at("entradas").size(), 5000U);
}

}  // namespace
