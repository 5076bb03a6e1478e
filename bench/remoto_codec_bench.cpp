// The remote-control codec against nlohmann-json doing the same work: encoding the queue push that
// every client gets on each queue change, and decoding the two largest requests a client sends
// (a full remote button panel, a long grid hour).
//
// Each pair runs in one program; compare the times of the pairs (targets: our encoder at least as
// fast as `ordered_json` + `dump()`, our decoder at most 1.5 times `json::parse`).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "estudio/servidor/decodificar.hpp"
#include "estudio/servidor/mensajes.hpp"

namespace {

using servidor::BotonRemoto;
using servidor::TrackRemoto;

// Quotes in each path and title make both encoders escape text, and the accented letters give them
// multi-byte UTF-8 to carry.
servidor::srv::PlaylistCambiada cola_de_mil() {
  servidor::srv::PlaylistCambiada m;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    // The seconds stay two digits wide: i = 0 gives 03:10, i = 49 gives 03:59, and i = 50 starts
    // again at 03:10.
    m.tracks.push_back(TrackRemoto{"/home/radio/Música/Artista " + n + "/Álbum/" + n + " - Canción \"en vivo\".mp3",
                                   "03:" + std::to_string(10 + i % 50), n + " - Canción \"en vivo\""});
  }
  return m;
}

// ordered_json keeps keys in the order they are inserted, where plain json would sort them, so the
// order of the assignments here is the order in the dumped text.
nlohmann::ordered_json como_json(const servidor::srv::PlaylistCambiada& m) {
  nlohmann::ordered_json j;
  j["tipo"] = "PlaylistCambiada";
  // The reference points into j, whose members sit in a vector: adding another key to j while
  // tracks is in use could leave it dangling.
  auto& tracks = j["tracks"] = nlohmann::ordered_json::array();
  for (const auto& t : m.tracks) {
    nlohmann::ordered_json o;
    o["ruta"] = t.ruta;
    o["duracion"] = t.duracion;
    o["titulo"] = t.titulo;
    tracks.push_back(std::move(o));
  }
  return j;
}

// Builds a request line by encoding the server's answer and renaming its type, which works only
// while both messages share the same fields.
std::string linea_botonera() {
  servidor::srv::BotoneraObtenida b;
  // An int counter, because a uint8_t one would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) {
    b.botones.push_back(BotonRemoto{static_cast<std::uint8_t>(i), "Cuña " + std::to_string(i),
                                    "/home/radio/Jingles/cuña-" + std::to_string(i) + ".wav", "#1565c0"});
  }
  std::string linea = servidor::codificar(b);
  // 16 is the length of "BotoneraObtenida". If the encoder stopped writing that name, find would
  // give npos and replace would throw.
  return linea.replace(linea.find("BotoneraObtenida"), 16, "GuardarBotonera");
}

std::string linea_parrilla() {
  servidor::srv::ParrillaObtenida p{3, 14, {}};
  for (int i = 0; i < 200; ++i) {
    // Indices 9, 19 up to 199 become "Hora", so 20 of the 200 items are short words and 180 are
    // folder paths.
    p.items.push_back(i % 10 == 9 ? "Hora" : "/home/radio/Música/Lista " + std::to_string(i) + "/*");
  }
  std::string linea = servidor::codificar(p);
  return linea.replace(linea.find("ParrillaObtenida"), 16, "GuardarParrilla");
}

void BM_Codificar_PlaylistCambiada(benchmark::State& state) {
  // The message is built once, outside the timed loop, so only the encoding is measured.
  const servidor::MsgServidor m = cola_de_mil();
  for (auto _ : state) benchmark::DoNotOptimize(servidor::codificar(m));
}

void BM_Peer_PlaylistCambiada_OrderedJsonDump(benchmark::State& state) {
  const auto m = cola_de_mil();
  // The tree is rebuilt in each iteration because the peer, like our encoder, has to start from
  // the message struct.
  for (auto _ : state) benchmark::DoNotOptimize(como_json(m).dump());
}

void BM_Decodificar_GuardarBotonera(benchmark::State& state) {
  const std::string linea = linea_botonera();
  // Checked once before timing, since a quickly refused line would look like a fast decode. After
  // SkipWithError the loop below runs no iterations.
  if (!servidor::decodificar_mensaje(linea).ok()) state.SkipWithError("line does not decode");
  for (auto _ : state) benchmark::DoNotOptimize(servidor::decodificar_mensaje(linea));
}

// Parses the same line as the decoder above, but stops at a generic tree without filling a message
// struct.
void BM_Peer_GuardarBotonera_JsonParse(benchmark::State& state) {
  const std::string linea = linea_botonera();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(linea));
}

void BM_Decodificar_GuardarParrilla(benchmark::State& state) {
  const std::string linea = linea_parrilla();
  if (!servidor::decodificar_mensaje(linea).ok()) state.SkipWithError("line does not decode");
  for (auto _ : state) benchmark::DoNotOptimize(servidor::decodificar_mensaje(linea));
}

void BM_Peer_GuardarParrilla_JsonParse(benchmark::State& state) {
  const std::string linea = linea_parrilla();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(linea));
}

}  // namespace

BENCHMARK(BM_Codificar_PlaylistCambiada);
BENCHMARK(BM_Peer_PlaylistCambiada_OrderedJsonDump);
BENCHMARK(BM_Decodificar_GuardarBotonera);
BENCHMARK(BM_Peer_GuardarBotonera_JsonParse);
BENCHMARK(BM_Decodificar_GuardarParrilla);
BENCHMARK(BM_Peer_GuardarParrilla_JsonParse);
