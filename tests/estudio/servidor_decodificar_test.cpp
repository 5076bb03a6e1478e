/*
 * Feeds single lines of JSON to decodificar_mensaje and checks the Decodificado it returns, which
 * holds either a MsgCliente or a refusal with a motive, a text and sometimes a position. Tables
 * pin which motive wins when a line has more than one fault, where scan refusals point, and which
 * words the refusal text must contain. The last test goes the other way: it encodes random server
 * records with codificar, swaps the message name and expects the decoder to return equal fields.
 * Accessors are guarded throughout, with ok() tested before mensaje() or rechazo() is read for the
 * checks.
 */
#include <gtest/gtest.h>

#include <random>

#include "estudio/servidor/decodificar.hpp"

namespace {

using namespace servidor;
using namespace std::string_literals;

// Wraps centro in niveles pairs of brackets, so anidado(2) is [[1]]. An enclosing object or array
// adds one more level: anidado(126) inside the Ping object reaches 127, the deepest accepted, and
// anidado(127) reaches 128.
std::string anidado(int niveles, const std::string& centro = "1") {
  // The casts avoid a signed-to-unsigned conversion in the count, so a negative niveles would ask
  // for an enormous string; callers pass positive depths.
  return std::string(static_cast<std::size_t>(niveles), '[') + centro +
         std::string(static_cast<std::size_t>(niveles), ']');
}

// Puts a result into one printable string for assertion messages. The motive appears as its enum
// number, to be matched against the declaration of Motivo. The ok() test comes first because
// rechazo() is read only for a refusal.
std::string motivo_de(const Decodificado& d) {
  if (d.ok()) return "decoded";
  return "refused(" + std::to_string(static_cast<int>(d.rechazo().motivo)) + "): " + d.rechazo().texto;
}

// Each row pairs a line with the exact message it must yield or the motive for refusing it. Rows
// with two faults fix the precedence: reordering checks inside the decoder can keep every
// single-fault row passing and still change which motive these rows report.
TEST(DecodificarMensaje, LinesGiveMessagesOrRefusals) {
  using M = Motivo;
  // The variant lets one table hold both outcomes. Whichever alternative a row stores also selects
  // the branch of checks in the loop below.
  struct Caso {
    std::string linea;
    std::variant<MsgCliente, Motivo> esperado;
  };
  // The s suffix builds the string from the literal's full length. Without it the text would end
  // at the NUL, leaving a plain valid Ping and nothing after it to refuse.
  const std::string nul = "{\"tipo\":\"Ping\"}\0x"s;
  const Caso casos[] = {
      // Tag where it stands; other keys ignored, whatever they hold.
      {R"({"tipo":"Ping"})", cli::Ping{}},
      {R"({"tipo":"Ping","x":[1,{"y":null}]})", cli::Ping{}},
      {R"({"x":1,"tipo":"Ping"})", cli::Ping{}},
      {" \t{\"tipo\":\"Ping\"}\r\n ", cli::Ping{}},
      {R"({"ti\u0070o":"P\u0069ng"})", cli::Ping{}},  // keys and names compared after their escapes
      {R"({"tipo":"Ping","Tipo":"Auth"})", cli::Ping{}},
      {R"({"tipo":"ping"})", M::TipoDesconocido},
      {R"({"tipo":"Ping "})", M::TipoDesconocido},
      {R"({"tipo":5})", M::TipoNoTexto},
      {R"({"tipo":{"a":1}})", M::TipoNoTexto},
      {R"({"tipo":null})", M::TipoNoTexto},
      {R"({"x":1})", M::FaltaTipo},
      {R"({})", M::FaltaTipo},
      {R"({"tipo":"Ping","tipo":"Ping"})", M::TipoDuplicado},
      // The tag's faults are found as the text is read: before a later syntax fault.
      {R"({"tipo":"Ping","tipo":"Ping",])", M::TipoDuplicado},
      {R"({"tipo":"nope",])", M::TipoDesconocido},
      // Field faults are judged once the object is whole, so a syntax fault after them wins.
      {R"({"tipo":"Auth","token":5,])", M::Sintaxis},
      // Fields.
      {R"({"tipo":"Auth"})", M::FaltaCampo},
      {R"({"tipo":"Auth","token":""})", cli::Auth{""}},
      {R"({"tipo":"Auth","token":"a","token":"b"})", M::CampoDuplicado},
      {R"({"tipo":"Auth","token":"a","Token":1})", cli::Auth{"a"}},
      {R"({"tipo":"Auth","token":1,"token":"x"})", M::ClaseIncorrecta},  // first fault in document order
      {R"({"token":5,"tipo":"Auth"})", M::ClaseIncorrecta},              // held until the tag is known
      {R"({"token":"t","tipo":"Auth"})", cli::Auth{"t"}},
      {R"({"tipo":"Auth","token":"a\u0000b"})", cli::Auth{std::string("a\0b", 3)}},
      {R"({"tipo":"Auth","token":"\ud83d\ude00 \u00e9"})", cli::Auth{"😀 é"}},
      {R"({"tipo":"SetVolumen","upvol":255})", cli::SetVolumen{255}},
      {R"({"tipo":"SetVolumen","upvol":0})", cli::SetVolumen{0}},
      {R"({"tipo":"SetVolumen","upvol":256})", M::FueraDeRango},
      {R"({"tipo":"SetVolumen","upvol":-1})", M::FueraDeRango},
      {R"({"tipo":"SetVolumen","upvol":50.0})", M::ClaseIncorrecta},
      {R"({"tipo":"SetVolumen","upvol":5e0})", M::ClaseIncorrecta},
      {R"({"tipo":"SetVolumen","upvol":"50"})", M::ClaseIncorrecta},
      {R"({"tipo":"EliminarDePlaylist","indice":-1})", M::FueraDeRango},
      {R"({"tipo":"EliminarDePlaylist","indice":18446744073709551615})",
       cli::EliminarDePlaylist{18446744073709551615ull}},
      {R"({"tipo":"EliminarDePlaylist","indice":18446744073709551616})", M::ClaseIncorrecta},
      {R"({"tipo":"MoverEnPlaylist","indice":2,"arriba":true})", cli::MoverEnPlaylist{2, true}},
      {R"({"tipo":"MoverEnPlaylist","indice":2,"arriba":1})", M::ClaseIncorrecta},
      {R"({"tipo":"AgregarAlPlaylist","ruta":"/m/a.mp3","duracion":180})", M::ClaseIncorrecta},
      {R"({"tipo":"AgregarAlPlaylist","ruta":"/m/a.mp3","duracion":"180"})", cli::AgregarAlPlaylist{"/m/a.mp3", "180"}},
      {R"({"tipo":"Buscar","consulta":"x"})", cli::Buscar{"x", std::nullopt}},
      {R"({"tipo":"Buscar","consulta":"x","ruta":null})", cli::Buscar{"x", std::nullopt}},
      {R"({"tipo":"Buscar","consulta":"x","ruta":""})", cli::Buscar{"x", ""}},
      {R"({"tipo":"Buscar","ruta":"/m"})", M::FaltaCampo},
      {R"({"tipo":"GuardarParrilla","dia":1,"hora":8,"items":[]})", cli::GuardarParrilla{1, 8, {}}},
      {R"({"tipo":"GuardarParrilla","dia":1,"hora":8,"items":["a",1]})", M::ClaseIncorrecta},
      {R"({"tipo":"GuardarParrilla","dia":1,"hora":8,"items":"a"})", M::ClaseIncorrecta},
      // Records inside lists: by name in any order, or positional; one bad element refuses all.
      {R"({"tipo":"GuardarPautaje","tipo_p":"eventos","hora":9,"minuto":5,"entradas":[)"
       R"({"fin":"0","inicio":"","dias":"135","ruta":"/a.mp3","extra":[1]},["/b.mp3","7","20250101","20251231"]]})",
       cli::GuardarPautaje{"eventos", 9, 5, {{"/a.mp3", "135", "", "0"}, {"/b.mp3", "7", "20250101", "20251231"}}}},
      {R"({"tipo":"GuardarPautaje","tipo_p":"eventos","hora":9,"minuto":5,"entradas":[{"ruta":"/a","dias":"1","inicio":""}]})",
       M::FaltaCampo},
      {R"({"tipo":"GuardarPautaje","tipo_p":"e","hora":9,"minuto":5,"entradas":[{"ruta":"/a","ruta":"/b","dias":"1","inicio":"","fin":""}]})",
       M::CampoDuplicado},
      {R"({"tipo":"GuardarPautaje","tipo_p":"e","hora":9,"minuto":5,"entradas":[["/a","1",""]]})", M::MuyCorto},
      {R"({"tipo":"GuardarPautaje","tipo_p":"e","hora":9,"minuto":5,"entradas":[["/a","1","","",""]]})", M::MuyLargo},
      {R"({"tipo":"GuardarPautaje","tipo_p":"e","hora":9,"minuto":5,"entradas":["/a|1||"]})", M::ClaseIncorrecta},
      {R"({"tipo":"GuardarBotonera","botones":[{"indice":1,"etiqueta":"a","ruta":"/a","color":""},{"indice":256,"etiqueta":"a","ruta":"/a","color":""}]})",
       M::FueraDeRango},
      // Trailing text is judged last.
      {R"({"tipo":"Ping"} x)", M::Sobrante},
      {R"({"tipo":"Ping"}{})", M::Sobrante},
      {nul, M::Sobrante},
      {R"({"tipo":"Auth"} junk)", M::FaltaCampo},
      // The whole value.
      {R"("Ping")", M::NoEsMensaje},
      {"42", M::NoEsMensaje},
      {"null", M::NoEsMensaje},
      // Positional form.
      {R"(["Ping"])", cli::Ping{}},
      {R"(["Ping",1])", M::MuyLargo},
      {R"([])", M::FaltaTipo},
      {R"([1])", M::TipoNoTexto},
      {R"(["Auth","tok"])", cli::Auth{"tok"}},
      {R"(["Auth",5])", M::ClaseIncorrecta},
      {R"(["Buscar","x"])", M::MuyCorto},
      {R"(["Buscar","x",null])", cli::Buscar{"x", std::nullopt}},
      {R"(["MoverEnPlaylist",3,false])", cli::MoverEnPlaylist{3, false}},
      {R"(["SetVolumen","x",1])", M::ClaseIncorrecta},  // elements are read in order, length last
      // Nesting: 127 levels pass, 128 are refused, also where the value would be ignored.
      {R"({"tipo":"Ping","x":)" + anidado(126) + "}", cli::Ping{}},
      {R"({"tipo":"Ping","x":)" + anidado(127) + "}", M::Anidamiento},
      {R"({"x":)" + anidado(127) + R"(,"tipo":"Ping"})", M::Anidamiento},
      {R"(["Auth",)" + anidado(126) + "]", M::ClaseIncorrecta},
      {R"(["Auth",)" + anidado(127) + "]", M::Anidamiento},
      {anidado(128), M::TipoNoTexto},  // the tag is read first
      // Syntax.
      {"", M::Sintaxis},
      {"   ", M::Sintaxis},
      {R"({"tipo":"Ping")", M::Sintaxis},
      {R"({"tipo":"Ping",})", M::Sintaxis},
      {R"({"tipo":"Ping","x":[1,]})", M::Sintaxis},
      {R"({"tipo" "Ping"})", M::Sintaxis},
      {R"({tipo:"Ping"})", M::Sintaxis},
      {R"({"tipo":"Ping","x":tru})", M::Sintaxis},
      {R"({"tipo":"Ping","x":01})", M::Sintaxis},
      {R"({"tipo":"Ping","x":1e999})", M::Sintaxis},
      {R"({"tipo":"Ping","x":"\q"})", M::Sintaxis},
      {R"({"tipo":"Ping","x":"\ud800"})", M::Sintaxis},
      {"{\"tipo\":\"Ping\",\"x\":\"a\tb\"}", M::Sintaxis},
      {"{\"tipo\":\"Auth\",\"token\":\"a\0b\"}"s, M::Sintaxis},
      {"{\"tipo\":\"Auth\",\"token\":\"\xc3\x28\"}", M::Sintaxis},
      {"{\"tipo\":\"Auth\",\"token\":\"\xed\xa0\x80\"}", M::Sintaxis},
      {R"({"tipo":"Ping"} // comment)", M::Sobrante},
      {R"(/* c */ {"tipo":"Ping"})", M::Sintaxis},
  };
  // An ASSERT failure returns from the whole test, so the rows after it are not tried; an EXPECT
  // failure lets the loop go on. The ASSERTs therefore sit only where the following line would
  // read the wrong side of the result.
  for (const auto& c : casos) {
    const Decodificado d = decodificar_mensaje(c.linea);
    // get_if gives null when the row holds a Motivo, which sends it to the refusal branch.
    if (const auto* mensaje = std::get_if<MsgCliente>(&c.esperado)) {
      ASSERT_TRUE(d.ok()) << c.linea << " → " << motivo_de(d);
      EXPECT_EQ(d.mensaje(), *mensaje) << c.linea;
    } else {
      ASSERT_FALSE(d.ok()) << c.linea;
      EXPECT_EQ(d.rechazo().motivo, std::get<Motivo>(c.esperado)) << c.linea << " → " << motivo_de(d);
      EXPECT_FALSE(d.rechazo().texto.empty());
      // The refusal text must stay on one line even when the input has line breaks or control
      // characters in it.
      EXPECT_EQ(d.rechazo().texto.find('\n'), std::string::npos);
    }
  }
}

// Positions are line and column, both counted from 1. In the first row the object fills columns 1
// to 15 and a space takes 16, so the stray x is at 17. In the row with tru, the second line has t,
// r and u at 5 to 7, and the refusal points to the brace at 8, where the literal stops matching,
// not to its start.
TEST(DecodificarMensaje, ScanRefusalsSayWhere) {
  struct Caso {
    std::string linea;
    Posicion donde;
  };
  // In the last row the é takes two bytes but one column, which puts the x at 23; counting bytes
  // would give 24.
  const Caso casos[] = {
      {R"({"tipo":"Ping"} x)", {1, 17}},
      {R"("Ping")", {1, 1}},
      {R"(   "Ping")", {1, 4}},
      {"{\"tipo\":\"Ping\",\n\"x\":tru}", {2, 8}},
      {"{\"tipo\":\"Ping\",\"é\":1} x", {1, 23}},  // columns count characters, not bytes
  };
  for (const auto& c : casos) {
    const Decodificado d = decodificar_mensaje(c.linea);
    ASSERT_FALSE(d.ok()) << c.linea;
    // Checked before the dereference below, since reading an empty optional is undefined
    // behaviour.
    ASSERT_TRUE(d.rechazo().posicion.has_value()) << c.linea;
    EXPECT_EQ(*d.rechazo().posicion, c.donde) << c.linea << " → " << d.rechazo().texto;
  }
  // Field refusals carry no position.
  const Decodificado campo = decodificar_mensaje(R"({"tipo":"Auth"})");
  ASSERT_FALSE(campo.ok());
  EXPECT_FALSE(campo.rechazo().posicion.has_value());
}

// Pins the content of refusal texts without fixing their wording: only the listed fragments have
// to appear, so sentences can be rephrased freely around them.
TEST(DecodificarMensaje, RefusalsNameWhatWasWrong) {
  const Decodificado desconocido = decodificar_mensaje(R"({"tipo":"ping"})");
  ASSERT_FALSE(desconocido.ok());
  const std::string& texto = desconocido.rechazo().texto;
  EXPECT_NE(texto.find("\"ping\""), std::string::npos) << texto;
  // Each search starts where the previous name ended, so the text must list the names in the same
  // order as nombres_de_mensajes(). It also stops one occurrence from satisfying two names when
  // one is contained in another.
  std::size_t desde = 0;
  // A new message type changes this count, and the number here has to be updated with it.
  ASSERT_EQ(nombres_de_mensajes().size(), 29u);
  for (const auto nombre : nombres_de_mensajes()) {
    const auto at = texto.find(std::string(nombre), desde);
    ASSERT_NE(at, std::string::npos) << nombre << " missing or out of order in: " << texto;
    desde = at + nombre.size();
  }

  struct Caso {
    std::string linea;
    std::vector<std::string> nombra;
  };
  // Numeric refusals must give both the offending value and the expected kind, as 256 and byte do.
  // For positional messages the fragments are counts without the tag: ["Ping",1] brings 1 element
  // where 0 are wanted, and ["Buscar","x"] brings 1 of 2.
  const Caso casos[] = {
      {R"({"tipo":"Auth"})", {"token"}},
      {R"({"tipo":"Auth","token":"a","token":"b"})", {"token"}},
      {R"({"tipo":"SetVolumen","upvol":256})", {"256", "byte"}},
      {R"({"tipo":"SetVolumen","upvol":50.0})", {"floating-point", "50.0", "byte"}},
      {R"({"tipo":"SetVolumen","upvol":"50"})", {"string", "\"50\"", "byte"}},
      {R"({"tipo":"MoverEnPlaylist","indice":1,"arriba":1})", {"integer 1", "flag"}},
      {R"({"tipo":"EliminarDePlaylist","indice":-1})", {"-1", "size"}},
      {R"({"tipo":"CopiarHoraParrilla","dia_orig":1,"hora_dest":2})", {"hora_orig"}},
      {R"(["Ping",1])", {"1", "0"}},
      {R"(["Buscar","x"])", {"1", "2"}},
      {R"({"tipo":"Ping"} x)", {"trailing"}},
      {R"({"tipo":"Ping")", {"end of input"}},
  };
  for (const auto& c : casos) {
    const Decodificado d = decodificar_mensaje(c.linea);
    ASSERT_FALSE(d.ok()) << c.linea;
    // Fragments are looked up independently, so their order in the text does not matter.
    for (const auto& palabra : c.nombra) {
      EXPECT_NE(d.rechazo().texto.find(palabra), std::string::npos) << c.linea << " → " << d.rechazo().texto;
    }
  }
}

// Our own server writer's records decode back equal inside the client messages that carry the same fields.
TEST(DecodificarMensaje, RecordsWrittenByTheServerReadBack) {
  // The fixed seed repeats the same sequence on each run with a given standard library, so a
  // failing record can be reproduced.
  std::mt19937 gen(7);
  auto texto = [&] {
    // The pieces are chosen for what JSON must escape or carry through: quotes, backslashes,
    // control characters and multi-byte UTF-8. Their small alphabet also cannot spell a message
    // name, which the renaming below depends on.
    static const char* const kTrozos[] = {"a", "\"", "\\", "/", "\x01", "\n", "\x1f", "\x7f", "é", "😀", "|"};
    std::string s;
    // The count is drawn once, from 0 to 8, so empty strings are covered too.
    for (int i = std::uniform_int_distribution<int>(0, 8)(gen); i > 0; --i) {
      s += kTrozos[std::uniform_int_distribution<int>(0, static_cast<int>(std::size(kTrozos)) - 1)(gen)];
    }
    return s;
  };
  // Draws an int and narrows it, because uniform_int_distribution is not defined for 8-bit types.
  // The full 0 to 255 range is deliberate for days and hours: decoding limits them to a byte, and
  // calendar limits are left to the dispatcher, which refuses hour 24.
  auto byte = [&] { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(gen)); };
  for (int n = 0; n < 1000; ++n) {
    srv::PautajeObtenido p{texto(), byte(), byte(), {}};
    srv::BotoneraObtenida b;
    srv::ParrillaObtenida g{byte(), byte(), {}};
    // n % 4 cycles through lists of 0, 1, 2 and 3 records, so empty lists are tested as well.
    for (int i = n % 4; i > 0; --i) {
      p.entradas.push_back({texto(), texto(), texto(), texto()});
      b.botones.push_back({byte(), texto(), texto(), texto()});
      g.items.push_back(texto());
    }
    // Replaces the first occurrence of the server's name with the client's. If the encoder stopped
    // writing that name, find would return npos and replace would throw out_of_range, failing the
    // test instead of passing unnoticed.
    auto como = [](std::string linea, std::string_view de, std::string_view a) {
      return linea.replace(linea.find(de), de.size(), a);
    };
    const Decodificado dp = decodificar_mensaje(como(codificar(p), "PautajeObtenido", "GuardarPautaje"));
    ASSERT_TRUE(dp.ok()) << motivo_de(dp);
    EXPECT_EQ(dp.mensaje(), MsgCliente(cli::GuardarPautaje{p.tipo_p, p.hora, p.minuto, p.entradas}));
    const Decodificado db = decodificar_mensaje(como(codificar(b), "BotoneraObtenida", "GuardarBotonera"));
    ASSERT_TRUE(db.ok()) << motivo_de(db);
    EXPECT_EQ(db.mensaje(), MsgCliente(cli::GuardarBotonera{b.botones}));
    const Decodificado dg = decodificar_mensaje(como(codificar(g), "ParrillaObtenida", "GuardarParrilla"));
    ASSERT_TRUE(dg.ok()) << motivo_de(dg);
    EXPECT_EQ(dg.mensaje(), MsgCliente(cli::GuardarParrilla{g.dia, g.hora, g.items}));
  }
}

}  // namespace
