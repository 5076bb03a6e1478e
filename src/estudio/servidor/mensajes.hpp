#pragma once
// What the remote-control server sends: the records it carries or stores (status, buttons, queue
// entries, slot lines, folder entries, search hits) and the 20 server messages, each written as one
// compact JSON line by our own writer, so the bytes on the wire never depend on a library's defaults.
// The status file and the remote button file are read back strictly here too.
// thread: any (pure functions).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace servidor {

// Each record lists its keys in wire order through `campos(self, f)`: f(key, member) once per key.
// The writer and the strict readers both walk that one list, so the order cannot drift apart.

struct EstadoRemoto {
  static constexpr std::string_view kNombre = "EstadoRemoto";
  bool reproduciendo = false;
  bool pausado = false;
  std::string track_actual;
  std::string titulo_actual;
  double posicion_secs = 0.0;
  double duracion_secs = 0.0;
  std::uint8_t upvol = 0;
  std::uint8_t downvol = 0;
  bool comerciales_activos = false;
  bool eventos_activos = false;
  std::int32_t num_comerciales = 0;
  std::int32_t num_eventos = 0;
  std::int32_t num_eventos_espera = 0;
  std::uint64_t indice_actual = 0;

  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("reproduciendo", s.reproduciendo);
    f("pausado", s.pausado);
    f("track_actual", s.track_actual);
    f("titulo_actual", s.titulo_actual);
    f("posicion_secs", s.posicion_secs);
    f("duracion_secs", s.duracion_secs);
    f("upvol", s.upvol);
    f("downvol", s.downvol);
    f("comerciales_activos", s.comerciales_activos);
    f("eventos_activos", s.eventos_activos);
    f("num_comerciales", s.num_comerciales);
    f("num_eventos", s.num_eventos);
    f("num_eventos_espera", s.num_eventos_espera);
    f("indice_actual", s.indice_actual);
  }
  bool operator==(const EstadoRemoto&) const = default;
};

struct BotonRemoto {
  static constexpr std::string_view kNombre = "BotonRemoto";
  std::uint8_t indice = 0;
  std::string etiqueta;
  std::string ruta;
  std::string color;

  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("indice", s.indice);
    f("etiqueta", s.etiqueta);
    f("ruta", s.ruta);
    f("color", s.color);
  }
  bool operator==(const BotonRemoto&) const = default;
};

struct TrackRemoto {
  static constexpr std::string_view kNombre = "TrackRemoto";
  std::string ruta;
  std::string duracion;  // the queue line's duration text, unchanged
  std::string titulo;

  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("ruta", s.ruta);
    f("duracion", s.duracion);
    f("titulo", s.titulo);
  }
  bool operator==(const TrackRemoto&) const = default;
};

struct EntradaRemota {
  static constexpr std::string_view kNombre = "EntradaRemota";
  std::string ruta;
  std::string dias;
  std::string inicio;
  std::string fin;

  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("ruta", s.ruta);
    f("dias", s.dias);
    f("inicio", s.inicio);
    f("fin", s.fin);
  }
  bool operator==(const EntradaRemota&) const = default;
};

struct EntradaDir {
  static constexpr std::string_view kNombre = "EntradaDir";
  std::string nombre;
  std::string ruta;
  bool es_dir = false;
  bool es_audio = false;
  bool tiene_hijos = false;

  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("nombre", s.nombre);
    f("ruta", s.ruta);
    f("es_dir", s.es_dir);
    f("es_audio", s.es_audio);
    f("tiene_hijos", s.tiene_hijos);
  }
  bool operator==(const EntradaDir&) const = default;
};

struct ResultadoBusqueda {
  static constexpr std::string_view kNombre = "ResultadoBusqueda";
  std::string ruta;
  std::string nombre;
  std::string duracion;

  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("ruta", s.ruta);
    f("nombre", s.nombre);
    f("duracion", s.duracion);
  }
  bool operator==(const ResultadoBusqueda&) const = default;
};

// The server's messages; `kTipo` is the tag written first, the fields follow in `campos` order.
namespace srv {

#define OV_SIN_CAMPOS(Nombre)                          \
  struct Nombre {                                      \
    static constexpr std::string_view kTipo = #Nombre; \
    template <class S, class F>                        \
    static void campos(S&, F&&) {}                     \
    bool operator==(const Nombre&) const = default;    \
  }

struct AuthOk {
  static constexpr std::string_view kTipo = "AuthOk";
  std::string version = "0.1.0";
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("version", s.version);
  }
  bool operator==(const AuthOk&) const = default;
};
OV_SIN_CAMPOS(Pong);
struct Error {
  static constexpr std::string_view kTipo = "Error";
  std::string mensaje;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("mensaje", s.mensaje);
  }
  bool operator==(const Error&) const = default;
};
struct DirectorioListado {
  static constexpr std::string_view kTipo = "DirectorioListado";
  std::string ruta;
  std::vector<EntradaDir> entradas;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("ruta", s.ruta);
    f("entradas", s.entradas);
  }
  bool operator==(const DirectorioListado&) const = default;
};
struct PautajeObtenido {
  static constexpr std::string_view kTipo = "PautajeObtenido";
  std::string tipo_p;
  std::uint8_t hora = 0;
  std::uint8_t minuto = 0;
  std::vector<EntradaRemota> entradas;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("tipo_p", s.tipo_p);
    f("hora", s.hora);
    f("minuto", s.minuto);
    f("entradas", s.entradas);
  }
  bool operator==(const PautajeObtenido&) const = default;
};
OV_SIN_CAMPOS(PautajeGuardado);
struct ParrillaObtenida {
  static constexpr std::string_view kTipo = "ParrillaObtenida";
  std::uint8_t dia = 0;
  std::uint8_t hora = 0;
  std::vector<std::string> items;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("dia", s.dia);
    f("hora", s.hora);
    f("items", s.items);
  }
  bool operator==(const ParrillaObtenida&) const = default;
};
OV_SIN_CAMPOS(ParrillaGuardada);
struct BotoneraObtenida {
  static constexpr std::string_view kTipo = "BotoneraObtenida";
  std::vector<BotonRemoto> botones;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("botones", s.botones);
  }
  bool operator==(const BotoneraObtenida&) const = default;
};
OV_SIN_CAMPOS(BotoneraGuardada);
struct PlaylistObtenida {
  static constexpr std::string_view kTipo = "PlaylistObtenida";
  std::vector<TrackRemoto> tracks;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("tracks", s.tracks);
  }
  bool operator==(const PlaylistObtenida&) const = default;
};
struct EstadoObtenido {
  static constexpr std::string_view kTipo = "EstadoObtenido";
  EstadoRemoto estado;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("estado", s.estado);
  }
  bool operator==(const EstadoObtenido&) const = default;
};
struct InfoAudioObtenida {
  static constexpr std::string_view kTipo = "InfoAudioObtenida";
  std::string ruta;
  std::string duracion;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("ruta", s.ruta);
    f("duracion", s.duracion);
  }
  bool operator==(const InfoAudioObtenida&) const = default;
};
struct ResultadosBusqueda {
  static constexpr std::string_view kTipo = "ResultadosBusqueda";
  std::vector<ResultadoBusqueda> resultados;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("resultados", s.resultados);
  }
  bool operator==(const ResultadosBusqueda&) const = default;
};
struct ReportesObtenidos {
  static constexpr std::string_view kTipo = "ReportesObtenidos";
  std::vector<std::string> lineas;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("lineas", s.lineas);
  }
  bool operator==(const ReportesObtenidos&) const = default;
};
struct PlaylistCambiada {
  static constexpr std::string_view kTipo = "PlaylistCambiada";
  std::vector<TrackRemoto> tracks;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("tracks", s.tracks);
  }
  bool operator==(const PlaylistCambiada&) const = default;
};
struct EstadoCambiado {
  static constexpr std::string_view kTipo = "EstadoCambiado";
  EstadoRemoto estado;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("estado", s.estado);
  }
  bool operator==(const EstadoCambiado&) const = default;
};
struct IndiceActualizado {
  static constexpr std::string_view kTipo = "IndiceActualizado";
  bool ok = false;
  std::string mensaje;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("ok", s.ok);
    f("mensaje", s.mensaje);
  }
  bool operator==(const IndiceActualizado&) const = default;
};
struct ColaObtenida {
  static constexpr std::string_view kTipo = "ColaObtenida";
  std::string tipo_cola;
  std::vector<std::string> items;
  template <class S, class F>
  static void campos(S& s, F&& f) {
    f("tipo_cola", s.tipo_cola);
    f("items", s.items);
  }
  bool operator==(const ColaObtenida&) const = default;
};
OV_SIN_CAMPOS(Ok);

#undef OV_SIN_CAMPOS

}  // namespace srv

// The union's order is fixed: new variants go at the end.
using MsgServidor =
    std::variant<srv::AuthOk, srv::Pong, srv::Error, srv::DirectorioListado, srv::PautajeObtenido, srv::PautajeGuardado,
                 srv::ParrillaObtenida, srv::ParrillaGuardada, srv::BotoneraObtenida, srv::BotoneraGuardada,
                 srv::PlaylistObtenida, srv::EstadoObtenido, srv::InfoAudioObtenida, srv::ResultadosBusqueda,
                 srv::ReportesObtenidos, srv::PlaylistCambiada, srv::EstadoCambiado, srv::IndiceActualizado,
                 srv::ColaObtenida, srv::Ok>;

// One compact JSON object, tag first, without a line end (the caller frames it).
std::string codificar(const MsgServidor& mensaje);

// The whole content of the status file `estado.json`: one compact object, no line end.
std::string codificar_estado(const EstadoRemoto& estado);

// The whole content of the remote button file: "[]" when empty, else one object per button on
// lines of their own, no line feed after the closing bracket.
std::string codificar_botonera(const std::vector<BotonRemoto>& botones);

// Pieces of the compact form, for writers that build a line around them.
void escribir_texto(std::string& salida, std::string_view texto);  // quoted, only the escapes JSON requires
void escribir_real(std::string& salida, double valor);             // shortest round trip; non-finite → null

// Strict whole-text readers: blanks (space, TAB, CR, LF) around the value only; every key once,
// unknown keys skipped, values of their exact kind. A failure gives no partial record.
ov::Result<EstadoRemoto> decodificar_estado(std::string_view texto);
ov::Result<std::vector<BotonRemoto>> decodificar_botonera(std::string_view texto);

}  // namespace servidor
