#pragma once
// The processor window: six band strips, the band count, input and output gain and the limiter,
// and a row to apply and save presets. Every change is saved and handed to the running pipelines at
// once through `publish_processor_config`. Also the two toolbar handlers of the processor.
// thread: GTK main thread for everything here.

#include <gtkmm.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "estudio/core/app_state.hpp"
#include "estudio/processor/presets/presets.hpp"
#include "estudio/processor/processor_config.hpp"
#include "estudio/ui/band_strip.hpp"

namespace ov {

// The six strips' frequency texts for the stored splits: "<120", "120-400", …, ">12k"; strips past
// the last split (a split of 0 or below ends the list) read "—".
std::array<std::string, kMaxBands> band_frequency_labels(const std::array<float, kMaxSplits>& freqs);

// The preset name dialog of a processor window.
struct PresetSaveDialog {
  Gtk::Window* window = nullptr;
  Gtk::Entry* entry = nullptr;
  Gtk::Label* error = nullptr;  // shows why a save failed
  Gtk::Button* cancel = nullptr;
  Gtk::Button* save = nullptr;
};

class ProcessorWindow : public Gtk::Window {
 public:
  ProcessorWindow(Gtk::Window& parent, SharedAppState state);
  ~ProcessorWindow() override;
  ProcessorWindow(const ProcessorWindow&) = delete;
  ProcessorWindow& operator=(const ProcessorWindow&) = delete;

  const ProcessorConfig& working_config() const { return working_; }
  const std::vector<Preset>& preset_list() const { return presets_; }
  BandStrip& strip(std::size_t i) { return *strips_[i]; }
  Gtk::SpinButton& band_spin() { return *spin_; }
  Gtk::Scale& input_gain() { return *in_gain_; }
  Gtk::Scale& output_gain() { return *out_gain_; }
  Gtk::Scale& limiter() { return *limiter_; }
  Gtk::ComboBoxText& preset_combo() { return *combo_; }
  Gtk::Button& load_button() { return *load_; }
  Gtk::Button& save_button() { return *save_; }
  // The open save dialog, or null.
  PresetSaveDialog* save_dialog() { return dialog_.window != nullptr ? &dialog_ : nullptr; }
  // What strip i's meters draw.
  float level_value(std::size_t i) const { return levels_[i]->load(); }
  float reduction_value(std::size_t i) const { return reductions_[i]->load(); }

 private:
  Gtk::Box* build_preset_row();
  Gtk::Box* build_left_panel();
  Gtk::Box* build_right_panel();
  void bind_strip(std::size_t i);
  // Shows `working_` in every control without running any handler.
  void show_settings(std::uint64_t dimmed_from);
  void set_strip_count(std::uint64_t n);
  void fill_combo(std::size_t selected);
  void on_config_changed();
  void on_load_clicked();
  void open_save_dialog();
  void on_dialog_save();
  bool on_meter_tick();

  SharedAppState state_;
  ProcessorConfig working_;
  std::vector<Preset> presets_;
  std::array<std::shared_ptr<AtomicF32>, kMaxBands> levels_;
  std::array<std::shared_ptr<AtomicF32>, kMaxBands> reductions_;
  std::array<std::unique_ptr<BandStrip>, kMaxBands> strips_;
  bool updating_ = false;  // set while code (not the operator) sets the controls
  Gtk::SpinButton* spin_ = nullptr;
  Gtk::Scale* in_gain_ = nullptr;
  Gtk::Scale* out_gain_ = nullptr;
  Gtk::Scale* limiter_ = nullptr;
  Gtk::ComboBoxText* combo_ = nullptr;
  Gtk::Button* load_ = nullptr;
  Gtk::Button* save_ = nullptr;
  PresetSaveDialog dialog_;
  sigc::connection meter_timer_;
};

// Realizes `window` drawn by GTK's cairo renderer, whatever renderer the program's other windows draw with.
void realize_drawn_by_cairo(Gtk::Window& window);

// Builds, shows and returns a new processor window; each call makes one more independent window,
// deleted once it is closed.
ProcessorWindow* abrir_ventana_procesador(Gtk::Window& parent, const SharedAppState& state);

// Toolbar: opens a processor window.
void on_dsp_settings_clicked(Gtk::Window& main_window, const SharedAppState& state);
// Toolbar: switches the processor on or off, saves the switch, and shows it on `button`.
void on_dsp_toggle_clicked(Gtk::Button& button, const SharedAppState& state);
// The switch's picture: the program logo in colour (on) or in grey (off).
const std::string& dsp_switch_image(bool on);

// For checks: meter timers of open windows, and how many times the style sheet was added.
std::size_t processor_meter_timers_running();
std::size_t processor_style_sheets_added();

}  // namespace ov
