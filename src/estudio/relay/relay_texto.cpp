/*
 * Turns an address text into a checked `UrlRelay` and back, and prepares the JSON texts exchanged
 * with the relay service. `url_configurada` picks the address and hands it to `leer_url`, which
 * returns an error result at the first part that fails its check. The functions share no state.
 */
#include "estudio/relay/relay_texto.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "estudio/servidor/texto_log.hpp"

#ifndef OV_RELAY_URL_DEFAULT
#define OV_RELAY_URL_DEFAULT ""
#endif

namespace relay {
namespace {

bool es_caracter_de_host(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool es_caracter_de_ruta(char c) { return es_caracter_de_host(c) || c == '/' || c == '_' || c == '~'; }

}  // namespace

std::string UrlRelay::host_http() const { return puerto == 443 ? host : host + ":" + std::to_string(puerto); }

std::string UrlRelay::texto() const { return "wss://" + host_http() + ruta; }

ov::Result<UrlRelay> leer_url(std::string_view texto) {
  constexpr std::string_view kEsquema = "wss://";
  if (texto.size() < kEsquema.size() ||
      !std::equal(kEsquema.begin(), kEsquema.end(), texto.begin(),
                  [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); })) {
    return ov::make_error("la URL del relay no empieza por wss://");
  }
  std::string_view resto = texto.substr(kEsquema.size());
  const std::size_t barra = resto.find('/');
  // Without a slash `barra` is npos and this takes everything; "host:8443/ws" splits into
  // "host:8443" and "/ws".
  const std::string_view autoridad = resto.substr(0, barra);
  const std::string_view ruta = barra == std::string_view::npos ? std::string_view() : resto.substr(barra);

  UrlRelay url;
  std::string_view host = autoridad;
  if (const std::size_t dos_puntos = autoridad.find(':'); dos_puntos != std::string_view::npos) {
    host = autoridad.substr(0, dos_puntos);
    const std::string_view puerto = autoridad.substr(dos_puntos + 1);
    unsigned valor = 0;
    const auto [fin, ec] = std::from_chars(puerto.data(), puerto.data() + puerto.size(), valor);
    // `from_chars` stops quietly at the first non-digit, so "80a" is caught only by `fin`. The
    // range test must precede the 16-bit cast, which would turn 65537 into 1.
    if (puerto.empty() || ec != std::errc() || fin != puerto.data() + puerto.size() || valor == 0 || valor > 65535) {
      return ov::make_error("puerto no válido en la URL del relay");
    }
    url.puerto = static_cast<std::uint16_t>(valor);
  }
  if (host.empty() || host.front() == '.' || host.front() == '-' ||
      !std::all_of(host.begin(), host.end(), es_caracter_de_host)) {
    return ov::make_error("host no válido en la URL del relay");
  }
  // With no path the default stays, while a lone "/" replaces it.
  if (!ruta.empty()) {
    if (!std::all_of(ruta.begin(), ruta.end(), es_caracter_de_ruta)) {
      return ov::make_error("ruta no válida en la URL del relay");
    }
    url.ruta = std::string(ruta);
  }
  url.host = std::string(host);
  return url;
}

ov::Result<UrlRelay> url_configurada() {
  const char* entorno = std::getenv("OV_RELAY_URL");
  // A variable set to an empty text still beats the built-in address and ends in the error below.
  const std::string_view texto =
      entorno != nullptr ? std::string_view(entorno) : std::string_view(OV_RELAY_URL_DEFAULT);
  if (texto.empty()) return ov::make_error("sin URL del relay configurada (OV_RELAY_URL)");
  return leer_url(texto);
}

std::string texto_registro(std::string_view id) {
  // `dump` supplies the quotes around the identifier and escapes its content.
  return R"({"tipo":"register","id":)" + nlohmann::json(std::string(id)).dump() + "}";
}

bool es_json(std::string_view texto) { return nlohmann::json::accept(texto); }

std::string tipo_de(std::string_view texto) {
  // With exceptions off, malformed text gives a discarded value, which is not an object.
  const auto j = nlohmann::json::parse(texto, nullptr, false);
  if (!j.is_object()) return {};
  const auto it = j.find("tipo");
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string linea_para_servidor(std::string_view texto) {
  std::string linea(texto);
  std::replace_if(
      linea.begin(), linea.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  // Added after the replacement, which would otherwise blank this line end too.
  linea += '\n';
  return linea;
}

std::string para_log(std::string_view texto) { return servidor::texto_para_log(texto); }

std::string duracion_texto(std::chrono::milliseconds d) {
  // 30000 gives "30s", but 1500 stays "1500ms" so that no fraction is lost.
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace relay
