/*
 * Ties the widgets of the logo, clapperboard and camera popovers to their settings records. A
 * widget signal copies its value into `cfg`, then logo_cambiado or claqueta_cambiada saves the
 * record and hands it to the video state. Camera choices go into the video's own `camera_row` and
 * change just the look of the camera's button. The connected lambdas share ownership of the
 * controls struct, so it lives as long as a connection does.
 */
#include "estudio/video/video_controls.hpp"

#include <glib.h>

#include <cmath>
#include <limits>

#include "estudio/core/path_helpers.hpp"
#include "estudio/video/camera_settings.hpp"
#include "estudio/video/claqueta.hpp"
#include "estudio/video/logo.hpp"

namespace ov {
namespace {

void clase(Gtk::Widget* w, const char* css, bool on) {
  if (w == nullptr) return;
  if (on) {
    w->add_css_class(css);
  } else {
    w->remove_css_class(css);
  }
}

Gdk::RGBA color_de(double r, double g, double b) {
  GdkRGBA c = rgb_to_rgba(r, g, b);
  return Gdk::RGBA(&c, true);
}

// Save first, then show: a crash between the two loses nothing the operator saw.
void logo_cambiado(LogoControles& c) {
  (void)guardar_logo_config(c.cfg, c.archivo);
  // Runs even when the save failed: its result is dropped, so the picture still follows the
  // control.
  aplicar_logo_config(*c.video, c.cfg);
}

void claqueta_cambiada(ClaquetaControles& c) {
  (void)guardar_claqueta_config(c.cfg, c.archivo);
  aplicar_claqueta(*c.video, c.cfg);
  clase(c.boton, "claqueta-on", c.cfg.activo);
}

std::string texto_valido(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

}  // namespace

// The limits come before the cast because converting an out-of-range double to an integer is
// undefined in C++. 12.9 gives 12, -3.7 gives -3 and 3e9 gives 2147483647. NaN needs its own test:
// fmin returns the other operand, so NaN would come out as the maximum.
std::int32_t valor_entero(double v) {
  if (std::isnan(v)) return 0;
  const double lim = std::trunc(
      std::fmax(std::fmin(v, std::numeric_limits<std::int32_t>::max()), std::numeric_limits<std::int32_t>::min()));
  return static_cast<std::int32_t>(lim);
}

// Same steps with zero as the lower limit: 33.8 gives 33, -5 gives 0 and 5e9 gives 4294967295.
std::uint32_t valor_natural(double v) {
  if (std::isnan(v)) return 0;
  const double lim = std::trunc(std::fmax(std::fmin(v, std::numeric_limits<std::uint32_t>::max()), 0.0));
  return static_cast<std::uint32_t>(lim);
}

void conectar_controles_logo(const std::shared_ptr<LogoControles>& c) {
  const LogoConfig& cfg = c->cfg;
  clase(c->boton, "logo-on", cfg.activo);
  c->interruptor->set_active(cfg.activo);
  c->ruta->set_text(cfg.ruta.empty() ? Glib::ustring("— sin imagen —") : Glib::ustring(cfg.ruta));
  for (auto& [code, toggle] : c->posiciones) toggle->set_active(code == cfg.posicion);
  c->fila_xy->set_visible(cfg.posicion == "Custom");
  c->x->set_value(cfg.x);
  c->y->set_value(cfg.y);
  c->tamano->set_value(cfg.tamano_pct);

  // The final `false` connects ahead of the switch's default handler, so the record is saved and
  // applied before the switch settles.
  c->interruptor->signal_state_set().connect(
      [c](bool on) {
        c->cfg.activo = on;
        logo_cambiado(*c);
        clase(c->boton, "logo-on", on);
        return false;  // the switch takes the new state
      },
      false);
  c->elegir->signal_clicked().connect([c] { on_logo_choose_clicked(c); });
  for (auto& [code, toggle] : c->posiciones) {
    toggle->signal_toggled().connect([c, code = code, toggle = toggle] {
      // A click on the pressed toggle only releases it; the position stays.
      if (!toggle->get_active()) return;
      // Releasing the others emits their "toggled" too, but those handlers return at the check
      // above, so one click makes one save.
      for (auto& [other_code, other] : c->posiciones) {
        if (other != toggle) other->set_active(false);
      }
      c->cfg.posicion = code;
      // The x and y handlers ignore changes while another position is chosen, so the record may
      // lag behind the spin buttons. If x was moved to 40 meanwhile, this picks up the 40.
      if (code == "Custom") {
        c->cfg.x = valor_entero(c->x->get_value());
        c->cfg.y = valor_entero(c->y->get_value());
      }
      c->fila_xy->set_visible(code == "Custom");
      logo_cambiado(*c);
    });
  }
  c->x->signal_value_changed().connect([c] {
    if (c->cfg.posicion != "Custom") return;
    c->cfg.x = valor_entero(c->x->get_value());
    logo_cambiado(*c);
  });
  c->y->signal_value_changed().connect([c] {
    if (c->cfg.posicion != "Custom") return;
    c->cfg.y = valor_entero(c->y->get_value());
    logo_cambiado(*c);
  });
  c->tamano->signal_value_changed().connect([c] {
    c->cfg.tamano_pct = valor_natural(c->tamano->get_value());
    logo_cambiado(*c);
  });
}

void on_logo_choose_clicked(const std::shared_ptr<LogoControles>& c) {
  auto chooser = Gtk::FileChooserNative::create("Seleccionar logo", *c->ventana, Gtk::FileChooser::Action::OPEN,
                                                "Seleccionar", "Cancelar");
  auto filter = Gtk::FileFilter::create();
  filter->set_name("Imágenes (PNG, JPG, SVG)");
  for (const char* mime : {"image/png", "image/jpeg", "image/svg+xml", "image/gif", "image/webp"}) {
    filter->add_mime_type(mime);
  }
  chooser->add_filter(filter);
  chooser->set_modal(true);
  // `c->chooser` owns the chooser and the chooser owns this handler; a shared pointer in it would
  // close a cycle and neither would be freed. The raw `native` keeps the chooser from owning
  // itself in the same way.
  std::weak_ptr<LogoControles> weak = c;
  chooser->signal_response().connect([weak, native = chooser.get()](int response) {
    std::string path;
    if (response == Gtk::ResponseType::ACCEPT) {
      if (auto file = native->get_file()) path = file->get_path();
    }
    auto c = weak.lock();
    if (!c) return;
    auto keep = std::move(c->chooser);  // freed after this handler returns
    // The idle slot holds the last reference. Dropping it inside the handler could destroy the
    // chooser, and the running lambda with it.
    Glib::signal_idle().connect_once([keep] {});
    if (!path.empty()) on_logo_file_chosen(*c, path);
  });
  // GTK does not own a native chooser, so without this reference it would be gone when the
  // function returns.
  c->chooser = chooser;
  chooser->show();
}

void on_logo_file_chosen(LogoControles& c, const std::string& path) {
  if (path.empty()) return;
  c.cfg.ruta = texto_valido(path);
  c.ruta->set_text(c.cfg.ruta);
  logo_cambiado(c);
}

void conectar_controles_claqueta(const std::shared_ptr<ClaquetaControles>& c) {
  const ClaquetaConfig& cfg = c->cfg;
  clase(c->boton, "claqueta-on", cfg.activo);
  c->interruptor->set_active(cfg.activo);
  c->texto->set_text(cfg.texto);
  c->posicion->set_active_id(cfg.posicion);
  c->fila_xy->set_visible(cfg.posicion == "Custom");
  c->x->set_value(cfg.x);
  c->y->set_value(cfg.y);
  c->ancho->set_value(cfg.ancho);
  c->alto->set_value(cfg.alto);
  c->radio->set_value(cfg.radio);
  c->fondo->set_rgba(color_de(cfg.bg_r, cfg.bg_g, cfg.bg_b));
  // The record holds opacity as a fraction and the scale shows percent: 0.85 is set as 85, and the
  // handler below divides by 100 to get back.
  c->opacidad->set_value(cfg.bg_alpha * 100);
  c->color_texto->set_rgba(color_de(cfg.fg_r, cfg.fg_g, cfg.fg_b));
  c->font_size->set_value(cfg.font_size);

  c->interruptor->signal_state_set().connect(
      [c](bool on) {
        c->cfg.activo = on;
        claqueta_cambiada(*c);
        return false;
      },
      false);
  // Runs on each edit of the text, so every keystroke saves the file and applies the card.
  c->texto->signal_changed().connect([c] {
    c->cfg.texto = c->texto->get_text();
    claqueta_cambiada(*c);
  });
  c->posicion->signal_changed().connect([c] {
    c->cfg.posicion = c->posicion->get_active_id();
    c->fila_xy->set_visible(c->cfg.posicion == "Custom");
    claqueta_cambiada(*c);
  });
  // One handler serves the four whole-number fields through pointers to members. Here x and y are
  // stored whatever the position, so choosing "Custom" needs no catching up as it does for the
  // logo.
  const std::pair<Gtk::SpinButton*, std::int32_t ClaquetaConfig::*> enteros[] = {{c->x, &ClaquetaConfig::x},
                                                                                 {c->y, &ClaquetaConfig::y},
                                                                                 {c->ancho, &ClaquetaConfig::ancho},
                                                                                 {c->alto, &ClaquetaConfig::alto}};
  for (const auto& [spin, campo] : enteros) {
    spin->signal_value_changed().connect([c, spin = spin, campo = campo] {
      c->cfg.*campo = valor_entero(spin->get_value());
      claqueta_cambiada(*c);
    });
  }
  c->radio->signal_value_changed().connect([c] {
    c->cfg.radio = c->radio->get_value();
    claqueta_cambiada(*c);
  });
  c->font_size->signal_value_changed().connect([c] {
    c->cfg.font_size = c->font_size->get_value();
    claqueta_cambiada(*c);
  });
  c->opacidad->signal_value_changed().connect([c] {
    c->cfg.bg_alpha = c->opacidad->get_value() / 100;
    claqueta_cambiada(*c);
  });
  // The chooser's alpha is not the card's opacity; only the scale sets that.
  c->fondo->signal_color_set().connect([c] {
    // `rgba` points into `elegido`, which must stay alive while the components are read.
    const Gdk::RGBA elegido = c->fondo->get_rgba();
    const GdkRGBA* rgba = elegido.gobj();
    c->cfg.bg_r = static_cast<double>(rgba->red);
    c->cfg.bg_g = static_cast<double>(rgba->green);
    c->cfg.bg_b = static_cast<double>(rgba->blue);
    claqueta_cambiada(*c);
  });
  c->color_texto->signal_color_set().connect([c] {
    const Gdk::RGBA elegido = c->color_texto->get_rgba();
    const GdkRGBA* rgba = elegido.gobj();
    c->cfg.fg_r = static_cast<double>(rgba->red);
    c->cfg.fg_g = static_cast<double>(rgba->green);
    c->cfg.fg_b = static_cast<double>(rgba->blue);
    claqueta_cambiada(*c);
  });
}

void conectar_controles_camara(const std::shared_ptr<CamaraControles>& c) {
  const CameraRowState& row = c->video->camera_row;
  const auto& devices = row.devices;
  for (int n = 1; n <= 4; ++n) {
    const std::string& device = row.config.camara(n);
    const auto look = camera_button_look_at_build(n, device);
    auto* boton = c->botones[static_cast<std::size_t>(n - 1)];
    if (boton != nullptr) {
      boton->set_sensitive(look.sensitive);
      boton->set_tooltip_text(look.tooltip);
    }
    auto* combo = c->combos[static_cast<std::size_t>(n - 1)];
    if (combo == nullptr) continue;
    // A saved device that is not listed, such as an unplugged camera, is not selected in the
    // combo. The record keeps it, because the handler is connected after this.
    const bool listed = std::find(devices.begin(), devices.end(), device) != devices.end();
    combo->set_active_id(listed ? device : std::string());
    combo->signal_changed().connect([c, n] { on_camera_device_changed(*c, n); });
  }
}

// `n` must be 1 to 4, since it indexes the arrays before any check. The slot is a pointer into the
// record's config, so writing through it changes what is then saved.
void on_camera_device_changed(CamaraControles& c, int n) {
  auto* combo = c.combos[static_cast<std::size_t>(n - 1)];
  CameraRowState& row = c.video->camera_row;
  std::string* slot = row.config.camara_mut(n);
  if (combo == nullptr || slot == nullptr) return;
  *slot = combo->get_active_id();
  (void)guardar_camera_config(row.config, row.archivo);
  const auto look = camera_button_look_after_choice(n, *slot, row.devices);
  if (auto* boton = c.botones[static_cast<std::size_t>(n - 1)]) {
    boton->set_sensitive(look.sensitive);
    boton->set_tooltip_text(look.tooltip);
  }
}

}  // namespace ov
