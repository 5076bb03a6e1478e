#pragma once
// One band's column in the processor window: header, frequency range, level and gain-reduction
// meters, the six knobs and the CLIP and ON check boxes. It knows nothing of the settings: the
// window binds and sets its controls.
// thread: GTK main thread.

#include <gtkmm.h>

#include <memory>
#include <string>

#include "estudio/processor/dsp_processor.hpp"
#include "estudio/ui/knob.hpp"

namespace ov {

struct BandStrip {
  Gtk::Box* root = nullptr;
  Gtk::Widget* level_meter = nullptr;
  Gtk::Widget* reduction_meter = nullptr;
  Gtk::Label* freq_label = nullptr;
  std::unique_ptr<Knob> thr, ratio, atk, rel, gain, lvl;
  Gtk::CheckButton* clip_check = nullptr;
  Gtk::CheckButton* on_check = nullptr;

  // Band `index` (0..5, shown as B1..B6) with its frequency text and the two values its meters draw.
  BandStrip(int index, const std::string& freq_text, std::shared_ptr<AtomicF32> level,
            std::shared_ptr<AtomicF32> reduction);
};

}  // namespace ov
