#include "estudio/ui/processor_window.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "common/file_jobs.hpp"
#include "common/log.hpp"
#include "common/window_renderer.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "estudio/ui/meter.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {
namespace {

using i18n::tr;

// About 30 readings a second; a meter whose lit segments did not change costs no frame.
constexpr unsigned kMeterTickMs = 33;

constexpr const char* kStyleSheet =
    "window { background-color: #0e0e12; }"
    ".rack-center { background-color:#181820; border:1px solid #252535; border-radius:4px; padding:4px; }"
    ".band-strip { background-color:#1e1e28; border:1px solid #2a2a38; border-radius:3px; padding:4px 3px; }"
    ".band-num { font-family:Monospace; font-size:11px; font-weight:bold; color:#e8830a; }"
    ".band-freq { font-family:Monospace; font-size:7px; color:#3a5060; }"
    ".meter-lbl { font-family:Monospace; font-size:7px; color:#344050; min-width:16px; }"
    ".band-check { font-family:Monospace; font-size:8px; color:#607080; }"
    ".side-panel { background-color:#14141c; border:1px solid #222230; border-radius:3px; padding:6px 5px; "
    "min-width:92px; }"
    ".side-lbl { font-family:Monospace; font-size:8px; color:#445060; }"
    "separator { background-color:#222232; margin:2px 0; min-height:1px; }"
    ".btn-load { font-family:Monospace; font-size:9px; font-weight:bold; color:#20c060; background:#0e1e0e; "
    "border:1px solid #185028; border-radius:3px; padding:2px 8px; }"
    ".btn-save { font-family:Monospace; font-size:9px; font-weight:bold; color:#2090d0; background:#0e1420; "
    "border:1px solid #183048; border-radius:3px; padding:2px 8px; }";

std::size_t g_meter_timers = 0;
std::size_t g_style_sheets = 0;

// The settings the main thread last saved (by a window or the switch): newer than the master while
// a busy lock holds a hand-over back, and the only copy that keeps the preset's name.
std::optional<ProcessorConfig>& last_published() {
  static std::optional<ProcessorConfig> c;
  return c;
}

bool same_sound(const ProcessorConfig& a, const DspParams& b) {
  DspParams pa = dsp_params(a);
  pa.enabled = b.enabled;
  return pa == b;
}

// The master's sound when it can be read at once.
std::optional<DspParams> master_sound() {
  ProcDspSlot& slot = PROC_DSP();
  std::unique_lock slot_lock(slot.mutex, std::try_to_lock);
  if (!slot_lock.owns_lock() || !slot.dsp) return std::nullopt;
  std::unique_lock master_lock(slot.dsp->mutex, std::try_to_lock);
  if (!master_lock.owns_lock()) return std::nullopt;
  return slot.dsp->dsp.config();
}

// The settings a new window starts from: the master's when it can be read at once (with the name
// of the saved copy that holds the same sound), else the newest saved copy.
ProcessorConfig current_settings() {
  const std::optional<DspParams> master = master_sound();
  const auto& published = last_published();
  if (!master) return published ? *published : ProcessorConfig::cargar();
  if (published && same_sound(*published, *master)) return *published;
  ProcessorConfig file = ProcessorConfig::cargar();
  if (same_sound(file, *master)) return file;
  return processor_config(*master, std::string());
}

void add_style_sheet_once() {
  static bool added = false;
  if (added) return;
  auto display = Gdk::Display::get_default();
  if (!display) return;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kStyleSheet);
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  added = true;
  ++g_style_sheets;
}

std::string frequency_text(float f) {
  if (f >= 1000) return std::to_string(std::lround(f / 1000)) + "k";
  return std::to_string(std::lround(f));
}

Gtk::Label* label(const Glib::ustring& text, const char* css_class = nullptr) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  if (css_class != nullptr) l->add_css_class(css_class);
  return l;
}

Gtk::Scale* slider(double lower, double upper, double step) {
  auto* s = Gtk::make_managed<Gtk::Scale>(Gtk::Adjustment::create(0, lower, upper, step, step * 10),
                                          Gtk::Orientation::HORIZONTAL);
  s->set_digits(1);
  s->set_size_request(80, -1);
  return s;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::array<std::string, kMaxBands> band_frequency_labels(const std::array<float, kMaxSplits>& freqs) {
  std::size_t n = 1;
  for (float f : freqs) n += f > 0 ? 1 : 0;
  std::array<std::string, kMaxBands> out;
  for (std::size_t h = 0; h < kMaxBands; ++h) {
    if (h == 0) {
      out[h] = "<" + frequency_text(freqs[0]);
    } else if (h >= n) {
      out[h] = "\u2014";
    } else if (h == n - 1) {
      out[h] = ">" + frequency_text(freqs[h - 1]);
    } else {
      out[h] = frequency_text(freqs[h - 1]) + "-" + frequency_text(freqs[h]);
    }
  }
  return out;
}

ProcessorWindow::ProcessorWindow(Gtk::Window& parent, SharedAppState state) : state_(std::move(state)) {
  working_ = current_settings();
  add_style_sheet_once();

  set_title(tr("win.processor"));
  set_transient_for(parent);
  set_modal(false);
  set_default_size(1100, 560);

  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  root->set_margin_start(6);
  root->set_margin_end(6);
  root->set_margin_top(4);
  root->set_margin_bottom(6);
  root->append(*build_preset_row());

  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  body->set_vexpand(true);
  body->append(*build_left_panel());
  auto* rack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 3);
  rack->set_hexpand(true);
  rack->set_vexpand(true);
  rack->add_css_class("rack-center");
  const auto freq_labels = band_frequency_labels(working_.crossover_freqs);
  for (std::size_t i = 0; i < kMaxBands; ++i) {
    levels_[i] = std::make_shared<AtomicF32>();
    reductions_[i] = std::make_shared<AtomicF32>();
    strips_[i] = std::make_unique<BandStrip>(static_cast<int>(i), freq_labels[i], levels_[i], reductions_[i]);
    bind_strip(i);
    rack->append(*strips_[i]->root);
  }
  body->append(*rack);
  body->append(*build_right_panel());
  root->append(*body);

  std::size_t selected = 0;
  if (!working_.last_preset.empty()) {
    for (std::size_t i = 0; i < presets_.size(); ++i) {
      if (presets_[i].name == working_.last_preset) {
        selected = i;
        break;
      }
    }
  }
  fill_combo(selected);
  show_settings(working_.num_bands);

  meter_timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &ProcessorWindow::on_meter_tick), kMeterTickMs);
  ++g_meter_timers;
  set_child(*root);
  ui::nombrar_botones(*this);
}

ProcessorWindow::~ProcessorWindow() {
  meter_timer_.disconnect();
  --g_meter_timers;
  // Forgotten first, so its hide handler (run by the destruction) does not schedule a second delete.
  delete std::exchange(dialog_, PresetSaveDialog{}).window;
}

Gtk::Box* ProcessorWindow::build_preset_row() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  row->set_margin_bottom(4);
  auto* preset_label = label(tr("preset.label"), "side-lbl");
  row->append(*preset_label);
  presets_ = presets::all_presets();
  combo_ = Gtk::make_managed<Gtk::ComboBoxText>();
  ui::etiquetar_con(*combo_, *preset_label);
  row->append(*combo_);
  load_ = Gtk::make_managed<Gtk::Button>("\u25B6 LOAD");
  load_->add_css_class("btn-load");
  load_->signal_clicked().connect(sigc::mem_fun(*this, &ProcessorWindow::on_load_clicked));
  row->append(*load_);
  save_ = Gtk::make_managed<Gtk::Button>("\u25CF SAVE");
  save_->add_css_class("btn-save");
  save_->signal_clicked().connect(sigc::mem_fun(*this, &ProcessorWindow::open_save_dialog));
  row->append(*save_);
  return row;
}

Gtk::Box* ProcessorWindow::build_left_panel() {
  auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  panel->add_css_class("side-panel");
  panel->set_vexpand(true);
  auto* bands_label = label("BANDS");
  panel->append(*bands_label);
  spin_ = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(5, 2, 6, 1, 1), 1, 0);
  ui::etiquetar_con(*spin_, *bands_label);
  spin_->signal_value_changed().connect([this] {
    if (updating_) return;
    const auto n = static_cast<std::uint64_t>(std::max(0.0, spin_->get_value()));
    working_.num_bands = n;
    on_config_changed();
    set_strip_count(n);
  });
  panel->append(*spin_);
  panel->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  auto* in_gain_label = label("IN GAIN");
  panel->append(*in_gain_label);
  in_gain_ = slider(-12, 12, 0.5);
  in_gain_->signal_value_changed().connect([this] {
    if (updating_) return;
    working_.input_gain_db = static_cast<float>(in_gain_->get_value());
    on_config_changed();
  });
  ui::etiquetar_con(*in_gain_, *in_gain_label);
  panel->append(*in_gain_);
  return panel;
}

Gtk::Box* ProcessorWindow::build_right_panel() {
  auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  panel->add_css_class("side-panel");
  panel->set_vexpand(true);
  auto* out_gain_label = label("OUT GAIN");
  panel->append(*out_gain_label);
  out_gain_ = slider(-12, 12, 0.5);
  out_gain_->signal_value_changed().connect([this] {
    if (updating_) return;
    working_.output_gain_db = static_cast<float>(out_gain_->get_value());
    on_config_changed();
  });
  ui::etiquetar_con(*out_gain_, *out_gain_label);
  panel->append(*out_gain_);
  panel->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  auto* limiter_label = label("LIMITER");
  panel->append(*limiter_label);
  limiter_ = slider(-6, 0, 0.1);
  limiter_->signal_value_changed().connect([this] {
    if (updating_) return;
    working_.limiter_threshold = static_cast<float>(limiter_->get_value());
    on_config_changed();
  });
  ui::etiquetar_con(*limiter_, *limiter_label);
  panel->append(*limiter_);
  return panel;
}

void ProcessorWindow::bind_strip(std::size_t i) {
  BandStrip& s = *strips_[i];
  auto bind = [this, i](Knob& knob, float BandConfig::*field) {
    knob.connect_changed([this, i, field](float v) {
      working_.bands[i].*field = v;
      on_config_changed();
    });
  };
  bind(*s.thr, &BandConfig::threshold_db);
  bind(*s.ratio, &BandConfig::ratio);
  bind(*s.atk, &BandConfig::attack_ms);
  bind(*s.rel, &BandConfig::release_ms);
  bind(*s.gain, &BandConfig::makeup_db);
  bind(*s.lvl, &BandConfig::clip_level_db);
  auto bind_check = [this, i](Gtk::CheckButton& check, bool BandConfig::*field) {
    check.signal_toggled().connect([this, i, field, &check] {
      if (updating_) return;
      working_.bands[i].*field = check.get_active();
      on_config_changed();
    });
  };
  bind_check(*s.clip_check, &BandConfig::clip_enable);
  bind_check(*s.on_check, &BandConfig::enabled);
}

void ProcessorWindow::show_settings(std::uint64_t dimmed_from) {
  updating_ = true;
  for (std::size_t i = 0; i < kMaxBands; ++i) {
    BandStrip& s = *strips_[i];
    const BandConfig& b = working_.bands[i];
    s.thr->set_value(b.threshold_db);
    s.ratio->set_value(b.ratio);
    s.atk->set_value(b.attack_ms);
    s.rel->set_value(b.release_ms);
    s.gain->set_value(b.makeup_db);
    s.lvl->set_value(b.clip_level_db);
    s.clip_check->set_active(b.clip_enable);
    s.on_check->set_active(b.enabled);
  }
  spin_->set_value(static_cast<double>(std::clamp<std::uint64_t>(working_.num_bands, 2, kMaxBands)));
  in_gain_->set_value(working_.input_gain_db);
  out_gain_->set_value(working_.output_gain_db);
  limiter_->set_value(working_.limiter_threshold);
  updating_ = false;
  set_strip_count(dimmed_from);
}

void ProcessorWindow::set_strip_count(std::uint64_t n) {
  for (std::size_t i = 0; i < kMaxBands; ++i) {
    const bool used = i < n;
    strips_[i]->root->set_sensitive(used);
    strips_[i]->root->set_opacity(used ? 1.0 : 0.22);
  }
}

// Entries are identified by their position in the list: a user preset may bear a built-in's name.
void ProcessorWindow::fill_combo(std::size_t selected) {
  combo_->remove_all();
  for (std::size_t i = 0; i < presets_.size(); ++i) combo_->append(std::to_string(i), presets_[i].name);
  if (!presets_.empty()) combo_->set_active(static_cast<int>(std::min(selected, presets_.size() - 1)));
}

void ProcessorWindow::on_config_changed() {
  ProcessorConfig copy = working_;
  copy.enabled = PROC_ENABLED.load();
  // Saves the file, hands the settings to the master and on to every pipeline; a busy lock delays
  // the hand-over, never loses it, and the main loop never waits for it.
  (void)publish_processor_config(copy);
  last_published() = copy;
  if (!state_) return;
  auto st = state_->try_lock();
  if (st && st->pipelines.dsp) {
    std::unique_lock lock(st->pipelines.dsp->mutex, std::try_to_lock);
    if (lock.owns_lock()) st->pipelines.dsp->dsp.update_config(copy);
  }
}

void ProcessorWindow::on_load_clicked() {
  const int row = combo_->get_active_row_number();
  if (row < 0 || static_cast<std::size_t>(row) >= presets_.size()) return;
  const Preset& p = presets_[static_cast<std::size_t>(row)];
  p.apply_to(working_);
  working_.last_preset = p.name;
  on_config_changed();
  show_settings(p.num_bands);
  const auto freq_labels = band_frequency_labels(working_.crossover_freqs);
  for (std::size_t i = 0; i < kMaxBands; ++i) strips_[i]->freq_label->set_text(freq_labels[i]);
}

void ProcessorWindow::open_save_dialog() {
  if (dialog_.window != nullptr) {
    dialog_.window->present();
    return;
  }
  auto* dlg = new Gtk::Window();
  dlg->set_hide_on_close(true);
  dlg->set_modal(true);
  dlg->set_transient_for(*this);
  dlg->set_title(tr("preset.save_dialog"));
  dlg->set_default_size(300, -1);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
  box->set_margin_start(16);
  box->set_margin_end(16);
  box->set_margin_top(14);
  box->set_margin_bottom(14);
  auto* name_label = label(tr("preset.name_label"));
  name_label->set_halign(Gtk::Align::START);
  box->append(*name_label);
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_hexpand(true);
  entry->set_text(tr("preset.default_name"));
  ui::etiquetar_con(*entry, *name_label);
  box->append(*entry);
  auto* error = label("");
  error->set_halign(Gtk::Align::START);
  error->set_wrap(true);
  error->set_visible(false);
  box->append(*error);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  buttons->set_halign(Gtk::Align::END);
  auto* cancel = Gtk::make_managed<Gtk::Button>(tr("btn.cancel"));
  auto* save = Gtk::make_managed<Gtk::Button>(tr("btn.save"));
  buttons->append(*cancel);
  buttons->append(*save);
  box->append(*buttons);
  dlg->set_child(*box);
  dialog_ = PresetSaveDialog{dlg, entry, error, cancel, save};

  cancel->signal_clicked().connect([dlg] { dlg->close(); });
  save->signal_clicked().connect(sigc::mem_fun(*this, &ProcessorWindow::on_dialog_save));
  dlg->signal_hide().connect([this, dlg] {
    if (dialog_.window != dlg) return;  // deleted by the window's own end
    dialog_ = PresetSaveDialog{};
    ui::borrar_luego(dlg);
  });
  dlg->present();
}

void ProcessorWindow::on_dialog_save() {
  if (dialog_.window == nullptr) return;
  const std::string name = trim(dialog_.entry->get_text());
  if (name.empty()) return;
  Preset preset = Preset::from_config(name, working_);
  if (auto st = preset.save(); !st) {
    log().error("Error guardando preset: {}", st.error());
    dialog_.error->set_text(tr("preset.err_save") + st.error());
    dialog_.error->set_visible(true);
    return;
  }
  // The saved file replaced any user preset of that name; built-ins stay, as the listing shows them.
  const std::size_t builtins = presets::builtin_presets().size();
  std::vector<Preset> kept;
  for (std::size_t i = 0; i < presets_.size(); ++i) {
    if (i < builtins || presets_[i].name != name) kept.push_back(std::move(presets_[i]));
  }
  kept.push_back(std::move(preset));
  presets_ = std::move(kept);
  fill_combo(presets_.size() - 1);
  dialog_.window->close();
}

bool ProcessorWindow::on_meter_tick() {
  for (std::size_t i = 0; i < kMaxBands; ++i) {
    const float level = DISP_LEVELS[i].load();
    const float reduction = DISP_GRS[i].load();
    levels_[i]->store(level);
    reductions_[i]->store(reduction);
    refresh_meter(*strips_[i]->level_meter, level);
    refresh_meter(*strips_[i]->reduction_meter, reduction);
  }
  return true;
}

void realize_drawn_by_cairo(Gtk::Window& window) {
  // GTK picks a new window's renderer from this name on its display before it looks at GSK_RENDERER; the name is
  // put back at once, so only this window is drawn by cairo.
  GObject* display = G_OBJECT(window.get_display()->gobj());
  constexpr const char* kKey = "gsk-renderer";
  void* before = g_object_get_data(display, kKey);
  g_object_set_data(display, kKey, const_cast<char*>("cairo"));
  gtk_widget_realize(GTK_WIDGET(window.gobj()));
  g_object_set_data(display, kKey, before);
}

ProcessorWindow* abrir_ventana_procesador(Gtk::Window& parent, const SharedAppState& state) {
  auto* window = new ProcessorWindow(parent, state);
  // Closing hides the window; it is deleted (and with it its meter timer) once the close has run its course.
  window->set_hide_on_close(true);
  ui::borrar_al_ocultar(window);
  // Without a GPU the GL renderer paints in software, and with music on the air the twelve meters change at nearly
  // every tick: through GL that took 28 % of a core on its own, through cairo (which repaints only the meters
  // that changed) under 1 %. The player's other windows keep GL for its video.
  static const bool software = software_drawing_left_to_us();
  if (software) realize_drawn_by_cairo(*window);
  window->present();
  return window;
}

void on_dsp_settings_clicked(Gtk::Window& main_window, const SharedAppState& state) {
  abrir_ventana_procesador(main_window, state);
}

const std::string& dsp_switch_image(bool on) {
  static const std::string colour = icono("logo.png");
  static const std::string grey = grey_png(colour);
  return on ? colour : grey;
}

void on_dsp_toggle_clicked(Gtk::Button& button, const SharedAppState& state) {
  const bool now = !PROC_ENABLED.load();
  PROC_ENABLED.store(now);
  // The main thread's copy is saved: no lock of a streaming thread is needed, so none can lose it.
  const std::optional<DspParams> master = master_sound();
  if (const auto& published = last_published(); published && (!master || same_sound(*published, *master))) {
    ProcessorConfig cfg = *published;
    cfg.enabled = now;
    // Written on the file worker, in order with the other saves: the switch answers at once however busy the disk.
    post_file_job("processor.json", [cfg] { (void)cfg.guardar(); });
    last_published() = cfg;
  } else {
    // Only the saved copy knows the rest (the preset's name, or every setting while the master is busy): it is
    // read on the file worker too, after the saves before it, never on the window's loop.
    post_file_job("processor.json", [master, now] {
      const ProcessorConfig file = ProcessorConfig::cargar();
      ProcessorConfig cfg = !master || same_sound(file, *master) ? file : processor_config(*master, std::string());
      cfg.enabled = now;
      (void)cfg.guardar();
    });
  }
  // The air keeps the master processor in its state: it takes it there, and the window never waits for it.
  if (state) {
    post_to_air([state, now] {
      auto st = state->lock();
      if (!now) {
        st->pipelines.dsp = nullptr;
        return;
      }
      ProcDspSlot& slot = PROC_DSP();
      std::unique_lock slot_lock(slot.mutex, std::try_to_lock);
      if (slot_lock.owns_lock()) st->pipelines.dsp = slot.dsp;
    });
  }
  if (now) {
    button.add_css_class("processor-on");
  } else {
    button.remove_css_class("processor-on");
  }
  button.set_tooltip_text(tr(now ? "tip.dsp_on" : "tip.dsp_off"));
  // Each look decoded once: the switch changes at once, like the deck buttons.
  static Glib::RefPtr<Gdk::Texture> looks[2];
  auto& look = looks[now ? 1 : 0];
  if (!look) look = texture_from_bytes(dsp_switch_image(now), icon_pixel_size(40));
  if (look) {
    auto* image = Gtk::make_managed<Gtk::Image>(look);
    image->set_pixel_size(icon_pixel_size(40));
    button.set_child(*image);
  }
}

std::size_t processor_meter_timers_running() { return g_meter_timers; }
std::size_t processor_style_sheets_added() { return g_style_sheets; }

}  // namespace ov
