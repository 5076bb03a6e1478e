/*
 * A label polls two counts of waiting work once a second and turns them into warning lines. The
 * text functions return nothing for a zero count, and the label hides when both lines are empty.
 */
#include "estudio/ui/report_warning.hpp"

#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/report_log.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {

std::string report_warning_text(std::size_t waiting) {
  if (waiting == 0) return {};
  return i18n::fill(i18n::tr("report.waiting"), "{n}", std::to_string(waiting));
}

std::string queue_edits_warning_text(std::size_t waiting) {
  if (waiting == 0) return {};
  return i18n::fill(i18n::tr("queue.edits_waiting"), "{n}", std::to_string(waiting));
}

Gtk::Label* make_report_warning() {
  auto* warning = Gtk::make_managed<Gtk::Label>();
  warning->set_name("report-warning");
  warning->set_visible(false);
  warning->set_wrap(true);
  warning->set_margin_end(8);
  auto follow = [warning, shown = std::pair<std::size_t, std::size_t>{0, 0}]() mutable {
    // Counts read under short locks that no file work holds: the window never waits on the disk.
    const std::pair<std::size_t, std::size_t> waiting{report_lines_waiting(),
                                                      queue_edits_waiting() + line_removals_waiting()};
    // The label starts hidden and `shown` at zero and zero, so it is touched only when a count
    // moves. Returning true keeps the timer running.
    if (waiting == shown) return true;
    shown = waiting;
    std::string text = report_warning_text(waiting.first);
    if (const std::string queue = queue_edits_warning_text(waiting.second); !queue.empty()) {
      // The line break goes in only when the airings' line precedes this one.
      text += (text.empty() ? "" : "\n") + queue;
    }
    // Escaped, so a translated text holding & or < cannot break the markup.
    warning->set_markup("<span foreground='#ff6b6b' weight='bold'>" + Glib::Markup::escape_text(text) + "</span>");
    warning->set_visible(!text.empty());
    return true;
  };
  // `track_object` ends the timer with the label, so `follow` cannot run on a destroyed widget.
  Glib::signal_timeout().connect(sigc::track_object(follow, *warning), 1000);
  return warning;
}

}  // namespace ov
