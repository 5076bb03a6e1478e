// The relay's texts: its address, the registration, the kind of a relayed message, the line it
// becomes for our server, and what of it may reach a log line.
#include "estudio/relay/relay_texto.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

TEST(RelayUrl, AcceptsSecureWebSocketAddressesOnly) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"wss://relay.ondivo.example/ws", true, "relay.ondivo.example", 443, "/ws"},
      {"WSS://relay.example", true, "relay.example", 443, "/ws"},
      {"wss://localhost:8443/ws", true, "localhost", 8443, "/ws"},
      {"wss://127.0.0.1:9/relay/ws", true, "127.0.0.1", 9, "/relay/ws"},
      {"ws://relay.example/ws", false, "", 0, ""},  // no clear-text relay
      {"https://relay.example/ws", false, "", 0, ""},
      {"wss://", false, "", 0, ""},
      {"wss://:443/ws", false, "", 0, ""},
      {"wss://user:pass@relay.example/ws", false, "", 0, ""},
      {"wss://relay.example:0/ws", false, "", 0, ""},
      {"wss://relay.example:65536/ws", false, "", 0, ""},
      {"wss://relay.example:/ws", false, "", 0, ""},
      {"wss://relay.example/ws?id=1", false, "", 0, ""},
      {"wss://relay.example/ws#x", false, "", 0, ""},
      {"wss://-relay.example/ws", false, "", 0, ""},
      {"wss://relay example/ws", false, "", 0, ""},
      {"wss://[::1]/ws", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto url = relay::leer_url(c.text);
    ASSERT_EQ(url.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->puerto, c.port) << c.text;
    EXPECT_EQ(url->ruta, c.path) << c.text;
  }
}

TEST(RelayUrl, HostHeaderNamesThePortOnlyWhenNotTheDefault) {
  EXPECT_EQ(relay::leer_url("wss://relay.example/ws")->host_http(), "relay.example");
  EXPECT_EQ(relay::leer_url("wss://localhost:8443/ws")->host_http(), "localhost:8443");
  EXPECT_EQ(relay::leer_url("wss://localhost:8443")->texto(), "wss://localhost:8443/ws");
}

TEST(RelayUrl, EnvironmentOverridesTheBuildSettingAndEmptyMeansNone) {
  ::setenv("OV_RELAY_URL", "wss://localhost:7000/ws", 1);
  auto url = relay::url_configurada();
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->puerto, 7000);
  ::setenv("OV_RELAY_URL", "", 1);
  EXPECT_FALSE(relay::url_configurada().ok());
  ::setenv("OV_RELAY_URL", "ws://localhost/ws", 1);
  EXPECT_FALSE(relay::url_configurada().ok());
  ::unsetenv("OV_RELAY_URL");
}

TEST(RelayTexts, RegistrationIsCompactWithoutLineEnd) {
  EXPECT_EQ(relay::texto_registro("12345678"), R"({"tipo":"register","id":"12345678"})");
}

TEST(RelayTexts, KindIsTheStringTipoOfAnObjectOnly) {
  struct Case {
    const char* text;
    const char* kind;
  };
  const Case cases[] = {
      {R"({"tipo":"Auth","token":"abc"})", "Auth"},
      {R"({"token":"abc","tipo":"registered","x":[1,2]})", "registered"},
      {R"({ "tipo" : "auth" })", "auth"},  // case matters: not a login
      {R"({"tipo":7})", ""},
      {R"({"tipo":null})", ""},
      {R"({"nombre":"Auth"})", ""},
      {R"(["tipo","Auth"])", ""},
      {R"("Auth")", ""},
      {"hola", ""},
      {"", ""},
      {"{\"tipo\":\"Auth\"}\n{\"tipo\":\"StopGeneral\"}", ""},  // two messages are not one object
      {R"({"tipo":"Auth")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(relay::tipo_de(c.text), c.kind) << c.text;
  EXPECT_TRUE(relay::es_json(R"({"tipo":"error"})"));
  EXPECT_TRUE(relay::es_json("3"));
  EXPECT_FALSE(relay::es_json("{\"a\":1} {\"b\":2}"));
  EXPECT_FALSE(relay::es_json("hola"));
}

TEST(RelayTexts, ARelayedTextIsAlwaysExactlyOneServerLine) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {R"({"tipo":"Ping"})", "{\"tipo\":\"Ping\"}\n"},
      {"{\"tipo\":\"Auth\",\"token\":\"abc\"}\n{\"tipo\":\"StopGeneral\"}",
       "{\"tipo\":\"Auth\",\"token\":\"abc\"} {\"tipo\":\"StopGeneral\"}\n"},
      {"a\r\nb\rc\n", "a  b c \n"},
      {"", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay::linea_para_servidor(c.text), c.line) << c.text;
}

TEST(RelayTexts, LogTextMasksTokensEscapesControlsAndIsShort) {
  EXPECT_EQ(relay::para_log(R"({"tipo":"Auth","token":"s3creto"})"), R"({"tipo":"Auth","token":"***"})");
  EXPECT_EQ(relay::para_log("a\nb"), "a\\x0ab");
  const std::string largo(5000, 'x');
  EXPECT_LE(relay::para_log(largo).size(), 210u);
}

TEST(RelayTexts, PausesReadAsSecondsOrMilliseconds) {
  using std::chrono::milliseconds;
  EXPECT_EQ(relay::duracion_texto(milliseconds(30000)), "30s");
  EXPECT_EQ(relay::duracion_texto(milliseconds(1000)), "1s");
  EXPECT_EQ(relay::duracion_texto(milliseconds(250)), "250ms");
}

}  // namespace
