// The clapperboard card drawn on a plain cairo image surface, as GTK's draw function gets it.

#include "estudio/video/claqueta.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using ov::ClaquetaConfig;

struct Pixel {
  int a, r, g, b;  // premultiplied, as cairo stores them
};

// One 1280x720 surface per object. dibujar never clears it, so paint adds up over calls and a test
// that expects empty pixels needs a fresh Lienzo.
class Lienzo {
 public:
  // Cairo hands out a new image surface fully transparent, which is what lets vacio and the alpha
  // 0 checks mean "nothing was painted here".
  Lienzo() : s_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720), cairo_surface_destroy) {}
  void dibujar(const ClaquetaConfig& cfg) {
    cairo_t* cr = cairo_create(s_.get());
    ov::dibujar_claqueta(cr, 1280, 720, cfg);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so the surface is flushed before at reads its memory directly.
    cairo_surface_flush(s_.get());
  }
  Pixel at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(s_.get());
    const int stride = cairo_image_surface_get_stride(s_.get());
    std::uint32_t v = 0;
    // ARGB32 is one native-endian 32-bit word per pixel, so the shifts below give the right
    // channel on either byte order. Rows are stride bytes apart.
    std::memcpy(&v, data + y * stride + x * 4, 4);
    return {static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff),
            static_cast<int>(v & 0xff)};
  }
  bool vacio() const {
    for (int y = 0; y < 720; ++y) {
      for (int x = 0; x < 1280; ++x) {
        if (at(x, y).a != 0) return false;
      }
    }
    return true;
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s_;
};

ClaquetaConfig activa(const char* texto = "X") {
  ClaquetaConfig c;
  c.activo = true;
  c.texto = texto;
  return c;
}

TEST(Claqueta, DefaultCardIsFilledAtItsOpacityInsideTheRoundedBoxOnly) {
  Lienzo l;
  l.dibujar(activa());
  // Fill (0.05, 0.05, 0.4) at 0.75, premultiplied.
  const Pixel p = l.at(250, 700);
  // 0.75 * 255 = 191.25 for alpha, 0.05 * 0.75 * 255 = 9.6 for red and green, 0.4 * 0.75 * 255 =
  // 76.5 for blue, hence the tolerance of 1.
  EXPECT_NEAR(p.a, 191, 1);
  EXPECT_NEAR(p.r, 10, 1);
  EXPECT_NEAR(p.g, 10, 1);
  EXPECT_NEAR(p.b, 77, 1);
  EXPECT_EQ(l.at(230, 700).a, 0);   // left of the box
  EXPECT_EQ(l.at(240, 624).a, 0);   // the top-left corner is rounded off
  EXPECT_EQ(l.at(1040, 664).a, 0);  // right of the box (240 + 800)
  // The last column inside the box, at mid height where the corner rounding cannot reach it.
  EXPECT_NEAR(l.at(1039, 664).a, 191, 1);
  EXPECT_EQ(l.at(1039, 703).a, 0);  // the bottom-right corner too
  // The text's ink is centred: the crossing of the X sits at the box's centre, in the text colour.
  const Pixel centro = l.at(640, 664);
  EXPECT_EQ(centro.a, 255);
  EXPECT_GT(centro.r, 200);
}

TEST(Claqueta, BoxPlacementAndRadius) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    const char* posicion;
    int ancho, alto;
    double radio;
    double x, y, r;
  } casos[] = {
      {"Bottom", 800, 80, 12, 240, 624, 12}, {"Top", 800, 80, 12, 240, 16, 12},
      {"Center", 800, 80, 12, 240, 320, 12}, {"cualquiera", 800, 80, 12, 240, 624, 12},
      {"Bottom", 800, 30, 60, 240, 674, 15}, {"Bottom", 800, 80, -5, 240, 624, 0},
      {"Bottom", 40, 80, nan, 620, 624, 20}, {"Top", 2000, 80, 12, -360, 16, 12},
      {"Bottom", -10, 80, 12, 645, 624, 0},
  };
  // Bottom leaves 16 below: 720 - 80 - 16 = 624, and an unknown position counts as Bottom. The
  // radius is held between 0 and half the shorter side, so 60 on a height of 30 gives 15, and NaN
  // on a width of 40 gives 20. Widths are not clamped: (1280 - 2000) / 2 = -360.
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.posicion) + " r=" + std::to_string(c.radio) + " w=" + std::to_string(c.ancho));
    ClaquetaConfig cfg = activa();
    cfg.posicion = c.posicion;
    cfg.ancho = c.ancho;
    cfg.alto = c.alto;
    cfg.radio = c.radio;
    const auto caja = ov::claqueta_caja(cfg, 1280, 720);
    EXPECT_DOUBLE_EQ(caja.x, c.x);
    EXPECT_DOUBLE_EQ(caja.y, c.y);
    EXPECT_DOUBLE_EQ(caja.r, c.r);
  }
  ClaquetaConfig custom = activa();
  custom.posicion = "Custom";
  custom.x = 40;
  custom.y = -30;
  const auto caja = ov::claqueta_caja(custom, 1280, 720);
  // Custom takes x and y as they are, even off the surface.
  EXPECT_EQ(caja.x, 40);
  EXPECT_EQ(caja.y, -30);
}

TEST(Claqueta, PositionsMoveThePaint) {
  Lienzo top;
  ClaquetaConfig cfg = activa();
  cfg.posicion = "Top";
  top.dibujar(cfg);
  EXPECT_EQ(top.at(640, 15).a, 0);
  // Column 300 is clear of both the rounded corners and the centred text, so only the fill is
  // measured.
  EXPECT_GT(top.at(300, 17).a, 0);
  EXPECT_EQ(top.at(300, 700).a, 0);
  Lienzo centro;
  cfg.posicion = "Center";
  centro.dibujar(cfg);
  EXPECT_EQ(centro.at(300, 319).a, 0);
  EXPECT_GT(centro.at(300, 321).a, 0);
}

TEST(Claqueta, NothingIsDrawnWithoutTextOrWhenOff) {
  Lienzo sin_texto;
  sin_texto.dibujar(activa(""));
  EXPECT_TRUE(sin_texto.vacio());
  Lienzo apagada;
  ClaquetaConfig cfg = activa();
  cfg.activo = false;
  apagada.dibujar(cfg);
  EXPECT_TRUE(apagada.vacio());
}

}  // namespace
