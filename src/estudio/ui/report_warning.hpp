#pragma once
// The header's warning while airings wait in memory because the report logs cannot be written (a full or
// read-only disk): the station's proof of play is at risk, so the operator must see it at once. It also shows
// while edits of the queue or the pending lists wait for the disk (an entry or an ad that started may come back
// after a restart meanwhile).
// thread: GTK main thread.

#include <gtkmm.h>

#include <cstddef>
#include <string>

namespace ov {

// The warning's text for `waiting` airings; empty when none waits.
std::string report_warning_text(std::size_t waiting);

// The warning's text for `waiting` edits of the queue and the pending lists the disk refused; empty when none waits.
std::string queue_edits_warning_text(std::size_t waiting);

// A label that shows the warning while airings wait and hides otherwise, following the count once a second for as
// long as it lives.
Gtk::Label* make_report_warning();

}  // namespace ov
