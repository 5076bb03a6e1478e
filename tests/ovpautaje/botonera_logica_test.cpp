/*
 * Checks the rules behind a grid of sound buttons without opening a window. Each CSS rule joins a
 * widget name with the colours of its slot, so the sheet test rests on the two behaviours checked
 * before it. The drop tests take separate steps: percent decoding, picking one path from a URI
 * list, naming a button and refusing paths. One test sets the global i18n language, because it
 * matches English error text.
 */
#include "ovpautaje/botonera_logica.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ovpautaje/i18n.hpp"

namespace {

namespace bt = ov::botonera;
namespace sb = ov::storage_botonera;

TEST(ButtonColours, TextColourFollowsLuminanceOverThePalette) {
  for (std::size_t ranura = 0; ranura < 40; ++ranura) {
    SCOPED_TRACE(ranura);
    const bt::ColorBoton c = bt::color_de_ranura(ranura);
    // The palette repeats every 15 slots: green at 8 returns at 23 and 38, amber at 10 returns at
    // 25, and the next amber, 40, is past the loop.
    const bool verde = ranura == 8 || ranura == 23 || ranura == 38;
    const bool ambar = ranura == 10 || ranura == 25;
    if (verde) {
      EXPECT_EQ(c.fondo, "#558b2f");
    }
    if (ambar) {
      EXPECT_EQ(c.fondo, "#f57f17");
    }
    EXPECT_EQ(c.texto, verde || ambar ? "black" : "white");
  }
  EXPECT_EQ(bt::color_de_ranura(15).fondo, bt::color_de_ranura(0).fondo);
  EXPECT_EQ(bt::color_de_ranura(0).fondo, "#1565c0");
  EXPECT_EQ(bt::color_de_ranura(14).fondo, "#00600f");

  // The rule itself at its edges, and input that is no colour.
  EXPECT_EQ(bt::color_texto("#ffffff"), "black");
  EXPECT_EQ(bt::color_texto("#000000"), "white");
  EXPECT_EQ(bt::color_texto("#727272"), "white");  // grey luminance 114/255 = 0.447
  EXPECT_EQ(bt::color_texto("#737373"), "black");  // 115/255 = 0.451
  EXPECT_EQ(bt::color_texto("#FFFFFF"), "black");
  // Malformed input falls back to white: no leading #, too few or too many digits, or characters
  // that are not hex.
  for (const char* malo : {"", "ffffff", "#fff", "#gggggg", "#ffffff0"}) EXPECT_EQ(bt::color_texto(malo), "white");
}

TEST(ButtonColours, WidgetNamesAndTheColourSheet) {
  EXPECT_EQ(bt::nombre_widget(0, 3, 4), "fx034");
  EXPECT_EQ(bt::nombre_widget(4, 7, 0), "fx470");

  sb::TabBotonera tab = sb::tab_por_defecto(3);
  tab.botones[0] = sb::Boton{"/a.wav", "a"};
  tab.botones[8] = sb::Boton{"/b.wav", "b"};
  // Rows hold five slots, so slot 8 is row 1, column 3 (8 = 1*5 + 3) and becomes fx213 on tab
  // index 2. Slots without a button get no rule.
  EXPECT_EQ(bt::css_colores_tab(tab, 2),
            "#fx200 { background:#1565c0; color:white; }\n"
            "#fx213 { background:#558b2f; color:black; }\n");
  EXPECT_EQ(bt::css_colores_tab(sb::tab_por_defecto(1), 0), "");

  // The sheet carries every tab's rules, in tab order.
  std::vector<sb::TabBotonera> tabs(5, sb::tab_por_defecto(1));
  // Tab 4 is filled before tab 1, so the expected order can only come from the tab index.
  tabs[4].botones[39] = sb::Boton{"/z.wav", "z"};
  tabs[1].botones[15] = sb::Boton{"/y.wav", "y"};
  EXPECT_EQ(bt::css_colores(tabs),
            "#fx130 { background:#1565c0; color:white; }\n"
            "#fx474 { background:#00838f; color:white; }\n");
}

TEST(ButtonDrops, UriDecode) {
  struct Caso {
    std::string entrada;
    std::string salida;
  };
  // A percent sign is decoded only when two hex digits follow, and is otherwise kept. In /x%%41
  // the first one precedes %4, so it stays, and %41 then becomes A.
  const Caso casos[] = {
      {"/d/t%C3%A9.wav", "/d/té.wav"},
      {"/a%20b%23c%25d%3Fe", "/a b#c%d?e"},
      {"/x%3f%2F", "/x?/"},
      {"/x%4", "/x%4"},
      {"/x%zz.wav", "/x%zz.wav"},
      {"/x%", "/x%"},
      {"/x%%41", "/x%A"},
      {"/x.wav\r\r", "/x.wav"},
      {"/%FF.wav", "/\xff.wav"},  // raw bytes: whether they may be stored is decided by the caller
      {"", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(bt::uri_decode(c.entrada), c.salida) << c.entrada;
}

TEST(ButtonDrops, UriListGivesTheFirstLocalPath) {
  struct Caso {
    const char* texto;
    std::optional<std::string> ruta;
  };
  // The first line that yields an absolute local path wins. A file URI with a host is skipped,
  // while a bare absolute path is accepted with its ends trimmed and inner spaces kept.
  const Caso casos[] = {
      {"# c\r\nfile:///d/t%C3%A9.wav\r\n", "/d/té.wav"},
      {"file:///d/a.wav\r\nfile:///d/b.wav\r\n", "/d/a.wav"},
      {"http://x\nrel.wav\n\n  /abs/plain path.mp3  \n", "/abs/plain path.mp3"},
      {"http://x\nrel.wav\nfile://host/share/x.wav\n", std::nullopt},
      {"# one\n#two\r\n", std::nullopt},
      {"", std::nullopt},
      {"   \r\n\t\n", std::nullopt},
      {"/plain/only.ogg", "/plain/only.ogg"},
  };
  for (const Caso& c : casos) EXPECT_EQ(bt::ruta_de_lista_uris(c.texto), c.ruta) << c.texto;
}

TEST(ButtonDrops, NamingAndWhichPathsMayBeStored) {
  struct Caso {
    std::string ruta;
    std::string nombre;
  };
  // Only the last extension is dropped, and a leading dot does not start one. A file name that is
  // not valid UTF-8, or a path with no name, gives the whole path.
  const Caso casos[] = {
      {"/m/x.mp3", "x"},
      {"/m/a.b.wav", "a.b"},
      {"/m/sin_extension", "sin_extension"},
      {"/m/.oculto", ".oculto"},
      {"/m/t\xc3\xa9.ogg", "t\xc3\xa9"},
      {"/m/\xff.wav", "/m/\xff.wav"},
      {"/", "/"},
  };
  for (const Caso& c : casos) EXPECT_EQ(sb::nombre_por_defecto(c.ruta), c.nombre) << c.ruta;

  i18n::detail::reset_for_tests();
  i18n::init("en");
  EXPECT_TRUE(bt::validar_ruta_boton("/m/a #b%c?é.wav"));
  for (const std::string& mala : {std::string("/m/\xff.wav"), std::string("/m/a\nb.wav"), std::string("/m/a\rb.wav"),
                                  std::string("/m/a\tb.wav")}) {
    auto v = bt::validar_ruta_boton(mala);
    ASSERT_FALSE(v) << mala;
    EXPECT_NE(v.error().find("cannot be put on a button"), std::string::npos) << v.error();
    EXPECT_EQ(v.error().find('\xff'), std::string::npos) << "the status text stays UTF-8";
  }
  i18n::detail::reset_for_tests();
}

TEST(ButtonStyle, BaseSheetKeepsThePlayingBorderWithoutImportant) {
  const std::string base = bt::kEstiloBase;
  EXPECT_EQ(base.find("!important"), std::string::npos);
  // The match is on exact text, including the two spaces after the colour, so even reformatting
  // the sheet fails here.
  EXPECT_NE(base.find("button.fx-play { border:3px solid #ffffff;  border-radius:4px;"), std::string::npos);
  EXPECT_NE(base.find("label.tab-label { font-weight:bold; padding:2px 8px; }"), std::string::npos);
}

}  // namespace
