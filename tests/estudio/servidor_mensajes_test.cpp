/*
 * Pins down the JSON text the server exchanges: how messages, the status record and the button
 * list are written, and how strictly the last two are read back. Table tests fix exact texts and
 * accept-or-refuse decisions. A generated test fills values with Azar, encodes them, and compares
 * nlohmann's parse with the tree como_json builds from the same value; records and button lists
 * then also pass through our own decoders. Azar and como_json both walk a struct through its
 * campos function, so a field campos does not visit is neither filled nor put in that tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "estudio/servidor/mensajes.hpp"

namespace {

using namespace servidor;

// Base record for the status tests. Only the two volumes are set; the 269-character text below
// spells out the defaults of the other fields.
EstadoRemoto estado_por_defecto() {
  EstadoRemoto e;
  e.upvol = 90;
  e.downvol = 20;
  return e;
}

TEST(MensajesServidor, CompactFormIsExact) {
  struct Caso {
    MsgServidor mensaje;
    std::string texto;
  };
  srv::PautajeObtenido vacio;
  vacio.tipo_p = "comerciales";
  vacio.hora = 9;
  vacio.minuto = 5;
  srv::ParrillaObtenida parrilla{1, 23, {"/m/a.mp3", "/m/b/*", "Hora"}};
  srv::BotoneraObtenida botonera{{BotonRemoto{3, "Intro", "/j/i.wav", "#ff0000"}}};
  srv::IndiceActualizado indice{true, "listo"};
  srv::ColaObtenida cola{"eventos_espera", {}};
  srv::DirectorioListado dir{"/m", {EntradaDir{"a b", "/m/a b", true, false, true}}};
  // Whole strings are compared, so key order and the absence of spaces count too. A message with a
  // kind of its own carries it as "tipo_p" or "tipo_cola", apart from the "tipo" tag.
  const Caso casos[] = {
      {srv::Pong{}, R"({"tipo":"Pong"})"},
      {srv::Ok{}, R"({"tipo":"Ok"})"},
      {srv::PautajeGuardado{}, R"({"tipo":"PautajeGuardado"})"},
      {srv::ParrillaGuardada{}, R"({"tipo":"ParrillaGuardada"})"},
      {srv::BotoneraGuardada{}, R"({"tipo":"BotoneraGuardada"})"},
      {srv::AuthOk{}, R"({"tipo":"AuthOk","version":"0.1.0"})"},
      {vacio, R"({"tipo":"PautajeObtenido","tipo_p":"comerciales","hora":9,"minuto":5,"entradas":[]})"},
      {parrilla, R"({"tipo":"ParrillaObtenida","dia":1,"hora":23,"items":["/m/a.mp3","/m/b/*","Hora"]})"},
      {botonera,
       R"({"tipo":"BotoneraObtenida","botones":[{"indice":3,"etiqueta":"Intro","ruta":"/j/i.wav","color":"#ff0000"}]})"},
      {indice, R"({"tipo":"IndiceActualizado","ok":true,"mensaje":"listo"})"},
      {cola, R"({"tipo":"ColaObtenida","tipo_cola":"eventos_espera","items":[]})"},
      {dir,
       R"({"tipo":"DirectorioListado","ruta":"/m","entradas":[{"nombre":"a b","ruta":"/m/a b","es_dir":true,"es_audio":false,"tiene_hijos":true}]})"},
      // Only the escapes JSON requires: accented letters, "/" and DEL stay as they are.
      {srv::Error{"a\nb"}, R"({"tipo":"Error","mensaje":"a\nb"})"},
      {srv::Error{"canción"}, "{\"tipo\":\"Error\",\"mensaje\":\"canción\"}"},
      {srv::Error{"\x01"}, R"({"tipo":"Error","mensaje":"\u0001"})"},
      {srv::Error{"/m/a/b"}, R"({"tipo":"Error","mensaje":"/m/a/b"})"},
      {srv::Error{"\x7f"}, "{\"tipo\":\"Error\",\"mensaje\":\"\x7f\"}"},
      {srv::Error{"\"\\\b\f\r\t\x1f"}, R"({"tipo":"Error","mensaje":"\"\\\b\f\r\t\u001f"})"},
      {srv::Error{std::string("a\0b", 3)}, R"({"tipo":"Error","mensaje":"a\u0000b"})"},
  };
  for (const auto& c : casos) EXPECT_EQ(codificar(c.mensaje), c.texto);
}

TEST(MensajesServidor, DefaultStatusRecordIs269Characters) {
  const std::string esperado =
      R"({"reproduciendo":false,"pausado":false,"track_actual":"","titulo_actual":"","posicion_secs":0.0,)"
      R"("duracion_secs":0.0,"upvol":90,"downvol":20,"comerciales_activos":false,"eventos_activos":false,)"
      R"("num_comerciales":0,"num_eventos":0,"num_eventos_espera":0,"indice_actual":0})";
  // Guards the literal itself, which is glued together from three pieces and could lose a
  // character at a joint.
  EXPECT_EQ(esperado.size(), 269u);
  EXPECT_EQ(codificar_estado(estado_por_defecto()), esperado);
  EXPECT_EQ(codificar(srv::EstadoCambiado{estado_por_defecto()}),
            R"({"tipo":"EstadoCambiado","estado":)" + esperado + "}");

  // Limits of three field types. The index 18446744073709551615 would not survive a trip through a
  // signed 64-bit integer or a double, so finding it intact shows it is written as unsigned.
  EstadoRemoto lleno = estado_por_defecto();
  lleno.num_comerciales = -1;
  lleno.indice_actual = std::numeric_limits<std::uint64_t>::max();
  lleno.upvol = 255;
  const std::string texto = codificar_estado(lleno);
  EXPECT_NE(texto.find(R"("upvol":255,)"), std::string::npos);
  EXPECT_NE(texto.find(R"("num_comerciales":-1,)"), std::string::npos);
  EXPECT_NE(texto.find(R"("indice_actual":18446744073709551615})"), std::string::npos);
}

// In this table 0.00001 and 1e15 are written plainly, while 1e-6 and 1e16 switch to an exponent.
// Whole values keep a decimal part (183 becomes 183.0) and negative zero keeps its sign. JSON has
// no NaN or infinity, so those become null.
TEST(MensajesServidor, FloatsUseShortestDigitsAndOneLayout) {
  struct Caso {
    double valor;
    std::string texto;
  };
  const Caso casos[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {183.0, "183.0"},
      {183.5, "183.5"},
      {0.25, "0.25"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1000000000000000.0, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e-6, "1.5e-6"},
      {-2.5e20, "-2.5e+20"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : casos) {
    std::string salida;
    escribir_real(salida, c.valor);
    EXPECT_EQ(salida, c.texto) << c.valor;
    // Null cannot be read as a double, so only finite rows are parsed back. The comparison is
    // exact, but it treats -0.0 and 0.0 as equal; the sign is covered by the text comparison
    // alone.
    if (std::isfinite(c.valor)) {
      EXPECT_EQ(nlohmann::json::parse(salida).get<double>(), c.valor) << salida;
    }
  }
}

// Unlike the compact messages, this form has one key per line and two-space indents. An empty list
// stays on one line, and no newline follows the closing bracket.
TEST(MensajesServidor, PrettyButtonFile) {
  EXPECT_EQ(codificar_botonera({}), "[]");
  const BotonRemoto uno{0, "Intro \"A\"", "/j/a.wav", ""};
  const BotonRemoto dos{255, "é", "/j/b.mp3", "#00ff00"};
  EXPECT_EQ(codificar_botonera({uno}),
            "[\n"
            "  {\n"
            "    \"indice\": 0,\n"
            "    \"etiqueta\": \"Intro \\\"A\\\"\",\n"
            "    \"ruta\": \"/j/a.wav\",\n"
            "    \"color\": \"\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(codificar_botonera({uno, dos}),
            "[\n"
            "  {\n"
            "    \"indice\": 0,\n"
            "    \"etiqueta\": \"Intro \\\"A\\\"\",\n"
            "    \"ruta\": \"/j/a.wav\",\n"
            "    \"color\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"indice\": 255,\n"
            "    \"etiqueta\": \"é\",\n"
            "    \"ruta\": \"/j/b.mp3\",\n"
            "    \"color\": \"#00ff00\"\n"
            "  }\n"
            "]");
  auto leido = decodificar_botonera(codificar_botonera({uno, dos}));
  ASSERT_TRUE(leido.ok()) << leido.error();
  EXPECT_EQ(*leido, (std::vector<BotonRemoto>{uno, dos}));
}

TEST(LectorEstado, StrictRecordRules) {
  const std::string base = codificar_estado(estado_por_defecto());
  // `base` with one "key":value replaced.
  auto con = [&](const std::string& de, const std::string& a) {
    std::string s = base;
    const auto at = s.find(de);
    // A search text that no longer matches the encoder's output is named here, before replace
    // throws out_of_range on npos.
    EXPECT_NE(at, std::string::npos) << de;
    return s.replace(at, de.size(), a);
  };
  struct Caso {
    std::string texto;
    bool acepta;
  };
  // Numbers must be of the field's kind and fit its range: upvol takes 255 but not 256, 90.0 or
  // "90"; num_comerciales takes -2147483648 but not 2147483648; 1e400 is too large for a double. A
  // known key that is missing or given twice is refused, while an unknown one is skipped if its
  // value is valid JSON. The array form lists the 14 fields in record order, so 13 or 15 values
  // are refused.
  const Caso casos[] = {
      {base, true},
      {" \r\n\t" + base + "\n\n ", true},
      {base + " x", false},
      {base + ",", false},
      {con(R"("upvol":90)", R"("upvol":255)"), true},
      {con(R"("upvol":90)", R"("upvol":256)"), false},
      {con(R"("upvol":90)", R"("upvol":90.0)"), false},
      {con(R"("upvol":90)", R"("upvol":"90")"), false},
      {con(R"("upvol":90)", R"("upvol":null)"), false},
      {con(R"("upvol":90)", R"("upvol":-1)"), false},
      {con(R"("num_comerciales":0)", R"("num_comerciales":-1)"), true},
      {con(R"("num_comerciales":0)", R"("num_comerciales":-2147483648)"), true},
      {con(R"("num_comerciales":0)", R"("num_comerciales":2147483648)"), false},
      {con(R"("indice_actual":0)", R"("indice_actual":-1)"), false},
      {con(R"("indice_actual":0)", R"("indice_actual":18446744073709551615)"), true},
      {con(R"("pausado":false)", R"("pausado":0)"), false},
      {con(R"("posicion_secs":0.0)", R"("posicion_secs":1e400)"), false},
      {con(R"("posicion_secs":0.0)", R"("posicion_secs":null)"), false},
      {con(R"("track_actual":"")", R"("track_actual":1)"), false},
      {con(R"("reproduciendo":false,)", ""), false},                                      // missing key
      {con(R"("pausado":false)", R"("pausado":false,"pausado":true)"), false},            // twice
      {con(R"("pausado":false)", R"("pausado":false,"otro":{"a":[1,null,"x"]})"), true},  // unknown key
      {con(R"("pausado":false)", R"("pausado":false,"otro":[1,)"), false},                // still JSON
      {R"([false,false,"","",0.0,0.0,90,20,false,false,0,0,0,0])", true},
      {R"([false,false,"","",0,0,90,20,false,false,0,0,0])", false},
      {R"([false,false,"","",0,0,90,20,false,false,0,0,0,0,0])", false},
      {R"("estado")", false},
      {"", false},
  };
  for (const auto& c : casos) {
    auto leido = decodificar_estado(c.texto);
    EXPECT_EQ(leido.ok(), c.acepta) << c.texto << (leido.ok() ? "" : " → " + leido.error());
    if (leido.ok() && c.texto == base) {
      EXPECT_EQ(*leido, estado_por_defecto());
    }
  }
}

// Keys come in exactly the reverse of the encoder's order. The times are the integers 240 and 12,
// which a floating-point field accepts although an integer field refuses 90.0.
TEST(LectorEstado, OrderFreeAndIntegerFloats) {
  auto leido = decodificar_estado(
      R"({"indice_actual":7,"num_eventos_espera":3,"num_eventos":2,"num_comerciales":-1,"eventos_activos":true,)"
      R"("comerciales_activos":false,"downvol":20,"upvol":90,"duracion_secs":240,"posicion_secs":12,)"
      R"("titulo_actual":"t\u00e9","track_actual":"/m/t.mp3","pausado":false,"reproduciendo":true})");
  ASSERT_TRUE(leido.ok()) << leido.error();
  EstadoRemoto esperado = estado_por_defecto();
  esperado.indice_actual = 7;
  esperado.num_eventos_espera = 3;
  esperado.num_eventos = 2;
  esperado.num_comerciales = -1;
  esperado.eventos_activos = true;
  esperado.duracion_secs = 240.0;
  esperado.posicion_secs = 12.0;
  esperado.titulo_actual = "té";
  esperado.track_actual = "/m/t.mp3";
  esperado.reproduciendo = true;
  EXPECT_EQ(*leido, esperado);
}

// A valid button before the broken one does not save the list: the result is all or nothing. Two
// buttons with the same indice are accepted, and so is a button written as a four-value array.
TEST(LectorBotonera, OneBadButtonRefusesTheFile) {
  const std::string bueno = R"({"indice":1,"etiqueta":"a","ruta":"/a.wav","color":""})";
  struct Caso {
    std::string texto;
    bool acepta;
  };
  const Caso casos[] = {
      {"[]", true},
      {"[" + bueno + "," + bueno + "]", true},
      {R"([[2,"b","/b.wav","#fff"]])", true},
      {"[" + bueno + R"(,{"indice":"3","etiqueta":"a","ruta":"/a.wav","color":""}])", false},
      {"[" + bueno + R"(,{"indice":3.0,"etiqueta":"a","ruta":"/a.wav","color":""}])", false},
      {"[" + bueno + R"(,{"indice":3,"etiqueta":"a","ruta":"/a.wav"}])", false},
      {"[" + bueno + R"(,[3,"a","/a.wav"]])", false},
      {"[" + bueno + ",null]", false},
      {bueno, false},  // a single button is not a list
      {"[" + bueno + "] []", false},
  };
  for (const auto& c : casos) {
    auto leido = decodificar_botonera(c.texto);
    EXPECT_EQ(leido.ok(), c.acepta) << c.texto;
  }
}

// Random texts with every ASCII control byte, quotes, backslashes and characters of one to four bytes.
class Azar {
 public:
  explicit Azar(unsigned semilla) : gen_(semilla) {}
  std::string texto() {
    // Each piece is a whole character, so any joining of them is valid UTF-8; random bytes would
    // give texts the JSON parser rejects.
    static const char* const kTrozos[] = {"a", "Z", " ", "\"", "\\", "/", "\x7f", "é", "ñ", "€", "😀", "𝄞", "|", "\t"};
    std::string s;
    const int n = entero(0, 12);
    for (int i = 0; i < n; ++i) {
      if (entero(0, 3) == 0) {
        s.push_back(static_cast<char>(entero(0, 0x1F)));
      } else {
        s += kTrozos[entero(0, static_cast<int>(std::size(kTrozos)) - 1)];
      }
    }
    return s;
  }
  int entero(int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen_); }
  bool logico() { return entero(0, 1) == 1; }
  std::uint64_t grande() { return std::uniform_int_distribution<std::uint64_t>()(gen_); }
  // Whole numbers, ordinary fractions, extreme magnitudes and signed zeros. All are finite, which
  // matters because a non-finite value is written as null and the status reader refuses null.
  double real() {
    switch (entero(0, 3)) {
      case 0:
        return static_cast<double>(entero(0, 100000));
      case 1:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(gen_);
      case 2:
        // Scaling a value between -1 and 1 by 2^-1070 to 2^1020 reaches subnormal numbers yet
        // stays below the overflow limit near 2^1024.
        return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(gen_), entero(-1070, 1020));
      default:
        return entero(0, 1) ? 0.0 : -0.0;
    }
  }

  // Picks a rule from the static type and recurses, so a new message type needs no code here if it
  // has campos and its members come down to the handled types.
  template <class T>
  void llenar(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      v = logico();
    } else if constexpr (std::is_same_v<T, std::string>) {
      // Strings must be caught before the push_back branch, which they would also match and whose
      // per-element step has no rule for char.
      v = texto();
    } else if constexpr (std::is_same_v<T, double>) {
      v = real();
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      v = static_cast<std::uint8_t>(entero(0, 255));
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      // Keeps the low 32 bits of a 64-bit draw, so negative values turn up too.
      v = static_cast<std::int32_t>(grande());
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      v = grande();
    } else if constexpr (requires { v.push_back(typename T::value_type{}); }) {
      v.resize(static_cast<std::size_t>(entero(0, 3)));
      for (auto& e : v) llenar(e);
    } else {
      T::campos(v, [&](std::string_view, auto& m) { llenar(m); });
    }
  }

 private:
  std::mt19937_64 gen_;
};

// The value as nlohmann sees it, keys in our order, to compare against a parse of our text.
template <class T>
nlohmann::ordered_json como_json(const T& v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return static_cast<unsigned>(v);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    // Strings are taken here, before the begin() test, or they would become arrays of characters.
    return v;
  } else if constexpr (requires { v.begin(); }) {
    auto a = nlohmann::ordered_json::array();
    for (const auto& e : v) a.push_back(como_json(e));
    return a;
  } else {
    auto o = nlohmann::ordered_json::object();
    // Only types with kTipo get a tag. It goes in first because ordered_json keeps insertion
    // order.
    if constexpr (requires { T::kTipo; }) o["tipo"] = std::string(T::kTipo);
    T::campos(v, [&](std::string_view k, const auto& m) { o[std::string(k)] = como_json(m); });
    return o;
  }
}

// Runs one lambda per alternative of MsgServidor through a comma fold, in variant order. An ASSERT
// returns from its own lambda only, so a failing type stops its 1000 rounds while the remaining
// types still run.
template <std::size_t... I>
void ida_y_vuelta_de_mensajes(Azar& azar, std::index_sequence<I...>) {
  (
      [&] {
        using M = std::variant_alternative_t<I, MsgServidor>;
        for (int n = 0; n < 1000; ++n) {
          M m{};
          azar.llenar(m);
          const std::string texto = codificar(m);
          // Generated texts can contain newline bytes, so this shows that they come out escaped
          // and a message stays on one line.
          ASSERT_EQ(texto.find('\n'), std::string::npos);
          ASSERT_EQ(nlohmann::ordered_json::parse(texto), como_json(m)) << texto;
        }
      }(),
      ...);
}

TEST(MensajesServidor, RoundTripOfGeneratedValues) {
  Azar azar(20240917);
  ida_y_vuelta_de_mensajes(azar, std::make_index_sequence<std::variant_size_v<MsgServidor>>());
  for (int n = 0; n < 1000; ++n) {
    EstadoRemoto e;
    azar.llenar(e);
    const std::string texto = codificar_estado(e);
    // nlohmann reads the text before our decoder does, so a mistake shared by our encoder and
    // decoder cannot hide.
    ASSERT_EQ(nlohmann::ordered_json::parse(texto), como_json(e)) << texto;
    auto leido = decodificar_estado(texto);
    ASSERT_TRUE(leido.ok()) << texto << ": " << leido.error();
    // -0.0 == 0.0, so the sign is compared apart.
    ASSERT_EQ(*leido, e) << texto;
    ASSERT_EQ(std::signbit(leido->posicion_secs), std::signbit(e.posicion_secs));

    std::vector<BotonRemoto> botones;
    azar.llenar(botones);
    const std::string archivo = codificar_botonera(botones);
    ASSERT_EQ(nlohmann::ordered_json::parse(archivo), como_json(botones)) << archivo;
    auto leidos = decodificar_botonera(archivo);
    ASSERT_TRUE(leidos.ok()) << archivo << ": " << leidos.error();
    ASSERT_EQ(*leidos, botones);
  }
}

}  // namespace
