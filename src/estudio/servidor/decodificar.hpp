#pragma once
// What a remote client sends: the 29 client messages, one JSON text per line tagged by "tipo", and
// the strict decoder that turns a line into one of them or refuses it, naming the fault.
// thread: any (pure function; the server calls it on its event-loop thread).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "estudio/servidor/mensajes.hpp"

namespace servidor {

// Client messages; fields in declaration order (the positional form and the missing-field refusal
// follow it).
namespace cli {

#define OV_SIN_CAMPOS(Nombre)                          \
  struct Nombre {                                      \
    static constexpr std::string_view kTipo = #Nombre; \
    template <class S, class F>                        \
    static void campos(S&, F&&) {}                     \
    bool operator==(const Nombre&) const = default;    \
  }

#define OV_CAMPOS_1(a)              \
  template <class S, class F>       \
  static void campos(S& s, F&& f) { \
    f(#a, s.a);                     \
  }
#define OV_CAMPOS_2(a, b)           \
  template <class S, class F>       \
  static void campos(S& s, F&& f) { \
    f(#a, s.a);                     \
    f(#b, s.b);                     \
  }
#define OV_CAMPOS_3(a, b, c)        \
  template <class S, class F>       \
  static void campos(S& s, F&& f) { \
    f(#a, s.a);                     \
    f(#b, s.b);                     \
    f(#c, s.c);                     \
  }
#define OV_CAMPOS_4(a, b, c, d)     \
  template <class S, class F>       \
  static void campos(S& s, F&& f) { \
    f(#a, s.a);                     \
    f(#b, s.b);                     \
    f(#c, s.c);                     \
    f(#d, s.d);                     \
  }

#define OV_TIPO(Nombre)                              \
  static constexpr std::string_view kTipo = #Nombre; \
  bool operator==(const Nombre&) const = default

struct Auth {
  OV_TIPO(Auth);
  std::string token;
  OV_CAMPOS_1(token)
};
OV_SIN_CAMPOS(Ping);
struct ListarDir {
  OV_TIPO(ListarDir);
  std::string ruta;
  OV_CAMPOS_1(ruta)
};
struct ObtenerPautaje {
  OV_TIPO(ObtenerPautaje);
  std::string tipo_p;
  std::uint8_t hora = 0;
  std::uint8_t minuto = 0;
  OV_CAMPOS_3(tipo_p, hora, minuto)
};
struct GuardarPautaje {
  OV_TIPO(GuardarPautaje);
  std::string tipo_p;
  std::uint8_t hora = 0;
  std::uint8_t minuto = 0;
  std::vector<EntradaRemota> entradas;
  OV_CAMPOS_4(tipo_p, hora, minuto, entradas)
};
struct ObtenerParrilla {
  OV_TIPO(ObtenerParrilla);
  std::uint8_t dia = 0;
  std::uint8_t hora = 0;
  OV_CAMPOS_2(dia, hora)
};
struct GuardarParrilla {
  OV_TIPO(GuardarParrilla);
  std::uint8_t dia = 0;
  std::uint8_t hora = 0;
  std::vector<std::string> items;
  OV_CAMPOS_3(dia, hora, items)
};
struct CopiarHoraParrilla {
  OV_TIPO(CopiarHoraParrilla);
  std::uint8_t dia_orig = 0;
  std::uint8_t hora_orig = 0;
  std::uint8_t dia_dest = 0;
  std::uint8_t hora_dest = 0;
  OV_CAMPOS_4(dia_orig, hora_orig, dia_dest, hora_dest)
};
OV_SIN_CAMPOS(ObtenerBotonera);
struct GuardarBotonera {
  OV_TIPO(GuardarBotonera);
  std::vector<BotonRemoto> botones;
  OV_CAMPOS_1(botones)
};
OV_SIN_CAMPOS(ObtenerPlaylist);
OV_SIN_CAMPOS(ObtenerEstado);
struct ComandoPlayer {
  OV_TIPO(ComandoPlayer);
  std::string cmd;
  OV_CAMPOS_1(cmd)
};
struct SetVolumen {
  OV_TIPO(SetVolumen);
  std::uint8_t upvol = 0;
  OV_CAMPOS_1(upvol)
};
struct ReproducirAhora {
  OV_TIPO(ReproducirAhora);
  std::string ruta;
  OV_CAMPOS_1(ruta)
};
struct AgregarAlPlaylist {
  OV_TIPO(AgregarAlPlaylist);
  std::string ruta;
  std::string duracion;
  OV_CAMPOS_2(ruta, duracion)
};
struct EliminarDePlaylist {
  OV_TIPO(EliminarDePlaylist);
  std::uint64_t indice = 0;
  OV_CAMPOS_1(indice)
};
struct MoverEnPlaylist {
  OV_TIPO(MoverEnPlaylist);
  std::uint64_t indice = 0;
  bool arriba = false;
  OV_CAMPOS_2(indice, arriba)
};
struct Buscar {
  OV_TIPO(Buscar);
  std::string consulta;
  std::optional<std::string> ruta;  // nothing: search everywhere
  OV_CAMPOS_2(consulta, ruta)
};
struct ObtenerReportes {
  OV_TIPO(ObtenerReportes);
  std::string tipo_r;
  std::string fecha;
  OV_CAMPOS_2(tipo_r, fecha)
};
struct InfoAudio {
  OV_TIPO(InfoAudio);
  std::string ruta;
  OV_CAMPOS_1(ruta)
};
OV_SIN_CAMPOS(ActualizarIndice);
struct PlaylistPlayAhora {
  OV_TIPO(PlaylistPlayAhora);
  std::string ruta;
  std::string duracion;
  OV_CAMPOS_2(ruta, duracion)
};
OV_SIN_CAMPOS(StopGeneral);
OV_SIN_CAMPOS(VaciarComerciales);
OV_SIN_CAMPOS(VaciarEventos);
OV_SIN_CAMPOS(VaciarEventosEspera);
struct ObtenerCola {
  OV_TIPO(ObtenerCola);
  std::string tipo_cola;
  OV_CAMPOS_1(tipo_cola)
};
struct EliminarDeCola {
  OV_TIPO(EliminarDeCola);
  std::string tipo_cola;
  std::uint64_t indice = 0;
  OV_CAMPOS_2(tipo_cola, indice)
};

#undef OV_SIN_CAMPOS
#undef OV_CAMPOS_1
#undef OV_CAMPOS_2
#undef OV_CAMPOS_3
#undef OV_CAMPOS_4
#undef OV_TIPO

}  // namespace cli

// The union's order is fixed: it is the order in which an unknown name's refusal lists the names.
using MsgCliente =
    std::variant<cli::Auth, cli::Ping, cli::ListarDir, cli::ObtenerPautaje, cli::GuardarPautaje, cli::ObtenerParrilla,
                 cli::GuardarParrilla, cli::CopiarHoraParrilla, cli::ObtenerBotonera, cli::GuardarBotonera,
                 cli::ObtenerPlaylist, cli::ObtenerEstado, cli::ComandoPlayer, cli::SetVolumen, cli::ReproducirAhora,
                 cli::AgregarAlPlaylist, cli::EliminarDePlaylist, cli::MoverEnPlaylist, cli::Buscar,
                 cli::ObtenerReportes, cli::InfoAudio, cli::ActualizarIndice, cli::PlaylistPlayAhora, cli::StopGeneral,
                 cli::VaciarComerciales, cli::VaciarEventos, cli::VaciarEventosEspera, cli::ObtenerCola,
                 cli::EliminarDeCola>;

// Why a line was refused. Callers and tests look at the category; the text is for the client.
enum class Motivo {
  Sintaxis,         // not well-formed JSON (the text says which fault)
  NoEsMensaje,      // the value is no object or array
  FaltaTipo,        // no "tipo" key, or an empty array
  TipoDuplicado,    // "tipo" given twice
  TipoNoTexto,      // the tag is not a string
  TipoDesconocido,  // the tag names no message
  FaltaCampo,       // a required field is absent
  CampoDuplicado,   // a field given twice
  ClaseIncorrecta,  // a value of the wrong kind
  FueraDeRango,     // an integer outside its kind's range
  MuyCorto,         // positional form with too few elements
  MuyLargo,         // positional form with too many elements
  Anidamiento,      // more than 127 levels of arrays and objects
  Sobrante,         // something after the value
};

struct Posicion {
  std::size_t linea = 1;    // from 1
  std::size_t columna = 1;  // from 1, in characters
  bool operator==(const Posicion&) const = default;
};

struct Rechazo {
  Motivo motivo = Motivo::Sintaxis;
  std::string texto;                 // one line of plain English naming the fault
  std::optional<Posicion> posicion;  // for faults found while scanning the text
};

// A decoded message, or the refusal of the line.
class Decodificado {
 public:
  Decodificado(MsgCliente mensaje) : v_(std::move(mensaje)) {}  // NOLINT(google-explicit-constructor)
  Decodificado(Rechazo rechazo) : v_(std::move(rechazo)) {}     // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const MsgCliente& mensaje() const { return std::get<0>(v_); }
  MsgCliente& mensaje() { return std::get<0>(v_); }
  const Rechazo& rechazo() const { return std::get<1>(v_); }

 private:
  std::variant<MsgCliente, Rechazo> v_;
};

// Decodes one line (without its line end). Reads nothing else and keeps nothing between calls.
Decodificado decodificar_mensaje(std::string_view linea);

// The 29 message names in union order.
const std::vector<std::string_view>& nombres_de_mensajes();

}  // namespace servidor
