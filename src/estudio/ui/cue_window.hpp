#pragma once
// Pre-listening a queue entry on the cue output (the second audio device of the settings) in a small
// window with a position slider, a time label and pause and stop buttons. Each window owns the pipeline
// it was opened for: a newer pre-listen silences the older one, closing an older window never stops a
// newer one, and closing a window always lets its pipeline go.
// thread: GTK main thread.

#include <gtkmm.h>

#include <string>

#include "estudio/core/app_state.hpp"

namespace ov {

// The row menu's "pre-listen": pops `popover` down (when given), starts `path` on a new cue pipeline in
// place of the one playing and opens its window transient for `main_window`. Returns the window, or
// null when nothing started (an empty path, a pipeline that cannot be built: error line).
Gtk::Window* on_queue_cue_clicked(const std::string& path, const std::string& title, Gtk::Popover* popover,
                                  Gtk::Window* main_window, const SharedAppState& state);

// The notice that the cue output plays on the main output's device, so the pre-listen is heard on air:
// `cue.same_output` in bold amber, which reads on the player's dark windows. Hidden until shown.
Gtk::Label* make_cue_same_output_label();

// "MM:SS / MM:SS" (or HH:MM:SS from one hour on) of the window's time label; the total is at least 1 s.
std::string cue_time_text(gint64 position_secs, gint64 duration_secs);

}  // namespace ov
