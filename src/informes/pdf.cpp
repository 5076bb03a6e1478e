#include "informes/pdf.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gio/gio.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "informes/exportar_csv.hpp"
#include "informes/formato.hpp"
#include "informes/recursos.hpp"
#include "informes/resumen.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

// A4 portrait in points; the content column runs from x 48 to x 547.
constexpr double kAnchoPagina = 595;
constexpr double kAltoPagina = 842;
constexpr double kIzquierda = 48;
constexpr double kDerecha = 547;
constexpr double kAnchoColumna = kDerecha - kIzquierda;
constexpr double kInicioCuerpo = 84;
constexpr double kLimite = 798;
constexpr size_t kBytesTitulo = 68;
constexpr double kXHoras = 122;
// The times of a date wrap at the page's right margin.
constexpr double kAnchoHoras = kDerecha - kXHoras;
// A shown title ends at least this far before the figures of its band.
constexpr double kHolguraTitulo = 8;

struct Color {
  double r, g, b;
};

enum class Estilo : char {
  kTituloCabecera,
  kSubtitulo,
  kMedio,
  kPagina,
  kTituloSeccion,
  kCifras,
  kContinuacion,
  kFecha,
  kHoras,
  kPie,
  kEncabezadoResumen,
  kColumnas,
  kFila,
};

struct Fuente {
  bool negrita;
  double puntos;
};

Fuente fuente(Estilo estilo) {
  switch (estilo) {
    case Estilo::kTituloCabecera:
      return {true, 14.5};
    case Estilo::kSubtitulo:
      return {false, 9};
    case Estilo::kMedio:
      return {true, 8};
    case Estilo::kPagina:
      return {true, 8.5};
    case Estilo::kTituloSeccion:
      return {true, 10};
    case Estilo::kCifras:
      return {false, 8.5};
    case Estilo::kContinuacion:
      return {true, 8};
    case Estilo::kFecha:
      return {true, 9.5};
    case Estilo::kHoras:
      return {false, 9};
    case Estilo::kPie:
      return {false, 7.5};
    case Estilo::kEncabezadoResumen:
      return {true, 11};
    case Estilo::kColumnas:
      return {true, 8.5};
    case Estilo::kFila:
      return {false, 9};
  }
  return {false, 9};
}

struct UnrefGObject {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, UnrefGObject>;

// One run of a laid-out line, ready for cairo: its font, its glyphs placed from the line's start and
// baseline, and its text with the glyph clusters, so the PDF keeps the text searchable.
struct Tramo {
  cairo_scaled_font_t* fuente = nullptr;
  std::vector<cairo_glyph_t> glifos;
  std::string texto;
  std::vector<cairo_text_cluster_t> grupos;

  Tramo() = default;
  Tramo(Tramo&& otro) noexcept
      : fuente(std::exchange(otro.fuente, nullptr)),
        glifos(std::move(otro.glifos)),
        texto(std::move(otro.texto)),
        grupos(std::move(otro.grupos)) {}
  Tramo(const Tramo&) = delete;
  Tramo& operator=(const Tramo&) = delete;
  Tramo& operator=(Tramo&&) = delete;
  ~Tramo() {
    if (fuente != nullptr) cairo_scaled_font_destroy(fuente);
  }
};

struct LineaPreparada {
  PangoLayoutLine* linea = nullptr;
  bool directa = false;  // drawn from `tramos`; otherwise through Pango's own renderer
  std::vector<Tramo> tramos;
};

struct TextoPreparado {
  LayoutPtr layout;
  std::vector<LineaPreparada> lineas;
};

// The runs of a left-to-right line of known glyphs; false for anything else (right-to-left text, glyphs
// missing from every font), which Pango's renderer then draws.
bool preparar_linea(PangoLayoutLine* linea, const char* texto_layout, std::vector<Tramo>& tramos) {
  double x = 0;
  for (GSList* r = linea->runs; r != nullptr; r = r->next) {
    auto* run = static_cast<PangoGlyphItem*>(r->data);
    PangoItem* item = run->item;
    PangoGlyphString* glifos = run->glyphs;
    if (item->analysis.level % 2 != 0 || !PANGO_IS_CAIRO_FONT(item->analysis.font)) return false;
    cairo_scaled_font_t* fuente = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(item->analysis.font));
    if (fuente == nullptr || cairo_scaled_font_status(fuente) != CAIRO_STATUS_SUCCESS) return false;
    Tramo tramo;
    tramo.fuente = cairo_scaled_font_reference(fuente);
    tramo.texto.assign(texto_layout + item->offset, static_cast<size_t>(item->length));
    // The clusters must cover the run's text from its first byte, or cairo refuses the whole call.
    if (glifos->num_glyphs > 0 && glifos->log_clusters[0] != 0) return false;
    for (int i = 0; i < glifos->num_glyphs; ++i) {
      const PangoGlyphInfo& g = glifos->glyphs[i];
      if (g.glyph == PANGO_GLYPH_EMPTY || (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0) return false;
      tramo.glifos.push_back({g.glyph, x + static_cast<double>(g.geometry.x_offset) / PANGO_SCALE,
                              static_cast<double>(g.geometry.y_offset) / PANGO_SCALE});
      x += static_cast<double>(g.geometry.width) / PANGO_SCALE;
      const int inicio = glifos->log_clusters[i];
      if (i > 0 && glifos->log_clusters[i - 1] == inicio) {
        ++tramo.grupos.back().num_glyphs;
        continue;
      }
      if (i > 0 && inicio < glifos->log_clusters[i - 1]) return false;
      if (!tramo.grupos.empty()) tramo.grupos.back().num_bytes = inicio - glifos->log_clusters[i - 1];
      tramo.grupos.push_back({0, 1});
    }
    if (!tramo.grupos.empty()) {
      tramo.grupos.back().num_bytes = item->length - glifos->log_clusters[glifos->num_glyphs - 1];
      if (tramo.grupos.back().num_bytes <= 0) return false;
    } else if (item->length > 0) {
      return false;
    }
    tramos.push_back(std::move(tramo));
  }
  return true;
}

// Text through Pango: "Sans" resolves to DejaVu Sans, and characters that font lacks fall back to other
// installed fonts instead of empty boxes. Laid-out texts are kept by style and text with their glyphs
// ready for cairo: a long report repeats the same dates and times thousands of times, and shaping and
// converting them once keeps it about as fast as cairo's own text calls.
// thread: the one laying the report out; Pango's own drawing of a line elsewhere holds `cerrojo()`, which
// every use of Pango here holds too (Pango's fonts are not shared between threads otherwise).
class Textos {
 public:
  explicit Textos(cairo_t* cr) : contexto_(pango_cairo_create_context(cr)) {
    // Unhinted metrics: the widths measured are those of the glyphs placed in the PDF.
    cairo_font_options_t* opciones = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opciones, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opciones, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(contexto_.get(), opciones);
    cairo_font_options_destroy(opciones);
    pango_context_set_round_glyph_positions(contexto_.get(), FALSE);
    for (size_t i = 0; i < descripciones_.size(); ++i) {
      const Fuente f = fuente(static_cast<Estilo>(i));
      PangoFontDescription* d = pango_font_description_new();
      pango_font_description_set_family(d, "Sans");
      pango_font_description_set_style(d, PANGO_STYLE_NORMAL);
      pango_font_description_set_weight(d, f.negrita ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
      pango_font_description_set_absolute_size(d, f.puntos * PANGO_SCALE);
      descripciones_[i] = d;
    }
  }
  ~Textos() {
    for (PangoFontDescription* d : descripciones_) pango_font_description_free(d);
  }
  Textos(const Textos&) = delete;
  Textos& operator=(const Textos&) = delete;

  // The laid-out text (times wrap at the page's right margin, everything else stays on one line).
  // Shared, so a text in use survives the cache being emptied meanwhile.
  std::shared_ptr<const TextoPreparado> preparado(Estilo estilo, std::string_view texto) {
    // Titles, their figures and page numbers are drawn about once each: keeping them would only push the
    // repeated dates and times out.
    const bool guardar = estilo != Estilo::kTituloSeccion && estilo != Estilo::kCifras &&
                         estilo != Estilo::kContinuacion && estilo != Estilo::kPagina && estilo != Estilo::kPie;
    if (guardar) {
      clave_.assign(1, static_cast<char>(estilo));
      clave_.append(texto);
      if (auto it = cache_.find(clave_); it != cache_.end()) return it->second;
      if (cache_.size() >= kMaximoCache) {
        const std::lock_guard<std::mutex> pango(cerrojo_);
        cache_.clear();
      }
    }
    auto nuevo = std::make_shared<TextoPreparado>();
    const std::lock_guard<std::mutex> pango(cerrojo_);
    nuevo->layout = crear(estilo, texto);
    const char* texto_layout = pango_layout_get_text(nuevo->layout.get());
    for (GSList* l = pango_layout_get_lines_readonly(nuevo->layout.get()); l != nullptr; l = l->next) {
      LineaPreparada linea;
      linea.linea = static_cast<PangoLayoutLine*>(l->data);
      linea.directa = preparar_linea(linea.linea, texto_layout, linea.tramos);
      if (!linea.directa) linea.tramos.clear();
      nuevo->lineas.push_back(std::move(linea));
    }
    if (guardar) cache_.emplace(clave_, nuevo);
    return nuevo;
  }

  double ancho(const TextoPreparado& p) {
    const std::lock_guard<std::mutex> pango(cerrojo_);
    return ancho_de(p.layout.get());
  }
  double ancho(Estilo estilo, std::string_view texto) { return ancho(*preparado(estilo, texto)); }

  // Measures without keeping the layout: for the many trial cuts of an over-wide title.
  double ancho_suelto(Estilo estilo, std::string_view texto) {
    const std::lock_guard<std::mutex> pango(cerrojo_);
    LayoutPtr l = crear(estilo, texto);
    return ancho_de(l.get());
  }

  std::mutex& cerrojo() { return cerrojo_; }

 private:
  static constexpr size_t kMaximoCache = 16384;

  LayoutPtr crear(Estilo estilo, std::string_view texto) {
    LayoutPtr l(pango_layout_new(contexto_.get()));
    pango_layout_set_font_description(l.get(), descripciones_[static_cast<size_t>(estilo)]);
    if (estilo == Estilo::kHoras) {
      pango_layout_set_width(l.get(), static_cast<int>((kDerecha - kXHoras) * PANGO_SCALE));
      pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
    }
    // Plain text, never markup: a title such as "<b>" or "=HYPERLINK(…)" prints as written.
    if (is_valid_utf8(texto)) {
      pango_layout_set_text(l.get(), texto.data(), static_cast<int>(texto.size()));
    } else {
      const std::string valido = to_valid_utf8(texto);
      pango_layout_set_text(l.get(), valido.data(), static_cast<int>(valido.size()));
    }
    return l;
  }

  static double ancho_de(PangoLayout* l) {
    PangoRectangle logico;
    pango_layout_get_extents(l, nullptr, &logico);
    return static_cast<double>(logico.width) / PANGO_SCALE;
  }

  std::mutex cerrojo_;
  std::unique_ptr<PangoContext, UnrefGObject> contexto_;
  std::array<PangoFontDescription*, 13> descripciones_{};
  std::unordered_map<std::string, std::shared_ptr<const TextoPreparado>> cache_;
  std::string clave_;
};

// What a page's body draws, gathered by colour and by font and colour, and drawn when the page is done: a
// year's report is some 150 000 striped rows, and cairo's PDF surface pays for every operation (recorded,
// analysed, then written), so one fill per colour and one glyph run per font and colour make a page a dozen
// operations instead of hundreds. Nothing in a page's body overlaps anything else in it, so drawing all fills
// before all texts gives the same picture; the header and the rules, drawn at once, lie clear of the body.
class Lote {
 public:
  Lote() = default;
  ~Lote() {
    for (Glifos& g : glifos_) cairo_scaled_font_destroy(g.fuente);
  }
  Lote(const Lote&) = delete;
  Lote& operator=(const Lote&) = delete;

  void rectangulo(double x, double y, double w, double h, Color c) {
    auto it = std::find_if(rellenos_.begin(), rellenos_.end(), [&](const Relleno& r) { return igual(r.color, c); });
    if (it == rellenos_.end()) it = rellenos_.insert(rellenos_.end(), Relleno{c, {}});
    it->rectangulos.push_back({x, y, w, h});
  }

  // One laid-out line with its baseline at (x, base); `duenno` keeps the line alive until the page is drawn.
  void texto(const std::shared_ptr<const TextoPreparado>& duenno, const LineaPreparada& linea, double x, double base,
             Color c) {
    if (!linea.directa) {
      sueltas_.push_back({duenno, &linea, x, base, c});
      return;
    }
    for (const Tramo& tramo : linea.tramos) {
      Glifos& g = grupo(tramo.fuente, c);
      for (const cairo_glyph_t& glifo : tramo.glifos) g.glifos.push_back({glifo.index, glifo.x + x, glifo.y + base});
      g.texto.append(tramo.texto);
      g.grupos.insert(g.grupos.end(), tramo.grupos.begin(), tramo.grupos.end());
    }
  }

  // Draws with the colours and fonts in the order `anterior` drew them (a page drawn as the one before it).
  void mismo_orden_que(const Lote& anterior) {
    for (const Relleno& r : anterior.rellenos_) rellenos_.push_back({r.color, {}});
    for (const Glifos& g : anterior.glifos_)
      glifos_.push_back({cairo_scaled_font_reference(g.fuente), g.color, {}, {}, {}});
  }

  // Draws everything gathered, fills first, and empties the batch. `pango` is held while Pango draws.
  void dibujar(cairo_t* cr, std::mutex& pango) {
    for (Relleno& r : rellenos_) {
      if (r.rectangulos.empty()) continue;
      cairo_set_source_rgb(cr, r.color.r, r.color.g, r.color.b);
      for (const auto& [x, y, w, h] : r.rectangulos) cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
      r.rectangulos.clear();
    }
    for (Glifos& g : glifos_) {
      if (g.glifos.empty()) continue;
      cairo_set_source_rgb(cr, g.color.r, g.color.g, g.color.b);
      cairo_set_scaled_font(cr, g.fuente);
      cairo_show_text_glyphs(cr, g.texto.data(), static_cast<int>(g.texto.size()), g.glifos.data(),
                             static_cast<int>(g.glifos.size()), g.grupos.data(), static_cast<int>(g.grupos.size()),
                             static_cast<cairo_text_cluster_flags_t>(0));
      g.glifos.clear();
      g.texto.clear();
      g.grupos.clear();
    }
    // Lines Pango draws itself (right-to-left text, glyphs no font has).
    if (sueltas_.empty()) return;
    const std::lock_guard<std::mutex> bloqueo(pango);
    for (const Suelta& s : sueltas_) {
      cairo_set_source_rgb(cr, s.color.r, s.color.g, s.color.b);
      cairo_move_to(cr, s.x, s.base);
      pango_cairo_show_layout_line(cr, s.linea->linea);
    }
    sueltas_.clear();
  }

 private:
  struct Relleno {
    Color color;
    std::vector<std::array<double, 4>> rectangulos;
  };
  struct Glifos {
    cairo_scaled_font_t* fuente;  // a reference of our own
    Color color;
    std::vector<cairo_glyph_t> glifos;
    std::string texto;
    std::vector<cairo_text_cluster_t> grupos;
  };
  struct Suelta {
    std::shared_ptr<const TextoPreparado> texto;
    const LineaPreparada* linea;
    double x, base;
    Color color;
  };

  static bool igual(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

  Glifos& grupo(cairo_scaled_font_t* fuente, Color c) {
    for (Glifos& g : glifos_) {
      if (g.fuente == fuente && igual(g.color, c)) return g;
    }
    glifos_.push_back({cairo_scaled_font_reference(fuente), c, {}, {}, {}});
    return glifos_.back();
  }

  std::vector<Relleno> rellenos_;
  std::vector<Glifos> glifos_;
  std::vector<Suelta> sueltas_;
};

// A line across the page (the rules under the header, after a section and above the footer).
struct Raya {
  double x0, y0, x1, y1, grosor;
  Color color;
};

// One page as laid out, for drawing: its header's page number, its rules and its body, drawn in that order.
struct Pagina {
  uint32_t numero = 1;
  std::shared_ptr<const TextoPreparado> texto_numero;  // "Pág. n"
  double x_numero = 0;
  std::vector<Raya> rayas;
  Lote cuerpo;
};

// What every page header shows besides its number, laid out once.
struct TextosCabecera {
  std::shared_ptr<const TextoPreparado> titulo;
  std::shared_ptr<const TextoPreparado> subtitulo;
  std::shared_ptr<const TextoPreparado> medio;  // null when there is no station name
};

// Draws laid-out pages on the PDF surface, one after the other.
// thread: one at a time; the drawing thread of `Prensa`.
class Imprenta {
 public:
  Imprenta(cairo_t* cr, std::mutex& pango, cairo_surface_t* logo, TextosCabecera cabecera)
      : cr_(cr), pango_(pango), logo_(logo), cabecera_(std::move(cabecera)) {}

  void imprimir(Pagina& pagina) {
    cabecera(pagina);
    for (const Raya& r : pagina.rayas) {
      cairo_set_source_rgb(cr_, r.color.r, r.color.g, r.color.b);
      cairo_set_line_width(cr_, r.grosor);
      cairo_move_to(cr_, r.x0, r.y0);
      cairo_line_to(cr_, r.x1, r.y1);
      cairo_stroke(cr_);
    }
    pagina.cuerpo.dibujar(cr_, pango_);
    cairo_show_page(cr_);
  }

 private:
  void rectangulo(double x, double y, double w, double h, Color c) {
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }

  // The first line of a text with its baseline at (x, base).
  void texto(const TextoPreparado* p, double x, double base, Color c) {
    if (p == nullptr || p->lineas.empty()) return;
    const LineaPreparada& linea = p->lineas.front();
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    if (!linea.directa) {
      const std::lock_guard<std::mutex> bloqueo(pango_);
      cairo_move_to(cr_, x, base);
      pango_cairo_show_layout_line(cr_, linea.linea);
      return;
    }
    for (const Tramo& tramo : linea.tramos) {
      colocados_.assign(tramo.glifos.begin(), tramo.glifos.end());
      for (cairo_glyph_t& g : colocados_) {
        g.x += x;
        g.y += base;
      }
      cairo_set_scaled_font(cr_, tramo.fuente);
      cairo_show_text_glyphs(cr_, tramo.texto.data(), static_cast<int>(tramo.texto.size()), colocados_.data(),
                             static_cast<int>(colocados_.size()), tramo.grupos.data(),
                             static_cast<int>(tramo.grupos.size()), static_cast<cairo_text_cluster_flags_t>(0));
    }
  }

  void cabecera(const Pagina& pagina) {
    rectangulo(0, 0, kAnchoPagina, 76, {0.07, 0.10, 0.22});
    rectangulo(42, 6, 4, 68, {0.15, 0.42, 0.78});
    if (logo_ != nullptr) {
      const double escala = 60.0 / cairo_image_surface_get_height(logo_);
      cairo_save(cr_);
      cairo_translate(cr_, 50, 8);
      cairo_scale(cr_, escala, escala);
      cairo_set_source_surface(cr_, logo_, 0, 0);
      cairo_paint(cr_);
      cairo_restore(cr_);
    }
    texto(cabecera_.titulo.get(), 118, 32, {0.88, 0.94, 1.0});
    texto(cabecera_.subtitulo.get(), 118, 46, {0.55, 0.70, 0.92});
    texto(cabecera_.medio.get(), 118, 58, {0.8, 0.55, 1.0});
    texto(pagina.texto_numero.get(), pagina.x_numero, 38, {0.55, 0.65, 0.82});
    cairo_set_source_rgb(cr_, 0.2, 0.46, 0.8);
    cairo_set_line_width(cr_, 1.0);
    cairo_move_to(cr_, kIzquierda, 76);
    cairo_line_to(cr_, kDerecha, 76);
    cairo_stroke(cr_);
  }

  cairo_t* cr_;
  std::mutex& pango_;
  cairo_surface_t* logo_;
  TextosCabecera cabecera_;
  std::vector<cairo_glyph_t> colocados_;
};

// Lays out and draws at once: pages go to a thread of their own for drawing while the next ones are laid out,
// since cairo's writing of a page costs about as much again as laying it out. A few pages wait at the most.
// Without a thread to spare, each page is drawn as it is handed over.
class Prensa {
 public:
  explicit Prensa(Imprenta& imprenta) : imprenta_(imprenta) {
    try {
      hilo_ = std::thread([this] { imprimir_cola(); });
    } catch (const std::system_error&) {
      // No thread: pages are drawn on the caller's.
    }
  }
  ~Prensa() { terminar(); }
  Prensa(const Prensa&) = delete;
  Prensa& operator=(const Prensa&) = delete;

  void entregar(std::unique_ptr<Pagina> pagina) {
    if (!hilo_.joinable()) {
      imprenta_.imprimir(*pagina);
      return;
    }
    std::unique_lock<std::mutex> bloqueo(mutex_);
    hay_sitio_.wait(bloqueo, [this] { return cola_.size() < kEnEspera; });
    cola_.push_back(std::move(pagina));
    hay_pagina_.notify_one();
  }

  // Returns once every page handed over is drawn.
  void terminar() {
    if (!hilo_.joinable()) return;
    {
      const std::lock_guard<std::mutex> bloqueo(mutex_);
      fin_ = true;
    }
    hay_pagina_.notify_one();
    hilo_.join();
  }

 private:
  static constexpr std::size_t kEnEspera = 8;

  void imprimir_cola() {
    for (;;) {
      std::unique_ptr<Pagina> pagina;
      {
        std::unique_lock<std::mutex> bloqueo(mutex_);
        hay_pagina_.wait(bloqueo, [this] { return fin_ || !cola_.empty(); });
        if (cola_.empty()) return;
        pagina = std::move(cola_.front());
        cola_.pop_front();
      }
      hay_sitio_.notify_one();
      imprenta_.imprimir(*pagina);
    }
  }

  Imprenta& imprenta_;
  std::mutex mutex_;
  std::condition_variable hay_pagina_;
  std::condition_variable hay_sitio_;
  std::deque<std::unique_ptr<Pagina>> cola_;
  bool fin_ = false;
  std::thread hilo_;
};

struct LectorBytes {
  const unsigned char* datos;
  size_t largo;
  size_t pos = 0;
};

cairo_status_t leer_png(void* cierre, unsigned char* destino, unsigned int largo) {
  auto* lector = static_cast<LectorBytes*>(cierre);
  if (lector->largo - lector->pos < largo) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(lector->datos + lector->pos, largo, destino);
  lector->pos += largo;
  return CAIRO_STATUS_SUCCESS;
}

// The product logo, or null when it cannot be decoded (the headers then go without it).
cairo_surface_t* cargar_logo() {
  registrar_recursos_informes();
  GBytes* bytes = g_resources_lookup_data(std::string(kRecursoLogo).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return nullptr;
  gsize largo = 0;
  LectorBytes lector{static_cast<const unsigned char*>(g_bytes_get_data(bytes, &largo)), largo};
  cairo_surface_t* imagen = cairo_image_surface_create_from_png_stream(leer_png, &lector);
  g_bytes_unref(bytes);
  if (cairo_surface_status(imagen) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_height(imagen) <= 0) {
    cairo_surface_destroy(imagen);
    return nullptr;
  }
  return imagen;
}

cairo_status_t escribir_en_memoria(void* cierre, const unsigned char* datos, unsigned int largo) {
  static_cast<std::string*>(cierre)->append(reinterpret_cast<const char*>(datos), largo);
  return CAIRO_STATUS_SUCCESS;
}

std::string unir_horas(const std::vector<std::string>& horas) {
  std::string texto;
  for (size_t i = 0; i < horas.size(); ++i) {
    if (i > 0) texto += ", ";
    texto += horas[i];
  }
  return texto;
}

// Bytes of the title that the 68-byte rule keeps: never ending inside a character.
size_t corte_en_bytes(std::string_view titulo) {
  if (titulo.size() <= kBytesTitulo) return titulo.size();
  size_t corte = kBytesTitulo;
  while (corte > 0 && (static_cast<unsigned char>(titulo[corte]) & 0xC0) == 0x80) --corte;
  return corte;
}

// The title cut to its 68 bytes, then, when it would still reach into the figures, cut by measured width
// at a character boundary with "…" after it. Gives the shown text and its layout.
std::pair<std::string, std::shared_ptr<const TextoPreparado>> titulo_que_cabe(Textos& textos, std::string_view titulo,
                                                                              double ancho_maximo) {
  std::string mostrado = titulo_recortado(titulo);
  auto preparado = textos.preparado(Estilo::kTituloSeccion, mostrado);
  if (textos.ancho(*preparado) <= ancho_maximo) return {std::move(mostrado), std::move(preparado)};
  const std::string base = to_valid_utf8(titulo.substr(0, corte_en_bytes(titulo)));
  std::vector<size_t> cortes = {0};  // byte offsets where a character starts
  for (size_t i = 1; i < base.size(); ++i) {
    if ((static_cast<unsigned char>(base[i]) & 0xC0) != 0x80) cortes.push_back(i);
  }
  // The longest prefix whose text plus "…" fits; widths grow with the prefix.
  size_t bajo = 0, alto = cortes.size() - 1;
  while (bajo < alto) {
    const size_t medio = (bajo + alto + 1) / 2;
    const std::string prueba = base.substr(0, cortes[medio]) + "…";
    if (textos.ancho_suelto(Estilo::kTituloSeccion, prueba) <= ancho_maximo) {
      bajo = medio;
    } else {
      alto = medio - 1;
    }
  }
  mostrado = base.substr(0, cortes[bajo]) + "…";
  preparado = textos.preparado(Estilo::kTituloSeccion, mostrado);
  return {std::move(mostrado), std::move(preparado)};
}

class Documento {
 public:
  Documento(cairo_t* cr, std::string_view categoria, std::string_view desde, std::string_view hasta,
            std::string_view medio)
      : cr_(cr), textos_(cr), logo_(cargar_logo()) {
    subtitulo_ = "Audios Emitidos  ·  ";
    subtitulo_.append(categoria).append("  ·  ").append(desde).append(" al ").append(hasta);
    medio_ = medio;
  }

  ~Documento() {
    if (logo_ != nullptr) cairo_surface_destroy(logo_);
  }
  Documento(const Documento&) = delete;
  Documento& operator=(const Documento&) = delete;

  void dibujar(const std::vector<Entrada>& entradas) {
    TextosCabecera cabecera;
    cabecera.titulo = textos_.preparado(Estilo::kTituloCabecera, "Ondivo TV — Reporting Tool");
    cabecera.subtitulo = textos_.preparado(Estilo::kSubtitulo, subtitulo_);
    if (!medio_.empty()) cabecera.medio = textos_.preparado(Estilo::kMedio, medio_);
    Imprenta imprenta(cr_, textos_.cerrojo(), logo_, std::move(cabecera));
    Prensa prensa(imprenta);
    prensa_ = &prensa;
    empezar_pagina();
    const Agrupacion grupos = agrupar(entradas);
    size_t i = 0;
    for (const auto& [titulo, grupo] : grupos) seccion(titulo, grupo, i++);
    pie(grupos.size(), entradas.size());
    const auto [nacionales, interculturales] = leer_carpetas_clasificacion();
    const auto dias = calcular_resumen_por_dia(entradas, nacionales, interculturales);
    if (!dias.empty()) resumen(dias);
    prensa.entregar(std::move(pagina_));
    prensa.terminar();
    prensa_ = nullptr;
  }

 private:
  // One piece of a line of times: a time (with its comma when another follows) or the blank between two.
  struct Pieza {
    std::shared_ptr<const TextoPreparado> texto;
    double x;
  };

  void linea(double x0, double y0, double x1, double y1, double grosor, Color c) {
    pagina_->rayas.push_back({x0, y0, x1, y1, grosor, c});
  }

  // Text of the page's body, drawn with the page (see `Lote`).
  void texto(Estilo estilo, double x, double base, std::string_view contenido, Color c) {
    if (!contenido.empty()) texto_preparado(textos_.preparado(estilo, contenido), x, base, c);
  }

  void texto_preparado(const std::shared_ptr<const TextoPreparado>& p, double x, double base, Color c) {
    if (!p->lineas.empty()) pagina_->cuerpo.texto(p, p->lineas.front(), x, base, c);
  }

  // A new page: its header's number laid out, its body empty.
  void empezar_pagina() {
    auto anterior = std::move(pagina_);
    pagina_ = std::make_unique<Pagina>();
    if (anterior) {
      // Where two fills meet, the later one covers the seam: each page fills its colours in the same order.
      pagina_->cuerpo.mismo_orden_que(anterior->cuerpo);
      prensa_->entregar(std::move(anterior));
    }
    pagina_->numero = numero_;
    pagina_->texto_numero = textos_.preparado(Estilo::kPagina, "Pág. " + std::to_string(numero_));
    pagina_->x_numero = kDerecha - textos_.ancho(*pagina_->texto_numero);
  }

  void nueva_pagina() {
    ++numero_;
    empezar_pagina();
    y_ = kInicioCuerpo;
  }

  // Room for `alto` more points below y, else a new page.
  bool hay_sitio(double alto) const { return y_ + alto <= kLimite; }

  // The times of one date as lines of the times column, put together from the shape of each time: a year's
  // report has some 150 000 dates but barely 1 440 different times, and laying out each date's text anew was
  // most of the report's cost. They wrap as Pango wraps them, after the blank that follows a comma. False when
  // a time is anything but digits and colons (the whole text then goes through Pango).
  bool componer_horas(const std::vector<std::string>& horas) {
    lineas_horas_.clear();
    if (horas.empty()) return false;
    if (!blanco_) {
      blanco_ = textos_.preparado(Estilo::kHoras, " ");
      ancho_blanco_ = textos_.ancho(*blanco_);
    }
    if (blanco_->lineas.size() != 1 || !blanco_->lineas.front().directa) return false;
    double x = 0;
    for (size_t i = 0; i < horas.size(); ++i) {
      const std::string& hora = horas[i];
      if (hora.empty() || hora.find_first_not_of("0123456789:") != std::string::npos) return false;
      pieza_.assign(hora);
      if (i + 1 < horas.size()) pieza_ += ',';
      auto preparada = textos_.preparado(Estilo::kHoras, pieza_);
      if (preparada->lineas.size() != 1 || !preparada->lineas.front().directa) return false;
      const double ancho = textos_.ancho(*preparada);
      if (i > 0 && x + ancho_blanco_ + ancho <= kAnchoHoras) {
        lineas_horas_.back().push_back({blanco_, x});
        x += ancho_blanco_;
      } else {
        lineas_horas_.emplace_back();
        x = 0;
      }
      lineas_horas_.back().push_back({std::move(preparada), x});
      x += ancho;
    }
    return true;
  }

  void seccion(const std::string& titulo, const GrupoTitulo& grupo, size_t i) {
    if (!hay_sitio(39)) nueva_pagina();
    const double c = i % 2 == 0 ? 0.11 : 0.13;
    pagina_->cuerpo.rectangulo(kIzquierda, y_, kAnchoColumna, 18, {c, c + 0.03, c + 0.12});
    // The length of each airing only where they all lasted the same: the first one's stood for all of them.
    std::string cifras =
        std::to_string(grupo.emisiones) + (grupo.emisiones == 1 ? "  emisión  ·  " : "  emisiones  ·  ");
    if (grupo.emisiones > 1 && grupo.misma_duracion) cifras += std::to_string(grupo.segundos) + "s c/u  ·  ";
    cifras += texto_duracion(grupo.segundos_total);
    const auto preparadas = textos_.preparado(Estilo::kCifras, cifras);
    const double x_cifras = kDerecha - textos_.ancho(*preparadas) - 4;
    const auto [mostrado, titulo_preparado] = titulo_que_cabe(textos_, titulo, x_cifras - kHolguraTitulo - 52);
    texto_preparado(titulo_preparado, 52, y_ + 13, {0.92, 0.96, 1.0});
    texto_preparado(preparadas, x_cifras, y_ + 12.5, {0.45, 0.82, 0.55});
    y_ += 18;

    const std::string continuacion = mostrado + " (cont.)";
    constexpr Color kColorHoras = {0.15, 0.15, 0.15};
    size_t j = 0;
    for (const auto& [fecha, horas] : grupo.fechas) {
      const double gris = j % 2 == 0 ? 0.975 : 0.95;
      const std::string texto_fecha = fecha_dia_mes_ano(fecha);
      // A long list of times wraps onto further rows of the same stripe, each with its own room check.
      auto fila = [&](bool primera) {
        if (!hay_sitio(13)) {
          nueva_pagina();
          pagina_->cuerpo.rectangulo(kIzquierda, kInicioCuerpo, kAnchoColumna, 13, {0.08, 0.12, 0.28});
          texto(Estilo::kContinuacion, 52, 93.5, continuacion, {0.55, 0.72, 0.95});
          y_ = 98;
        }
        pagina_->cuerpo.rectangulo(kIzquierda, y_, kAnchoColumna, 13, {gris, gris, gris});
        if (primera) texto(Estilo::kFecha, 52, y_ + 10, texto_fecha, {0.1, 0.18, 0.55});
      };
      if (componer_horas(horas)) {
        for (size_t k = 0; k < lineas_horas_.size(); ++k) {
          fila(k == 0);
          for (const Pieza& pieza : lineas_horas_[k])
            texto_preparado(pieza.texto, kXHoras + pieza.x, y_ + 10, kColorHoras);
          y_ += 13;
        }
      } else {
        const auto capa = textos_.preparado(Estilo::kHoras, unir_horas(horas));
        bool primera = true;
        for (const LineaPreparada& linea : capa->lineas) {
          fila(primera);
          pagina_->cuerpo.texto(capa, linea, kXHoras, y_ + 10, kColorHoras);
          y_ += 13;
          primera = false;
        }
      }
      ++j;
    }
    linea(kIzquierda, y_ + 1, kDerecha, y_ + 1, 0.4, {0.65, 0.65, 0.7});
    y_ += 7;
  }

  void pie(size_t titulos, size_t emisiones) {
    if (!hay_sitio(22)) nueva_pagina();
    y_ += 6;
    linea(kIzquierda, y_, kDerecha, y_, 0.7, {0.5, 0.5, 0.55});
    const CivilTime ahora = civil_now();
    char fecha[48];
    std::snprintf(fecha, sizeof fecha, "%02d/%02d/%04d %02d:%02d", ahora.day, ahora.month, ahora.year, ahora.hour,
                  ahora.minute);
    const std::string totales = std::string("Generado: ") + fecha + "  ·  Títulos únicos: " + std::to_string(titulos) +
                                "  ·  Total emisiones: " + std::to_string(emisiones);
    texto(Estilo::kPie, kIzquierda, y_ + 9, totales, {0.42, 0.42, 0.48});
  }

  void resumen(const std::vector<ResumenDia>& dias) {
    nueva_pagina();
    // Drawn on the white page, not on a band: the header band's navy, so it shows and prints.
    texto(Estilo::kEncabezadoResumen, kIzquierda, 92, "Resumen por Día — Nacional e Intercultural", {0.07, 0.10, 0.22});
    pagina_->cuerpo.rectangulo(kIzquierda, 108, kAnchoColumna, 14, {0.13, 0.17, 0.38});
    constexpr double kCuarto = kAnchoColumna / 4;
    const std::array<double, 4> xs = {kIzquierda + 4, kIzquierda + kCuarto + 4, kIzquierda + 2 * kCuarto + 4,
                                      kIzquierda + 3 * kCuarto + 4};
    const std::array<const char*, 4> columnas = {"FECHA", "TOTAL", "NACIONAL", "INTERCULTURAL"};
    for (size_t c = 0; c < 4; ++c) texto(Estilo::kColumnas, xs[c], 118, columnas[c], {0.65, 0.78, 1.0});
    y_ = 122;
    size_t k = 0;
    for (const ResumenDia& dia : dias) {
      if (!hay_sitio(13)) nueva_pagina();
      const double gris = k % 2 == 0 ? 0.975 : 0.95;
      pagina_->cuerpo.rectangulo(kIzquierda, y_, kAnchoColumna, 13, {gris, gris, gris});
      const double base = y_ + 9.5;
      texto(Estilo::kFila, xs[0], base, fecha_dia_mes_ano(dia.fecha), {0.1, 0.1, 0.15});
      texto(Estilo::kFila, xs[1], base, texto_duracion(dia.total), {0.1, 0.1, 0.15});
      texto(Estilo::kFila, xs[2], base,
            texto_duracion(dia.nacional) + "  (" + std::to_string(porcentaje(dia.nacional, dia.total)) + " %)",
            {0.1, 0.48, 0.22});
      texto(
          Estilo::kFila, xs[3], base,
          texto_duracion(dia.intercultural) + "  (" + std::to_string(porcentaje(dia.intercultural, dia.total)) + " %)",
          {0.6, 0.32, 0.05});
      y_ += 13;
      ++k;
    }
  }

  cairo_t* cr_;
  Textos textos_;
  cairo_surface_t* logo_;
  Prensa* prensa_ = nullptr;                      // while the document is drawn
  std::unique_ptr<Pagina> pagina_;                // the page being laid out
  std::shared_ptr<const TextoPreparado> blanco_;  // the blank between two times
  double ancho_blanco_ = 0;
  std::vector<std::vector<Pieza>> lineas_horas_;
  std::string pieza_;
  std::string subtitulo_;
  std::string medio_;
  uint32_t numero_ = 1;
  double y_ = kInicioCuerpo;
};

}  // namespace

std::string titulo_recortado(std::string_view titulo) {
  if (titulo.size() <= kBytesTitulo) return std::string(titulo);
  return std::string(titulo.substr(0, corte_en_bytes(titulo))) + "…";
}

Result<std::string> dibujar_pdf(const std::vector<Entrada>& entradas, std::string_view categoria,
                                std::string_view desde, std::string_view hasta, std::string_view medio) {
  std::string bytes;
  cairo_surface_t* superficie =
      cairo_pdf_surface_create_for_stream(escribir_en_memoria, &bytes, kAnchoPagina, kAltoPagina);
  cairo_t* cr = cairo_create(superficie);
  cairo_status_t estado = cairo_status(cr);
  if (estado == CAIRO_STATUS_SUCCESS) {
    Documento(cr, categoria, desde, hasta, medio).dibujar(entradas);
    estado = cairo_status(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(superficie);
  if (estado == CAIRO_STATUS_SUCCESS) estado = cairo_surface_status(superficie);
  cairo_surface_destroy(superficie);
  if (estado != CAIRO_STATUS_SUCCESS) return Error{cairo_status_to_string(estado)};
  return bytes;
}

Status generar_pdf(const std::vector<Entrada>& entradas, std::string_view categoria, std::string_view desde,
                   std::string_view hasta, const fs::path& ruta) {
  auto bytes = dibujar_pdf(entradas, categoria, desde, hasta, read_ondivo_config().medio_name);
  if (!bytes) return Error{bytes.error()};
  return write_file_atomic(ruta, *bytes);
}

std::string accion_generar_pdf(std::string_view categoria, std::string_view desde, std::string_view hasta,
                               const std::vector<Entrada>& entradas) {
  const auto ruta = ruta_exportacion(categoria, desde, hasta, ".pdf");
  const Status estado = ruta ? generar_pdf(entradas, categoria, desde, hasta, *ruta) : Status(Error{ruta.error()});
  if (!estado) {
    return i18n::fill(i18n::tr("rep.status_pdf_err"), "{err}", estado.error());
  }
  std::string texto = i18n::fill(i18n::tr("rep.status_pdf_ok"), "{path}", ruta->string());
  // An absolute path can never be taken for an option of the viewer. Opening is a courtesy: the report
  // is written either way.
  std::error_code ec;
  const fs::path absoluta = fs::absolute(*ruta, ec);
  (void)spawn_detached({"xdg-open", ec ? ruta->string() : absoluta.string()});
  return texto;
}

}  // namespace ov
