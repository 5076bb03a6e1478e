/*
 * Builds the stream dialog and takes one add at a time through it. `agregar` checks the URL and
 * hands the slot path to the editor's callback; `agregado` receives the outcome and, if it is
 * good, saves the URL to the history on a worker and then hides the dialog. `agregando_` stays set
 * along that path and bars a second add. Both results are tied to `vida_`, so one that comes after
 * the dialog is gone is dropped. Closing just hides the window, and the hide signal tells the
 * owner through `cerrado`.
 */
#include "ovpautaje/ui/dialogo_url.hpp"

#include <utility>

#include "common/text.hpp"
#include "ovpautaje/acciones_pautaje.hpp"
#include "ovpautaje/historial_url.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"

namespace ov::ui {
namespace {

std::string con_error(std::string_view texto, std::string_view error) { return i18n::fill(texto, "{err}", error); }

}  // namespace

DialogoUrl::DialogoUrl(Gtk::Window& padre, OpcionesDialogoUrl opciones) : opciones_(std::move(opciones)) {
  set_title(i18n::tr("dialogo.url.title"));
  set_transient_for(padre);
  set_modal(true);
  set_resizable(true);
  set_default_size(480, 360);
  // The window's own close button hides the dialog as Cancel does, so both reach the hide handler
  // below and the C++ object stays with its owner.
  set_hide_on_close(true);

  caja_.set_margin(16);
  etiqueta_url_.set_text(i18n::tr("dialogo.url.label"));
  etiqueta_url_.set_halign(Gtk::Align::START);
  caja_.append(etiqueta_url_);
  entrada_url_.set_hexpand(true);
  entrada_url_.set_placeholder_text("http://radio.example.com:8000/radio");
  caja_.append(entrada_url_);
  etiquetar_con(entrada_url_, etiqueta_url_);
  // Why the URL was refused; hidden until then.
  aviso_.set_halign(Gtk::Align::START);
  aviso_.set_wrap(true);
  aviso_.add_css_class("error");
  aviso_.set_visible(false);
  caja_.append(aviso_);

  auto historial = leer_historial();
  if (!historial && opciones_.informar) {
    opciones_.informar(con_error(i18n::tr("dialogo.url.err_historial"), historial.error()));
  }
  // A history that cannot be read counts as empty: the failure goes to the editor's status line
  // and the dialog still opens for a typed URL.
  construir_historial(historial.value_or(std::vector<std::string>{}));

  etiqueta_segundos_.set_text(i18n::tr("dialogo.url.duration"));
  // Opens at 30 in a range of 0 to 86400 seconds (24 hours), with steps of 1 and pages of 60. The
  // page size is 0 because a larger one would lower the highest value that can be reached.
  segundos_.set_adjustment(Gtk::Adjustment::create(30, 0, 86400, 1, 60, 0));
  segundos_.set_climb_rate(1);
  segundos_.set_digits(0);
  segundos_.set_numeric(true);
  segundos_.set_width_chars(8);
  segundos_.set_tooltip_text(i18n::tr("dialogo.url.duration_tip"));
  pista_continuo_.set_text(i18n::tr("dialogo.url.continuous_hint"));
  pista_continuo_.add_css_class("dim-label");
  fila_segundos_.append(etiqueta_segundos_);
  fila_segundos_.append(segundos_);
  etiquetar_con(segundos_, etiqueta_segundos_);
  fila_segundos_.append(pista_continuo_);
  caja_.append(fila_segundos_);

  boton_cancelar_.set_label(i18n::tr("btn.cancel"));
  boton_agregar_.set_label(i18n::tr("dialogo.url.add"));
  boton_agregar_.add_css_class("suggested-action");
  boton_cancelar_.signal_clicked().connect([this] { set_visible(false); });
  boton_agregar_.signal_clicked().connect([this] { agregar(); });
  entrada_url_.signal_activate().connect([this] { agregar(); });
  fila_botones_.set_halign(Gtk::Align::END);
  fila_botones_.append(boton_cancelar_);
  fila_botones_.append(boton_agregar_);
  caja_.append(fila_botones_);

  set_child(caja_);
  // Walks the widgets already in the window, so it comes after `set_child` and after the tooltips
  // are set: the "✕" buttons take their names from theirs.
  nombrar_botones(*this);
  signal_hide().connect([this] {
    if (opciones_.cerrado) opciones_.cerrado();
  });
}

// A dialog let go while still shown is hidden by GTK on the way out; its owner is not told then.
DialogoUrl::~DialogoUrl() {
  vida_.end();
  opciones_.cerrado = nullptr;
}

void DialogoUrl::construir_historial(const std::vector<std::string>& urls) {
  // Leaves `etiqueta_historial_` null, which is how `muestra_historial` knows that there is no
  // history section.
  if (urls.empty()) return;
  etiqueta_historial_ = Gtk::make_managed<Gtk::Label>(i18n::tr("dialogo.url.history"));
  etiqueta_historial_->set_halign(Gtk::Align::START);
  caja_.append(*etiqueta_historial_);

  auto* lista = Gtk::make_managed<Gtk::ListBox>();
  lista->set_selection_mode(Gtk::SelectionMode::NONE);
  auto* desplazable = Gtk::make_managed<Gtk::ScrolledWindow>();
  desplazable->set_vexpand(false);
  desplazable->set_min_content_height(80);
  desplazable->set_max_content_height(150);
  desplazable->set_propagate_natural_height(true);
  desplazable->set_child(*lista);
  caja_.append(*desplazable);

  historial_.reserve(urls.size());
  for (const std::string& url : urls) {
    // The pointers in a row are borrowed: the widgets are managed and belong to their containers.
    FilaHistorial f;
    f.url = url;
    f.fila = Gtk::make_managed<Gtk::ListBoxRow>();
    f.fila->set_selectable(false);
    auto* caja = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    caja->set_margin_top(2);
    caja->set_margin_bottom(2);
    caja->set_margin_start(4);
    caja->set_margin_end(4);
    // Shown without its credentials; "Use" still puts the real URL into the entry.
    f.etiqueta = Gtk::make_managed<Gtk::Label>(to_valid_utf8(mask_url_credentials(url)));
    f.etiqueta->set_hexpand(true);
    f.etiqueta->set_halign(Gtk::Align::START);
    f.etiqueta->set_max_width_chars(48);
    f.etiqueta->set_ellipsize(Pango::EllipsizeMode::END);
    f.usar = Gtk::make_managed<Gtk::Button>(i18n::tr("dialogo.url.use"));
    f.borrar = Gtk::make_managed<Gtk::Button>("✕");
    f.borrar->set_tooltip_text(i18n::tr("dialogo.url.delete_tip"));
    // `url` is captured by value, because the list being walked is a temporary of the constructor
    // and is gone by the time of a click.
    f.usar->signal_clicked().connect([this, url] { entrada_url_.set_text(url); });
    Gtk::ListBoxRow* fila = f.fila;
    f.borrar->signal_clicked().connect([this, url, fila] {
      if (auto ok = delete_from_history(url); !ok && opciones_.informar) {
        opciones_.informar(con_error(i18n::tr("dialogo.url.err_historial"), ok.error()));
        return;
      }
      // Hidden rather than removed, so the pointers in `historial_` stay valid and the button is
      // not destroyed inside its own click. `filas_historial` still includes the row.
      fila->set_visible(false);
    });
    caja->append(*f.etiqueta);
    caja->append(*f.usar);
    caja->append(*f.borrar);
    f.fila->set_child(*caja);
    lista->append(*f.fila);
    historial_.push_back(f);
  }
}

void DialogoUrl::agregar() {
  // The button and entry are greyed out during an add, but this method is public and can be called
  // without them.
  if (agregando_) return;
  const std::string url(trim_unicode(entrada_url_.get_text().raw()));
  segundos_.update();  // a typed number counts even before the field loses focus
  // Tested before the URL check, so a blank entry closes the dialog instead of being refused with
  // a reason.
  if (url.empty()) {
    set_visible(false);
    return;
  }
  if (auto ok = comprobar_url_stream(url); !ok) {
    aviso_.set_text(to_valid_utf8(ok.error()));
    aviso_.set_visible(true);
    return;
  }
  if (!opciones_.agregar) return;
  // A slot of megabytes takes a second to rewrite: the editor writes it on a worker, and the dialog waits open.
  pintar_agregando(true);
  // The fields are locked before this call: if the callback answered before returning, locking
  // afterwards would undo its unlock and leave the dialog stuck.
  opciones_.agregar(ruta_stream(url, segundos_stream(segundos_.get_value())),
                    [this, vivo = vida_.watch(), url](Status hecho) {
                      // The editor keeps this callback and may call it after the dialog has gone,
                      // so `this` is touched only once the lock shows that it still exists.
                      if (vivo.lock()) agregado(url, hecho);
                    });
}

// thread: main loop.
void DialogoUrl::agregado(const std::string& url, const Status& hecho) {
  // The dialog stays open with the URL and seconds as they were, so the same add can be tried
  // again.
  if (!hecho) {
    pintar_agregando(false);
    aviso_.set_text(to_valid_utf8(hecho.error()));
    aviso_.set_visible(true);
    return;
  }
  if (opciones_.informar) opciones_.informar("");
  if (opciones_.recargar) opciones_.recargar();
  // Saved after the slot was written, so a URL whose add failed does not enter the history. The
  // stream is in the slot by now, so a failed save is reported but the dialog closes all the same.
  run_off_loop<Status>(
      vida_.watch(), [url] { return save_to_history(url); },
      [this](Status guardado) {
        pintar_agregando(false);
        if (!guardado && opciones_.informar) {
          opciones_.informar(con_error(i18n::tr("dialogo.url.err_historial"), guardado.error()));
        }
        // Comes last because hiding runs `cerrado`, where the owner learns that it may let the
        // dialog go.
        set_visible(false);
      });
}

// Cancel is left usable during an add. It hides the dialog but does not stop a write already under
// way.
void DialogoUrl::pintar_agregando(bool agregando) {
  agregando_ = agregando;
  boton_agregar_.set_sensitive(!agregando);
  entrada_url_.set_sensitive(!agregando);
  segundos_.set_sensitive(!agregando);
}

std::unique_ptr<DialogoUrl> mostrar_dialogo_url(Gtk::Window& padre, OpcionesDialogoUrl opciones) {
  auto dialogo = std::make_unique<DialogoUrl>(padre, std::move(opciones));
  // Returns at once without waiting for an answer; outcomes arrive through the callbacks in the
  // options. The caller has to keep the returned pointer, since dropping it destroys the dialog.
  dialogo->present();
  return dialogo;
}

}  // namespace ov::ui
