/*
 * Opens, drives and closes the single pre-listen window and keeps its pipeline reachable through
 * cue_pipeline(). abrir_ventana_cue_buscador() closes the older window, then either parks the
 * request until GStreamer is ready or builds a pipeline, publishes it and hands it to a new
 * VentanaCue. From there a bus watch, a half-second timer and the widget signals drive the window.
 * The close button, the stop button, the end of the stream and a newer request all lead to
 * cerrar(), which detaches those sources before the object is deleted from an idle callback.
 */
#include "rastreo/ui/ventana_cue.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "common/gst_start.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/pipeline_release.hpp"
#include "common/uri.hpp"
#include "ovpautaje/cue_pipeline.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"

namespace ov::ui {

namespace {

// The mutex guards the pointer alone, so it is held just long enough to copy, set or reset it.
struct RanuraCue {
  std::mutex mutex;
  SharedElement pipeline;
};

// The newest pre-listen pipeline, or nothing.
RanuraCue& CUE_PIPELINE() {
  static auto* ranura = new RanuraCue;
  return *ranura;
}

std::unique_ptr<VentanaCue>& actual() {
  // Never destroyed: a pre-listen still open when the program ends goes with the process, not with the
  // static destructors after GTK is gone.
  static auto* v = new std::unique_ptr<VentanaCue>;
  return *v;
}

// A pre-listen asked for before GStreamer's first start has ended: it opens once GStreamer is ready. Only the
// newest request waits: a newer one takes its place.
struct CuePendiente {
  std::string ruta;
  std::string titulo;
};
std::optional<CuePendiente>& pendiente() {
  static auto* p = new std::optional<CuePendiente>;
  return *p;
}
Liveness& vida_pendiente() {
  static auto* v = new Liveness;
  return *v;
}

// Minutes don't roll over into hours and fractions are cut: 3725.9 s gives "62:05".
std::string mm_ss(gint64 nanos) {
  const gint64 s = nanos / GST_SECOND;
  return fmt::format("{:02}:{:02}", s / 60, s % 60);
}

// A window closed by its own signal goes once that signal has returned.
void desechar(std::unique_ptr<VentanaCue> vieja) {
  if (!vieja) return;
  auto* v = vieja.release();
  // The lambda carries a raw pointer because a sigc slot needs a copyable functor, which a
  // captured unique_ptr would prevent.
  Glib::signal_idle().connect_once([v] { delete v; });
}

}  // namespace

VentanaCue::VentanaCue(SharedElement pipeline, const std::string& titulo) : pipeline_(std::move(pipeline)) {
  ventana_.set_title("🎧 CUE: " + titulo);
  ventana_.set_default_size(360, 100);
  ventana_.set_resizable(false);
  caja_.set_margin(12);
  deslizador_.set_orientation(Gtk::Orientation::HORIZONTAL);
  // The slider works in percent of the track, not seconds, so it needs no new range once the
  // length is known.
  deslizador_.set_adjustment(Gtk::Adjustment::create(0, 0, 100, 1, 5, 0));
  deslizador_.set_hexpand(true);
  deslizador_.set_draw_value(false);
  ui::nombrar(deslizador_, i18n::tr("acc.seek_cue"));
  fila_posicion_.append(deslizador_);
  fila_posicion_.append(tiempo_);
  pausa_.set_label(i18n::tr("buscador.btn_pause"));
  stop_.set_label(i18n::tr("buscador.btn_stop"));
  fila_botones_.set_halign(Gtk::Align::CENTER);
  fila_botones_.append(pausa_);
  fila_botones_.append(stop_);
  caja_.append(fila_posicion_);
  caja_.append(fila_botones_);
  ventana_.set_child(caja_);
  ui::nombrar_botones(ventana_);

  pausa_.signal_clicked().connect([this] { alternar_pausa(); });
  stop_.signal_clicked().connect([this] { ventana_.close(); });
  // The trailing false runs this handler ahead of GTK's default one, and returning false lets the
  // normal close go on afterwards.
  ventana_.signal_close_request().connect(
      [this] {
        cerrar();
        return false;
      },
      false);
  // change-value fires on user input and not on set_value(), so the timer's updates in
  // actualizar() don't cause seeks.
  deslizador_.signal_change_value().connect([this](Gtk::ScrollType, double valor) { return buscar_posicion(valor); },
                                            false);

  // The bus's one reader: end of stream closes the window; errors leave it open at its last reading.
  if (GstBus* bus = gst_element_get_bus(pipeline_.get())) {
    vigia_bus_ = gst_bus_add_watch(bus, &VentanaCue::en_bus, this);
    // The watch holds its own reference to the bus, so the one from gst_element_get_bus() can go
    // at once.
    gst_object_unref(bus);
  }
  temporizador_ = Glib::signal_timeout().connect([this] { return actualizar(); }, 500);
  arrancar();
}

// Does nothing after an earlier close; otherwise it removes the watch and timer that still point
// at this object.
VentanaCue::~VentanaCue() { cerrar(); }

gboolean VentanaCue::en_bus(GstBus* /*bus*/, GstMessage* mensaje, gpointer datos) {
  auto* self = static_cast<VentanaCue*>(datos);
  if (self->cerrada_) return G_SOURCE_CONTINUE;
  switch (GST_MESSAGE_TYPE(mensaje)) {
    case GST_MESSAGE_EOS:
      // This ends in cerrar(), which removes the very watch being dispatched; `self` stays valid
      // until the return because deletion waits for an idle callback.
      self->ventana_.close();
      break;
    case GST_MESSAGE_ASYNC_DONE:
      // The length is known from here on; the label need not wait for the next tick.
      self->actualizar();
      break;
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

void VentanaCue::arrancar() {
  // Going to PLAYING opens the file, which may be slow; a close that comes meanwhile wins.
  if (!start_off_loop(pipeline_)) output().error("[buscador] no se pudo crear hilo (preescucha)");
}

void VentanaCue::cerrar() {
  if (cerrada_) return;
  // Set before the teardown so that a repeated call, such as the destructor's, returns at once.
  cerrada_ = true;
  temporizador_.disconnect();
  if (vigia_bus_ != 0) {
    g_source_remove(vigia_bus_);
    vigia_bus_ = 0;
  }
  {
    auto& ranura = CUE_PIPELINE();
    std::lock_guard lock(ranura.mutex);
    // Compared first so that a slot holding another window's pipeline is left alone.
    if (ranura.pipeline == pipeline_) ranura.pipeline.reset();
  }
  shutdown_pipeline(pipeline_);
  ventana_.set_visible(false);
  // True when the window closes itself; when a newer request replaces it, actual() is already
  // empty and the caller discards it.
  if (actual().get() == this) desechar(std::move(actual()));
}

// Returning false ends the timer. If either query fails, the last reading stays and the next tick
// tries again.
bool VentanaCue::actualizar() {
  if (cerrada_ || !ventana_.get_visible()) return false;
  gint64 posicion = 0;
  gint64 duracion = 0;
  if (gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &posicion) &&
      gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &duracion) && posicion >= 0 && duracion >= 0) {
    tiempo_.set_text(mm_ss(posicion) + " / " + mm_ss(duracion));
    const gint64 total = duracion / GST_SECOND;
    // A track under one second would divide by zero here. Otherwise 30 s of 120 s puts the slider
    // at 25.
    if (total >= 1)
      deslizador_.set_value(static_cast<double>(posicion / GST_SECOND) / static_cast<double>(total) * 100);
  }
  return true;
}

void VentanaCue::alternar_pausa() {
  pausa_.set_label(i18n::tr(toggle_pause(pipeline_.get()) ? "buscador.btn_resume" : "buscador.btn_pause"));
}

bool VentanaCue::buscar_posicion(double valor) {
  gint64 duracion = 0;
  if (gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &duracion) && duracion > 0) {
    const double segundos = static_cast<double>(duracion / GST_SECOND) * valor / 100.0;
    // Negative slider values become 0, and the target is cut to whole seconds: 50 on a 201 s track
    // seeks to 100 s.
    const auto destino = static_cast<gint64>(segundos < 0 ? 0 : segundos) * GST_SECOND;
    gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), destino);
  }
  return false;  // the slider follows the operator
}

VentanaCue* abrir_ventana_cue_buscador(const std::string& ruta, const std::string& titulo) {
  pendiente().reset();
  vida_pendiente().renew();
  // Moving the pointer out empties actual(), so cerrar() doesn't discard the window too and it is
  // deleted once.
  if (auto vieja = std::move(actual())) {
    vieja->cerrar();
    desechar(std::move(vieja));
  }
  if (!gstreamer_ready()) {
    log().info("[buscador] preescucha de {} espera a que GStreamer termine de iniciarse", ruta);
    pendiente() = CuePendiente{ruta, titulo};
    when_gstreamer_ready(vida_pendiente().watch(), [](const Status& listo) {
      std::optional<CuePendiente> p = std::move(pendiente());
      // A moved-from optional still holds a value, so it has to be emptied explicitly.
      pendiente().reset();
      if (!p) return;
      if (!listo) {
        output().error("[buscador] GStreamer no se pudo iniciar: {}", listo.error());
        return;
      }
      // `p` is a local copy because this call starts by resetting pendiente(), which would destroy
      // strings referenced there.
      abrir_ventana_cue_buscador(p->ruta, p->titulo);
    });
    return nullptr;
  }
  const std::string uri = path_to_uri(ruta);
  auto construido = build_pipeline_cue(uri);
  if (!construido) {
    output().error("[buscador] preescucha: {}", construido.error());
    return nullptr;
  }
  SharedElement pipeline = share_element(std::move(*construido));
  {
    auto& ranura = CUE_PIPELINE();
    std::lock_guard lock(ranura.mutex);
    ranura.pipeline = pipeline;
  }
  actual() = std::make_unique<VentanaCue>(std::move(pipeline), titulo);
  actual()->ventana().present();
  return actual().get();
}

VentanaCue* ventana_cue_actual() { return actual().get(); }

// Returns a copy made under the lock, so a later reset of the slot doesn't alter what the caller
// holds.
SharedElement cue_pipeline() {
  auto& ranura = CUE_PIPELINE();
  std::lock_guard lock(ranura.mutex);
  return ranura.pipeline;
}

}  // namespace ov::ui
