/*
 * Runs client messages through procesar_mensaje against a temporary data folder and checks two
 * things together: the encoded answer and the files left on disk. Player commands, requests and
 * queues live as small files under tmp, so several tests prepare those files, send a message and
 * read them back. Whether the audio passed its check is handed in as a flag, which lets the tests
 * refuse or accept a path without real audio. Two standalone tests cover the number reader behind
 * the volume files and the text masking used for logs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "estudio/servidor/despachador.hpp"
#include "estudio/servidor/estado.hpp"
#include "estudio/servidor/texto_log.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace servidor;

// Supplies the data folder with an existing tmp, which the dispatcher does not create for itself.
// Tests about a missing folder remove it first.
class Despachador : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    // The base set-up has to run before data() is used to create folders.
    TempHomeTest::SetUp();
    fs::create_directories(data() / "tmp");
  }
  // Returns the answer as the encoded JSON line, so the expectations also fix key order and
  // spelling. audio_valido defaults to false, which means a test that expects a playable path to
  // be accepted must pass true explicitly.
  std::string linea(const MsgCliente& m, bool audio_valido = false) {
    return codificar(procesar_mensaje(data(), m, audio_valido));
  }
  std::string tmp(const std::string& nombre) const { return read_file(data() / "tmp" / nombre); }
  bool existe_tmp(const std::string& nombre) const { return fs::exists(data() / "tmp" / nombre); }
};

// Command words are matched exactly: a capitalised word, a trailing space or an empty string is
// refused and must leave tmp empty.
TEST_F(Despachador, PlayerCommandsWriteTheirFileAndUnknownWordsAreRefused) {
  struct Caso {
    std::string cmd;
    std::string archivo;  // empty: refused, nothing written
  };
  const Caso casos[] = {
      {"play", "cmd_play"},
      {"pause", "cmd_pause"},
      {"stop", "cmd_stop"},
      {"siguiente", "cmd_siguiente"},
      {"stop_after", "cmd_stop_after"},
      {"PLAY", ""},
      {"next", ""},
      {"", ""},
      {"play ", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cmd);
    // Emptied for each row, so a file from an earlier command can neither satisfy this one nor
    // spoil the is_empty check.
    fs::remove_all(data() / "tmp");
    fs::create_directories(data() / "tmp");
    const std::string r = linea(cli::ComandoPlayer{c.cmd});
    if (c.archivo.empty()) {
      // rfind with position 0 can match only at the start, which makes this a prefix test; the
      // rest of the error text is left open.
      EXPECT_EQ(r.rfind(R"({"tipo":"Error","mensaje":"comando desconocido)", 0), 0U) << r;
      EXPECT_TRUE(fs::is_empty(data() / "tmp"));
    } else {
      EXPECT_EQ(r, R"({"tipo":"Ok"})");
      EXPECT_EQ(tmp(c.archivo), "1");
    }
  }
  EXPECT_EQ(linea(cli::StopGeneral{}), R"({"tipo":"Ok"})");
  EXPECT_EQ(tmp("cmd_stop_general"), "1");
  EXPECT_EQ(linea(cli::SetVolumen{250}), R"({"tipo":"Ok"})");
  EXPECT_EQ(tmp("upvol"), "250");
}

// A failed write has to reach the client as an Error and not as Ok.
TEST_F(Despachador, WritesWithoutTmpFolderAnswerError) {
  fs::remove_all(data() / "tmp");
  for (const MsgCliente& m :
       std::vector<MsgCliente>{cli::ComandoPlayer{"play"}, cli::SetVolumen{50}, cli::StopGeneral{},
                               cli::PlaylistPlayAhora{"/x.wav", "00:03:10"}}) {
    // The flag is true so that PlaylistPlayAhora gets past the audio check and fails at the write,
    // like the other messages.
    const std::string r = linea(m, true);
    EXPECT_EQ(r.rfind(R"({"tipo":"Error","mensaje":"no se pudo escribir)", 0), 0U) << r;
  }
  // Emptying a list that is not there leaves nothing to do.
  EXPECT_EQ(linea(cli::VaciarEventos{}), R"({"tipo":"ColaObtenida","tipo_cola":"eventos","items":[]})");
  // Confirms that none of the calls above created the folder as a side effect.
  EXPECT_FALSE(fs::exists(data() / "tmp"));
}

// A request file stays until the player removes it, and until then a second request is refused and
// the first one's content is kept. The path and duration are separated by a tab, with no line
// break at the end.
TEST_F(Despachador, RequestFilesAreNeverOverwrittenWhilePending) {
  EXPECT_EQ(linea(cli::PlaylistPlayAhora{"/musica/a.wav", "00:03:10"}, true), R"({"tipo":"Ok"})");
  EXPECT_EQ(tmp("play_now"), "/musica/a.wav\t00:03:10");
  EXPECT_EQ(linea(cli::PlaylistPlayAhora{"/musica/b.wav", "00:01:00"}, true),
            R"({"tipo":"Error","mensaje":"petición anterior pendiente"})");
  EXPECT_EQ(tmp("play_now"), "/musica/a.wav\t00:03:10");

  // play_now is still pending at this point, so an Ok here shows that each request file blocks
  // only its own kind.
  EXPECT_EQ(linea(cli::ReproducirAhora{"/jingles/x.wav"}, true), R"({"tipo":"Ok"})");
  EXPECT_EQ(linea(cli::ReproducirAhora{"/jingles/y.wav"}, true),
            R"({"tipo":"Error","mensaje":"petición anterior pendiente"})");
  EXPECT_EQ(tmp("botonera_now"), "/jingles/x.wav");

  // Taken by the player: the next one goes through.
  fs::remove(data() / "tmp" / "play_now");
  // An empty duration still leaves the tab, so the file keeps its two fields.
  EXPECT_EQ(linea(cli::PlaylistPlayAhora{"/musica/b.wav", ""}, true), R"({"tipo":"Ok"})");
  EXPECT_EQ(tmp("play_now"), "/musica/b.wav\t");
}

TEST_F(Despachador, AudioRefusalsWriteNothingAndWarn) {
  // Capturing starts before any message is sent, and it listens to the servidor logger by name.
  ovtest::LogCapture log(spdlog::level::trace, "ov_estudio::servidor");
  const std::vector<std::pair<MsgCliente, std::string>> casos = {
      {cli::ReproducirAhora{"/tmp/texto.txt"}, "ReproducirAhora"},
      {cli::AgregarAlPlaylist{"/tmp/texto.txt", ""}, "AgregarAlPlaylist"},
      {cli::PlaylistPlayAhora{"/tmp/texto.txt", ""}, "PlaylistPlayAhora"},
  };
  for (const auto& [m, nombre] : casos) {
    // ruta_por_comprobar hands out the path whose audio is to be checked; the result of that check
    // then comes back as the flag given to procesar_mensaje.
    ASSERT_TRUE(ruta_por_comprobar(m).has_value());
    EXPECT_EQ(linea(m, false), R"({"tipo":"Error","mensaje":"audio inválido o corrupto"})");
    // Exactly one warning per refusal, naming the message type and the path.
    EXPECT_EQ(log.at(spdlog::level::warn, "[srv] " + nombre + " rechazado, audio inválido: /tmp/texto.txt").size(), 1U);
  }
  EXPECT_TRUE(fs::is_empty(data() / "tmp"));
  // Paths that would split the request file's line are refused even when the audio passed.
  EXPECT_EQ(linea(cli::PlaylistPlayAhora{"/a\n/b.wav", ""}, true).rfind(R"({"tipo":"Error")", 0), 0U);
  // The tab is the field separator in play_now, so a duration containing one would add a field and
  // is refused too.
  EXPECT_EQ(linea(cli::PlaylistPlayAhora{"/a.wav", "3\t"}, true).rfind(R"({"tipo":"Error")", 0), 0U);
  EXPECT_TRUE(fs::is_empty(data() / "tmp"));
  // ListarDir also carries a path, but a folder to list is not audio, so there is nothing to
  // check.
  EXPECT_FALSE(ruta_por_comprobar(cli::ListarDir{"/"}).has_value());
}

// A path the player would not open as named (relative: a file of wherever the player happened to be
// started; cut short by a NUL; splitting its request line) is refused before its audio is looked at,
// with the answer the client gets for audio that cannot play, and the log says why.
TEST_F(Despachador, PathsThePlayerWouldNotOpenAsNamedAreAudioRefusals) {
  ovtest::LogCapture log(spdlog::level::trace, "ov_estudio::servidor");
  struct Caso {
    std::string ruta;
    std::string por;  // in the warn line
  };
  // The NUL row needs its explicit length: a string built from the bare literal would end after
  // the 13 characters of /musica/x.wav and be an ordinary valid path.
  const Caso casos[] = {
      {"../../musica/x.wav", "no absoluta"},
      {"musica/x.wav", "no absoluta"},
      {"~/x.wav", "no absoluta"},
      {"", "no absoluta"},
      {"file:///musica/x.wav", "no absoluta"},
      {std::string("/musica/x.wav\0.txt", 17), "NUL"},
      {"/musica/x.wav\n/otra.wav", "salto de línea"},
      {"/musica/x.wav\r", "salto de línea"},
      {"/musica/x\t.wav", "tabulador"},
  };
  for (const auto& c : casos) {
    // The raw paths contain control characters, so they are escaped before going into the trace.
    SCOPED_TRACE(texto_para_log(c.ruta));
    const std::vector<std::pair<MsgCliente, std::string>> mensajes = {
        {cli::ReproducirAhora{c.ruta}, "ReproducirAhora"},
        {cli::AgregarAlPlaylist{c.ruta, "03:00"}, "AgregarAlPlaylist"},
        {cli::PlaylistPlayAhora{c.ruta, "03:00"}, "PlaylistPlayAhora"},
    };
    for (const auto& [m, nombre] : mensajes) {
      // Cleared for each message, so the count of one warning below belongs to this message alone.
      log.clear();
      // No path is offered for checking, and the next line passes true to show that even a
      // positive audio result cannot override the refusal.
      EXPECT_FALSE(ruta_por_comprobar(m).has_value());
      EXPECT_EQ(linea(m, true), R"({"tipo":"Error","mensaje":"audio inválido o corrupto"})");
      const auto avisos = log.at(spdlog::level::warn, "[srv] " + nombre + " rechazado, audio inválido: ");
      ASSERT_EQ(avisos.size(), 1U);
      EXPECT_NE(avisos[0].find(c.por), std::string::npos) << avisos[0];
      // The path's own line break must be escaped in the log, or one refusal would spread over two
      // log lines.
      EXPECT_EQ(avisos[0].find('\n'), std::string::npos) << avisos[0];
    }
  }
  EXPECT_TRUE(fs::is_empty(data() / "tmp"));
}

// `Ok` (or the save's own answer) only when the command acted.
TEST_F(Despachador, AnswersSayWhetherTheCommandActed) {
  // Keys a message does not have are ignored: the stop is written.
  const Decodificado stop = decodificar_mensaje(R"({"tipo":"StopGeneral","confirmar":false,"x":[1]})");
  ASSERT_TRUE(stop.ok()) << stop.rechazo().texto;
  EXPECT_EQ(linea(stop.mensaje()), R"({"tipo":"Ok"})");
  EXPECT_EQ(tmp("cmd_stop_general"), "1");

  // A move that cannot happen is no move.
  const std::string cola = "/a.mp3\t03:00\n/b.mp3\t04:00\n";
  // Two entries make index 0 the first and index 1 the last, so one file serves both impossible
  // moves and, after them, the valid swap.
  write_file(data() / "tmp" / "playlist4", cola);
  EXPECT_EQ(linea(cli::MoverEnPlaylist{0, true}), R"({"tipo":"Error","mensaje":"la primera entrada no puede subir"})");
  EXPECT_EQ(linea(cli::MoverEnPlaylist{1, false}), R"({"tipo":"Error","mensaje":"la última entrada no puede bajar"})");
  EXPECT_EQ(tmp("playlist4"), cola);
  EXPECT_EQ(linea(cli::MoverEnPlaylist{1, true}), R"({"tipo":"Ok"})");
  EXPECT_EQ(tmp("playlist4"), "/b.mp3\t04:00\n/a.mp3\t03:00\n");

  // Saved schedule and grid paths are what the player plays: refused when it could not open them as named.
  const auto entrada = [](std::string ruta) { return EntradaRemota{std::move(ruta), "1", "", ""}; };
  for (const std::string ruta : {"cunas/a.mp3", "file:///cunas/a.mp3", "./a.mp3", ""}) {
    SCOPED_TRACE(ruta);
    // The good entry comes first so that the expected index is 1, showing that entries are counted
    // from 0 and that the message points at the bad one.
    const std::string pautaje =
        linea(cli::GuardarPautaje{"comerciales", 9, 0, {entrada("/cunas/b.mp3"), entrada(ruta)}});
    EXPECT_EQ(pautaje.rfind(R"({"tipo":"Error","mensaje":"entrada 1: ruta no absoluta)", 0), 0U) << pautaje;
    const std::string parrilla = linea(cli::GuardarParrilla{1, 9, {"/musica/a.mp3", ruta}});
    EXPECT_EQ(parrilla.rfind(R"({"tipo":"Error","mensaje":"items[1]: ruta no absoluta)", 0), 0U) << parrilla;
  }
  // One bad path refuses the whole save: the valid entry beside it is not stored either, and the
  // folders are not even created.
  EXPECT_FALSE(fs::exists(data() / "comerciales"));
  EXPECT_FALSE(fs::exists(data() / "parrilla"));
  // What the schedule editor and the grid editor write themselves goes through.
  EXPECT_EQ(linea(cli::GuardarPautaje{"comerciales",
                                      9,
                                      0,
                                      {entrada("/cunas/a.mp3"), entrada("/cunas/*"), entrada("Hora"),
                                       entrada("https://radio.example/vivo\t60")}}),
            R"({"tipo":"PautajeGuardado"})");
  EXPECT_EQ(linea(cli::GuardarParrilla{1, 9, {"/musica/a.mp3", "/musica/rock/*", "Hora"}}),
            R"({"tipo":"ParrillaGuardada"})");
}

// What is saved must be read back equal, including non-ASCII paths, empty dates and an empty
// colour. These checks compare message values instead of JSON, so they do not depend on the
// encoding.
TEST_F(Despachador, SlotsGridAndButtonsRoundTrip) {
  const std::vector<EntradaRemota> entradas{{"/a/cuña.mp3", "12345", "20260101", "20261231"}, {"/b.mp3", "67", "", ""}};
  EXPECT_EQ(linea(cli::GuardarPautaje{"comerciales", 9, 30, entradas}), R"({"tipo":"PautajeGuardado"})");
  EXPECT_EQ(procesar_mensaje(data(), cli::ObtenerPautaje{"comerciales", 9, 30}),
            MsgServidor(srv::PautajeObtenido{"comerciales", 9, 30, entradas}));

  const std::vector<std::string> items{"/musica/rock", "/musica/a.mp3"};
  EXPECT_EQ(linea(cli::GuardarParrilla{3, 14, items}), R"({"tipo":"ParrillaGuardada"})");
  // The arguments are source day and hour, then target day and hour: day 3 at 14 is copied to day
  // 4 at 15, and the read below asks for the target.
  EXPECT_EQ(linea(cli::CopiarHoraParrilla{3, 14, 4, 15}), R"({"tipo":"ParrillaGuardada"})");
  EXPECT_EQ(procesar_mensaje(data(), cli::ObtenerParrilla{4, 15}), MsgServidor(srv::ParrillaObtenida{4, 15, items}));

  const std::vector<BotonRemoto> botones{{0, "Cortina", "/j/c.wav", "#ff0000"}, {5, "Risas", "/j/r.wav", ""}};
  EXPECT_EQ(linea(cli::GuardarBotonera{botones}), R"({"tipo":"BotoneraGuardada"})");
  EXPECT_EQ(procesar_mensaje(data(), cli::ObtenerBotonera{}), MsgServidor(srv::BotoneraObtenida{botones}));

  // Bad kinds, hours and entries reach no file and say why.
  for (const MsgCliente& m : std::vector<MsgCliente>{
           cli::ObtenerPautaje{"../x", 9, 30}, cli::GuardarPautaje{"comerciales", 24, 0, entradas},
           cli::GuardarPautaje{"comerciales", 9, 30, {{"/a|b", "1", "", ""}}}, cli::ObtenerParrilla{8, 0},
           cli::GuardarParrilla{1, 1, {"a\nb"}}, cli::ObtenerCola{"otra"}, cli::EliminarDePlaylist{0},
           cli::MoverEnPlaylist{7, true}, cli::EliminarDeCola{"eventos", 3}}) {
    const std::string r = linea(m);
    EXPECT_EQ(r.rfind(R"({"tipo":"Error","mensaje":")", 0), 0U) << r;
    // A size above that of the same line with an empty message proves that some reason was given.
    EXPECT_GT(r.size(), std::string(R"({"tipo":"Error","mensaje":""})").size()) << r;
  }
}

TEST_F(Despachador, QueueAndPendingLists) {
  // Starting from a, b, c, moving index 0 down gives b, a, c, and removing index 2 then drops c,
  // leaving b, a.
  write_file(data() / "tmp" / "playlist4", "/a.mp3\t03:00\n/b.mp3\t04:00\n/c.mp3\t05:00\n");
  EXPECT_EQ(linea(cli::MoverEnPlaylist{0, false}), R"({"tipo":"Ok"})");
  EXPECT_EQ(linea(cli::EliminarDePlaylist{2}), R"({"tipo":"Ok"})");
  EXPECT_EQ(tmp("playlist4"), "/b.mp3\t04:00\n/a.mp3\t03:00\n");
  EXPECT_EQ(linea(cli::AgregarAlPlaylist{"/d.mp3", ""}, true), R"({"tipo":"Ok"})");
  EXPECT_EQ(tmp("playlist4"), "/b.mp3\t04:00\n/a.mp3\t03:00\n/d.mp3\t\n");
  // The title is not stored in the playlist file; here it equals the file name without folder and
  // extension.
  EXPECT_EQ(linea(cli::ObtenerPlaylist{}),
            R"({"tipo":"PlaylistObtenida","tracks":[{"ruta":"/b.mp3","duracion":"04:00","titulo":"b"},)"
            R"({"ruta":"/a.mp3","duracion":"03:00","titulo":"a"},{"ruta":"/d.mp3","duracion":"","titulo":"d"}]})");

  // The empty line is not counted as an item, so index 1 means dos and not the blank. Counting raw
  // lines would remove the wrong entry.
  write_file(data() / "tmp" / "eventoslist", "uno\n\n dos \ntres\n");
  EXPECT_EQ(linea(cli::EliminarDeCola{"eventos", 1}),
            R"({"tipo":"ColaObtenida","tipo_cola":"eventos","items":["uno","tres"]})");
  write_file(data() / "tmp" / "comercialeslist4", "c1\n");
  write_file(data() / "tmp" / "eventos-esperalist", "e1\n");
  EXPECT_EQ(linea(cli::VaciarComerciales{}), R"({"tipo":"ColaObtenida","tipo_cola":"comerciales","items":[]})");
  EXPECT_EQ(linea(cli::VaciarEventos{}), R"({"tipo":"ColaObtenida","tipo_cola":"eventos","items":[]})");
  EXPECT_EQ(linea(cli::VaciarEventosEspera{}), R"({"tipo":"ColaObtenida","tipo_cola":"eventos_espera","items":[]})");
  // The empty lists in the answers must match the files, which held content before the three
  // calls.
  for (const char* f : {"comercialeslist4", "eventoslist", "eventos-esperalist"}) EXPECT_EQ(tmp(f), "") << f;
}

// These messages get a fixed refusal from procesar_mensaje because their work is done elsewhere;
// Auth is refused here as a repeat.
TEST_F(Despachador, RowsServedOffTheLoopAreNotAnsweredHereAndDuplicateAuth) {
  EXPECT_EQ(linea(cli::Auth{"abc"}), R"({"tipo":"Error","mensaje":"Auth duplicado"})");
  for (const MsgCliente& m :
       std::vector<MsgCliente>{cli::ListarDir{"/"}, cli::Buscar{"a", std::nullopt}, cli::InfoAudio{"/a.wav"},
                               cli::ActualizarIndice{}, cli::ObtenerReportes{"eventos", "2026-01-01"}}) {
    EXPECT_EQ(linea(m), R"({"tipo":"Error","mensaje":"no disponible"})");
  }
}

TEST_F(Despachador, StatusFileOrDefaultFromVolumeFiles) {
  EstadoRemoto e;
  e.reproduciendo = true;
  e.track_actual = "/m/a.mp3";
  e.titulo_actual = "a";
  e.upvol = 88;
  e.indice_actual = 4;
  // Written with the project's own encoder, so the equality below covers both writing and reading
  // the status.
  write_file(data() / "tmp" / "estado.json", codificar_estado(e));
  EXPECT_EQ(leer_estado(data()), e);

  // Half-written status file: nothing playing, volumes from the volume files.
  write_file(data() / "tmp" / "estado.json", codificar_estado(e).substr(0, 20));
  write_file(data() / "tmp" / "upvol", "89.7");
  write_file(data() / "tmp" / "downvol", " 42\n");
  const EstadoRemoto d = leer_estado(data());
  EXPECT_FALSE(d.reproduciendo);
  EXPECT_EQ(d.track_actual, "");
  // 89.7 becomes 89: the fraction is dropped, not rounded.
  EXPECT_EQ(d.upvol, 89);
  EXPECT_EQ(d.downvol, 42);
}

TEST(LeerF64, NumbersAndFailures) {
  // The process id in the name keeps test runs going on at the same time from sharing a folder.
  const fs::path dir = fs::temp_directory_path() / ("ov-f64-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Surrounding whitespace and a plus sign are accepted, but the text must be a number as a whole:
  // 4,5 gives 0 and not 4. nan and inf also give 0, so callers receive a finite value.
  const std::vector<std::pair<std::string, double>> casos = {
      {"89.7", 89.7}, {" 42 \n", 42}, {"-3", -3}, {"+5", 5},  {"1e2", 100},
      {"palabra", 0}, {"", 0},        {"4,5", 0}, {"nan", 0}, {"inf", 0},
  };
  for (const auto& [texto, esperado] : casos) {
    const fs::path f = dir / "v";
    // Opening with wb truncates the file, so each case replaces the previous text completely.
    std::FILE* out = std::fopen(f.c_str(), "wb");
    std::fwrite(texto.data(), 1, texto.size(), out);
    std::fclose(out);
    EXPECT_DOUBLE_EQ(leer_f64(f), esperado) << texto;
  }
  EXPECT_EQ(leer_f64(dir / "falta"), 0.0);
  fs::remove_all(dir);
}

// Masking works on the text rather than on parsed JSON, so a token is hidden even in lines that
// are cut short or malformed.
TEST(TextoParaLog, CutsEscapesAndMasksTokens) {
  EXPECT_EQ(texto_para_log(R"({"tipo":"Auth","token":"secreto")"), R"({"tipo":"Auth","token":"***")");
  // The escaped quote inside the value must not end it early, or the rest of the token would
  // appear in the log.
  EXPECT_EQ(texto_para_log(R"({"token" : "a\"b", "x":1})"), R"({"token" : "***", "x":1})");
  EXPECT_EQ(texto_para_log("a\nb\x1b"), "a\\x0ab\\x1b");
  const std::string largo(150, 'a');
  // The ñ takes two bytes, so the long tail tests a limit measured in bytes. The ellipsis comes on
  // top of kMaxTextoLog, which is why its own size is added to the bound.
  const std::string cortado = texto_para_log(largo + "ñññññññññññññññññññññññññññññññññññññññ");
  EXPECT_TRUE(cortado.ends_with("…"));
  EXPECT_LE(cortado.size(), kMaxTextoLog + std::string("…").size());
  // With no closing quote the mask covers everything to the end and adds the quote itself.
  EXPECT_EQ(texto_para_log(R"({"token":"abc)"), R"({"token":"***")");
}

}  // namespace
