#include "captura/ventana_captura.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/civil_clock.hpp"
#include "common/click_guard.hpp"
#include "common/dropdown_name.hpp"
#include "common/gst_start.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/pipeline_release.hpp"
#include "common/text.hpp"
#include "common/vu_leds.hpp"

extern "C" GResource* captura_iconos_get_resource(void);

namespace ov::captura {
namespace fs = std::filesystem;
namespace {

// How the chooser marks a source that went away.
constexpr std::string_view kNoDisponible = "no disponible";
// Shown while a take waits for GStreamer's first start.
constexpr const char* kPreparando = "Preparando el audio… la grabación empieza en cuanto esté listo";

constexpr const char* kCss = R"(
window { background-color: #1e1e1e; color: #e0e0e0; }
.toolbar { background-color: #2a2a2a; border-bottom: 1px solid #444; padding: 6px 10px; }
.source-label { color: #aaccee; font-size: 13px; font-weight: bold; padding-right: 6px; }
.vu-row { background-color: #181818; padding: 6px 10px; border-bottom: 1px solid #333; }
.vu-ch-label { color: #888; font-size: 11px; font-weight: bold; min-width: 14px; }
.vu-ondivo-label { color: #cc3333; font-size: 11px; font-weight: bold; padding-left: 8px; }
.info-bar { background-color: #252525; border-top: 1px solid #3a3a3a; padding: 4px 10px; }
.rec-name-label { color: #aaaaaa; font-size: 12px; padding-right: 8px; }
.rec-status { color: #ff6b6b; font-size: 12px; padding-left: 8px; }
.rec-name-entry { background-color: #2a2a2a; color: #e0e0e0; border: 1px solid #444; border-radius: 3px; font-size: 12px; }
.rec-time-label { color: #88cc88; font-size: 13px; font-weight: bold; font-family: monospace; padding: 0 12px; }
.btn-rec { background: #2a2a2a; border: 1px solid #555; border-radius: 4px; padding: 4px; min-width: 48px; min-height: 48px; }
.btn-rec:hover { background: #3a3a3a; }
.btn-rec.recording { background: #3a0000; border-color: #880000; }
.bottom-bar { background-color: #1e1e1e; border-top: 1px solid #333; padding: 8px 10px; }
)";

// The folder of the running program.
fs::path carpeta_del_programa() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

void quitar_si_vacio(const fs::path& ruta) {
  std::error_code ec;
  if (!ruta.empty() && fs::is_regular_file(ruta, ec) && fs::file_size(ruta, ec) == 0 && !ec) fs::remove(ruta, ec);
}

}  // namespace

TamanioCaptura tamanio_captura(int width, int height) {
  return {std::clamp(width - 20, 400, 720), std::clamp(height - 90, 180, 250)};
}

std::string formato_reloj(unsigned long long s) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

Gtk::Image* load_rec_icon(bool recording) {
  const fs::path nombre = fs::path("assets") / (recording ? "rec-on.png" : "rec-off.png");
  const fs::path programa = carpeta_del_programa();
  std::vector<fs::path> lugares;
  std::error_code ec;
  lugares.push_back(fs::current_path(ec) / nombre);
  if (!programa.empty()) {
    lugares.push_back(programa.parent_path() / nombre);
    lugares.push_back(programa / nombre);
  }
  Gtk::Image* imagen = nullptr;
  for (const fs::path& lugar : lugares) {
    if (fs::exists(lugar, ec)) {
      imagen = Gtk::make_managed<Gtk::Image>(lugar.string());
      break;
    }
  }
  if (imagen == nullptr) imagen = Gtk::make_managed<Gtk::Image>();
  if (imagen->get_storage_type() == Gtk::Image::Type::EMPTY) {
    imagen->set_from_icon_name(recording ? "media-record" : "media-record-symbolic");
  }
  imagen->set_pixel_size(36);
  return imagen;
}

Glib::RefPtr<const Glib::Bytes> icono_ventana() {
  GBytes* bytes = g_resource_lookup_data(captura_iconos_get_resource(), "/com/ovtv/captura/ov-captura.png",
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  return Glib::wrap(bytes);
}

// Waits on the main loop, never blocking it, until the take's end-of-stream reached the file (at most 2 s).
Task esperar_fin_de_toma(std::weak_ptr<void> vida, VentanaCaptura* ventana, unsigned toma) {
  for (int i = 0; i < 100; ++i) {
    co_await sleep_ms(20);
    auto viva = vida.lock();
    if (!viva || ventana->toma_ != toma || ventana->fase_ != VentanaCaptura::Fase::Parando) co_return;
    if (ventana->eos_visto_) break;
  }
  auto viva = vida.lock();
  if (viva && ventana->toma_ == toma && ventana->fase_ == VentanaCaptura::Fase::Parando) ventana->terminar_parada();
}

VentanaCaptura::VentanaCaptura(const Glib::RefPtr<Gtk::Application>& app) {
  if (app) app->add_window(*this);
  construir();
  cargar_fuentes();
  tick_medidores_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &VentanaCaptura::tick_medidores), 80);
  tick_reloj_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &VentanaCaptura::tick_reloj), 1000);
  // Closing destroys the widgets while this object lives on: nothing may reach them afterwards.
  al_destruir_ = signal_destroy().connect([this] {
    tick_medidores_.disconnect();
    tick_reloj_.disconnect();
    vida_.end();
    soltar_toma();
  });
}

VentanaCaptura::~VentanaCaptura() {
  al_destruir_.disconnect();
  tick_medidores_.disconnect();
  tick_reloj_.disconnect();
  vida_.end();
  soltar_toma();
}

void VentanaCaptura::construir() {
  set_title("Ondivo Record");
  set_default_size(700, 200);
  set_resizable(false);

  auto ajustes = Gtk::Settings::get_default();
  if (ajustes) ajustes->property_gtk_application_prefer_dark_theme() = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kCss);
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css, GTK_STYLE_PROVIDER_PRIORITY_USER);

  auto* caja = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  set_child(*caja);
  caja->append(*construir_barra_fuentes());
  caja->append(*construir_medidores());
  caja->append(*construir_fila_toma());
  caja->append(*construir_barra_grabar());

  actualizar_->signal_clicked().connect(sigc::mem_fun(*this, &VentanaCaptura::cargar_fuentes));
  grabar_->signal_clicked().connect(sigc::mem_fun(*this, &VentanaCaptura::al_pulsar_grabar));
  signal_close_request().connect(sigc::mem_fun(*this, &VentanaCaptura::al_cerrar), false);
  // The clock ticks and the button changes its picture while a take runs: each relayout must not eat a click.
  keep_clicks_whole(GTK_WIDGET(gobj()));
  // Both buttons show a symbol or a picture only: a screen reader says their tooltip.
  for (Gtk::Button* b : {actualizar_, grabar_}) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(b->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   b->get_tooltip_text().c_str(), -1);
  }
  poner_icono();
}

Gtk::Box* VentanaCaptura::construir_barra_fuentes() {
  auto* barra = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  barra->add_css_class("toolbar");
  auto* fuente = Gtk::make_managed<Gtk::Label>("Fuente:");
  fuente->add_css_class("source-label");
  selector_ = Gtk::make_managed<Gtk::ComboBoxText>();
  selector_->set_hexpand(true);
  actualizar_ = Gtk::make_managed<Gtk::Button>("⟳");
  actualizar_->set_tooltip_text("Actualizar fuentes");
  barra->append(*fuente);
  barra->append(*selector_);
  barra->append(*actualizar_);
  // The source list is read by the label in front of it.
  label_dropdown(GTK_WIDGET(selector_->gobj()), GTK_WIDGET(fuente->gobj()));
  return barra;
}

Gtk::Box* VentanaCaptura::construir_medidores() {
  auto* fila_vu = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  fila_vu->add_css_class("vu-row");
  auto* canales = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  canales->set_hexpand(true);
  const auto fila_canal = [&](const char* letra, Gtk::DrawingArea*& medidor, const double* nivel) {
    auto* fila = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
    auto* etiqueta = Gtk::make_managed<Gtk::Label>(letra);
    etiqueta->add_css_class("vu-ch-label");
    medidor = Gtk::make_managed<Gtk::DrawingArea>();
    medidor->set_content_height(14);
    medidor->set_hexpand(true);
    medidor->set_draw_func([this, nivel](const Cairo::RefPtr<Cairo::Context>& cr, int ancho, int alto) {
      draw_vu_leds(cr->cobj(), meters_on_ ? *nivel : 0.0, ancho, alto);
    });
    fila->append(*etiqueta);
    fila->append(*medidor);
    canales->append(*fila);
  };
  fila_canal("L", medidor_l_, &level_left_);
  fila_canal("R", medidor_r_, &level_right_);
  auto* marca = Gtk::make_managed<Gtk::Label>("Ondivo");
  marca->add_css_class("vu-ondivo-label");
  marca->set_valign(Gtk::Align::CENTER);
  marca->set_halign(Gtk::Align::END);
  fila_vu->append(*canales);
  fila_vu->append(*marca);
  return fila_vu;
}

Gtk::Box* VentanaCaptura::construir_fila_toma() {
  auto* info = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  info->add_css_class("info-bar");
  auto* grabacion = Gtk::make_managed<Gtk::Label>("Grabación:");
  grabacion->add_css_class("rec-name-label");
  entrada_ = Gtk::make_managed<Gtk::Entry>();
  entrada_->set_editable(false);
  entrada_->set_hexpand(true);
  entrada_->add_css_class("rec-name-entry");
  entrada_->set_placeholder_text("(sin grabación activa)");
  reloj_ = Gtk::make_managed<Gtk::Label>("00:00:00");
  reloj_->add_css_class("rec-time-label");
  info->append(*grabacion);
  info->append(*entrada_);
  info->append(*reloj_);
  // The take's name is read by the label in front of it.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(entrada_->gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 grabacion->gobj(), nullptr, -1);
  return info;
}

Gtk::Box* VentanaCaptura::construir_barra_grabar() {
  auto* abajo = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  abajo->add_css_class("bottom-bar");
  // Why the last start or take failed, where the operator looks: beside the button that failed.
  estado_ = Gtk::make_managed<Gtk::Label>();
  estado_->add_css_class("rec-status");
  estado_->set_hexpand(true);
  estado_->set_halign(Gtk::Align::START);
  estado_->set_wrap(true);
  estado_->set_visible(false);
  abajo->append(*estado_);
  grabar_ = Gtk::make_managed<Gtk::Button>();
  grabar_->add_css_class("btn-rec");
  grabar_->set_hexpand(true);
  grabar_->set_halign(Gtk::Align::END);
  grabar_->set_tooltip_text("Grabar / Detener");
  grabar_->set_child(*load_rec_icon(false));
  abajo->append(*grabar_);
  return abajo;
}

void VentanaCaptura::poner_icono() {
  // Icon and size only when our icon decodes; otherwise the window keeps its 700 × 200.
  Glib::RefPtr<Gdk::Texture> textura;
  if (auto png = icono_ventana()) {
    try {
      textura = Gdk::Texture::create_from_bytes(png);
    } catch (const Glib::Error&) {
    }
  }
  if (!textura) return;
  signal_realize().connect([this, textura] {
    auto superficie = get_surface();
    if (!superficie || !GDK_IS_TOPLEVEL(superficie->gobj())) return;
    GList lista{textura->gobj(), nullptr, nullptr};
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(superficie->gobj()), &lista);
    auto monitor = get_display()->get_monitor_at_surface(superficie);
    if (!monitor) return;
    Gdk::Rectangle geometria;
    monitor->get_geometry(geometria);
    const TamanioCaptura t = tamanio_captura(geometria.get_width(), geometria.get_height());
    set_default_size(t.ancho, t.alto);
  });
}

void VentanaCaptura::cargar_fuentes() {
  ++fuentes_pendientes_;
  try {
    run_off_loop<std::vector<PulseSource>>(vida_.watch(), &list_pulse_sources,
                                           [this](std::vector<PulseSource> fuentes) {
                                             --fuentes_pendientes_;
                                             poner_fuentes(fuentes);
                                           });
  } catch (const std::system_error&) {
    // No thread to ask pactl on: the list stays empty rather than the window waiting for it.
    --fuentes_pendientes_;
    poner_fuentes({});
  }
}

void VentanaCaptura::avisar(const std::string& texto) {
  output().error("[ov-captura] {}", texto);
  estado_->set_text(texto);
  estado_->set_visible(true);
}

void VentanaCaptura::poner_fuentes(const std::vector<PulseSource>& fuentes) {
  const std::string elegida = selector_->get_active_id();
  selector_->remove_all();
  bool perdida_vuelve = false;
  bool elegida_esta = false;
  for (const PulseSource& f : fuentes) {
    selector_->append(f.name, f.description);
    perdida_vuelve = perdida_vuelve || (fuente_perdida_ && f.name == fuente_perdida_->name);
    elegida_esta = elegida_esta || f.name == elegida;
  }
  // Back on the server, or the operator chose another: no longer held.
  if (perdida_vuelve || (fuente_perdida_ && !elegida.empty() && elegida != fuente_perdida_->name)) {
    fuente_perdida_.reset();
  }
  if (fuente_perdida_) {
    // The chooser stays on the source that was lost, marked: the next click must not record something else.
    selector_->append(fuente_perdida_->name, fuente_perdida_->description + " — " + std::string(kNoDisponible));
    selector_->set_active_id(fuente_perdida_->name);
    return;
  }
  if (elegida_esta) {
    selector_->set_active_id(elegida);
  } else if (!fuentes.empty()) {
    selector_->set_active(0);
  }
}

void VentanaCaptura::al_pulsar_grabar() {
  switch (fase_) {
    case Fase::Parada:
      if (esperando_gst_) {
        // A second click before the sound system was ready takes the first one back.
        esperando_gst_ = false;
        estado_->set_text("");
        estado_->set_visible(false);
        return;
      }
      iniciar();
      break;
    case Fase::Grabando:
      parar();
      break;
    case Fase::Iniciando:
    case Fase::Parando:
      // The button stays live while a take starts or ends (an insensitive button under a pointer that does
      // not move never takes a click again): the click is kept and acted on once the change is done.
      otra_pulsacion_ = !otra_pulsacion_;
      break;
  }
}

void VentanaCaptura::iniciar() {
  const std::string fuente = selector_->get_active_id();
  if (fuente.empty()) {
    avisar("Sin fuente seleccionada");
    return;
  }
  if (fuente_perdida_ && fuente == fuente_perdida_->name) {
    avisar("La fuente \"" + fuente + "\" no está disponible: elija otra o vuelva a conectarla y pulse ⟳");
    return;
  }
  if (!gstreamer_ready()) {
    // Only on the first start on a fresh home: the take begins as soon as GStreamer has found its plugins.
    esperando_gst_ = true;
    log().info("[ov-captura] {}", kPreparando);
    estado_->set_text(kPreparando);
    estado_->set_visible(true);
    when_gstreamer_ready(vida_.watch(), [this](const Status& listo) {
      if (!std::exchange(esperando_gst_, false)) return;
      estado_->set_text("");
      estado_->set_visible(false);
      if (listo && fase_ == Fase::Parada) iniciar();
    });
    return;
  }
  auto home = home_dir();
  if (!home.ok()) {
    avisar("No se pudo crear ~/OV-grabaciones: " + home.error());
    return;
  }
  const fs::path carpeta = *home / "OV-grabaciones";
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec || !fs::is_directory(carpeta)) {
    const std::string motivo = ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
    avisar("No se pudo crear " + to_valid_utf8(carpeta.string()) + ": " + motivo);
    return;
  }
  const fs::path ruta = recording_path(carpeta, civil_now());
  auto pipeline = build_pipeline(fuente, to_valid_utf8(ruta.string()));
  if (!pipeline.ok()) {
    avisar("Error creando pipeline: " + pipeline.error());
    return;
  }
  rec_pipeline_ = std::move(*pipeline);
  ruta_ = ruta;
  fuente_ = fuente;
  descripcion_fuente_ = selector_->get_active_text();
  eos_visto_ = false;
  error_inicio_.reset();
  const unsigned toma = ++toma_;
  std::weak_ptr<void> vida = vida_.watch();
  RecEvents eventos;
  eventos.on_eos = [vida, this, toma] {
    if (vida.lock() && toma_ == toma) eos_visto_ = true;
  };
  eventos.on_error = [vida, this, toma](const std::string& texto) {
    if (vida.lock() && toma_ == toma) al_error(texto);
  };
  eventos.on_source_lost = [vida, this, toma](const std::string& actual) {
    if (vida.lock() && toma_ == toma) al_perder_fuente(actual);
  };
  attach_level_watch(rec_pipeline_.get(), rec_state_, std::move(eventos));

  fase_ = Fase::Iniciando;
  otra_pulsacion_ = false;
  // The change to PLAYING opens the PulseAudio stream and the file: off the window's loop.
  // A missing source or a dead server only fails once the stream is being opened; the take counts from when
  // samples flow.
  StartOptions arranque;
  arranque.wait = std::chrono::seconds(5);
  const bool en_curso = start_off_loop(share_element(ref_element(rec_pipeline_.get())), std::move(arranque),
                                       vida_.watch(), [this, toma](bool arrancada) {
                                         if (toma_ == toma) al_iniciar(toma, arrancada);
                                       });
  if (!en_curso) al_iniciar(toma, false);
}

void VentanaCaptura::al_iniciar(unsigned /*toma*/, bool arrancada) {
  if (fase_ != Fase::Iniciando) return;
  const bool parar_ya = std::exchange(otra_pulsacion_, false);
  if (!arrancada || error_inicio_) {
    avisar("Error iniciando pipeline" + (error_inicio_ ? ": " + *error_inicio_ : std::string()));
    soltar_toma();
    fase_ = Fase::Parada;
    if (cerrar_pendiente_) close();
    return;
  }
  fase_ = Fase::Grabando;
  estado_->set_text("");
  estado_->set_visible(false);
  elapsed_secs_ = 0;
  reloj_->set_text(formato_reloj(0));
  entrada_->set_text(to_valid_utf8(ruta_.filename().string()));
  poner_estado_boton(true);
  if (cerrar_pendiente_ || parar_ya) parar();
}

void VentanaCaptura::parar() {
  if (fase_ != Fase::Grabando) return;
  fase_ = Fase::Parando;
  otra_pulsacion_ = false;
  // The encoder's last frames and the file's end only get written once the end-of-stream passes through.
  if (rec_pipeline_) gst_element_send_event(rec_pipeline_.get(), gst_event_new_eos());
  spawn(esperar_fin_de_toma(vida_.watch(), this, toma_));
}

void VentanaCaptura::al_error(const std::string& texto) {
  switch (fase_) {
    case Fase::Iniciando:
      if (!error_inicio_) error_inicio_ = texto;
      break;
    case Fase::Grabando:
      avisar("Error durante la grabación: " + texto);
      // No end-of-stream will come from a failed pipeline: stop without waiting for it.
      fase_ = Fase::Parando;
      terminar_parada();
      break;
    case Fase::Parando:
      eos_visto_ = true;
      break;
    case Fase::Parada:
      break;
  }
}

void VentanaCaptura::terminar_parada() {
  soltar_toma();
  fase_ = Fase::Parada;
  level_left_ = 0;
  level_right_ = 0;
  poner_estado_boton(false);
  if (cerrar_pendiente_) {
    close();
  } else if (std::exchange(otra_pulsacion_, false)) {
    iniciar();
  }
}

void VentanaCaptura::al_perder_fuente(const std::string& actual) {
  fuente_perdida_ = PulseSource{fuente_, descripcion_fuente_.empty() ? fuente_ : descripcion_fuente_};
  const std::string texto = "la fuente \"" + fuente_ + "\" desapareció" +
                            (actual.empty() ? std::string() : " (PulseAudio pasó la grabación a \"" + actual + "\")");
  switch (fase_) {
    case Fase::Iniciando:
      if (!error_inicio_) error_inicio_ = texto;
      break;
    case Fase::Grabando:
      avisar("Error durante la grabación: " + texto);
      // What was taken up to the loss is kept: the end-of-stream still closes the file properly.
      parar();
      break;
    case Fase::Parando:
    case Fase::Parada:
      break;
  }
  cargar_fuentes();
}

void VentanaCaptura::soltar_toma() {
  if (rec_pipeline_) {
    detach_level_watch(rec_pipeline_.get());
    shutdown_pipeline(std::move(rec_pipeline_));
  }
  // A take that never received a sample leaves no empty file behind.
  quitar_si_vacio(ruta_);
}

void VentanaCaptura::poner_estado_boton(bool grabando) {
  if (grabando) {
    grabar_->add_css_class("recording");
  } else {
    grabar_->remove_css_class("recording");
  }
  // The image under the pointer is changed in place rather than replaced, so the button keeps the pointer.
  auto* imagen = dynamic_cast<Gtk::Image*>(grabar_->get_child());
  Gtk::Image* nueva = load_rec_icon(grabando);
  if (imagen == nullptr) {
    grabar_->set_child(*nueva);
    return;
  }
  if (nueva->get_storage_type() == Gtk::Image::Type::ICON_NAME) {
    imagen->set_from_icon_name(nueva->get_icon_name());
  } else {
    imagen->set(nueva->get_paintable());
  }
  imagen->set_pixel_size(nueva->get_pixel_size());
  g_object_ref_sink(nueva->gobj());
  g_object_unref(nueva->gobj());
}

bool VentanaCaptura::al_cerrar() {
  if (fase_ == Fase::Parada) return false;
  // The take is finished properly first; the window closes once its file is complete.
  cerrar_pendiente_ = true;
  if (fase_ == Fase::Grabando) parar();
  return true;
}

bool VentanaCaptura::tick_medidores() {
  meters_on_ = fase_ == Fase::Grabando;
  if (meters_on_) {
    std::unique_lock lock(rec_state_->mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      level_left_ = rec_state_->left;
      level_right_ = rec_state_->right;
    }
  }
  medidor_l_->queue_draw();
  medidor_r_->queue_draw();
  return true;
}

bool VentanaCaptura::tick_reloj() {
  if (fase_ == Fase::Grabando) reloj_->set_text(formato_reloj(++elapsed_secs_));
  return true;
}

}  // namespace ov::captura
