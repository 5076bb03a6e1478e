#pragma once
// The relay's texts: where the relay service is, the registration message, the kind of a message it
// delivers, the line a relayed text becomes for our own server, and relay text fit for a log line.
// thread: any (pure functions, apart from `url_configurada`, which reads the environment).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace relay {

// A secure WebSocket address: "wss://host[:port][/path]". The path defaults to "/ws".
struct UrlRelay {
  std::string host;
  std::uint16_t puerto = 443;
  std::string ruta = "/ws";

  // The Host header of the opening handshake: the port only when it is not the default one.
  std::string host_http() const;
  std::string texto() const;
};

// Refuses anything but scheme wss with a plain host name or IPv4 address, an optional port and a path
// without query, fragment or credentials.
ov::Result<UrlRelay> leer_url(std::string_view texto);

// The environment variable `OV_RELAY_URL` when set, else the address chosen when the player was built.
ov::Result<UrlRelay> url_configurada();

// True when the whole text is one JSON value.
bool es_json(std::string_view texto);

// {"tipo":"register","id":"12345678"}: no spaces, no line end.
std::string texto_registro(std::string_view id);

// The string member "tipo" of a JSON object; empty for anything else (not JSON, not an object, no
// "tipo", a "tipo" that is not a string).
std::string tipo_de(std::string_view texto);

// One relayed text as one line for the server: a line break inside it would let one relay message
// smuggle a second order past the login, so CR and LF become spaces (white space to JSON).
std::string linea_para_servidor(std::string_view texto);

// Relay text in a log line: cut short, controls escaped, "token" values masked.
std::string para_log(std::string_view texto);

// "30s", or "250ms" for a pause that is not whole seconds.
std::string duracion_texto(std::chrono::milliseconds d);

}  // namespace relay
