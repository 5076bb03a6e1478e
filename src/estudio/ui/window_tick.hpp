#pragma once
// The window's part of the player's 200 ms heartbeat: it shows the view the air last handed over (labels, sliders,
// meters, the queue and the pending-list panels) and decides nothing. The air's part is automation/main_tick.hpp.
// thread: main loop.

#include <gtkmm.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "estudio/automation/main_tick.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/queue_panel.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

// What the window's part of the tick remembers from one run to the next.
struct MainTickMemory {
  // The queue's version and length when the panel last took its entries (none yet).
  std::optional<std::uint64_t> queue_version;
  std::size_t queue_length = 0;
  std::string waiting_list;
  std::string emergent_list;
  std::uint64_t video_version = std::numeric_limits<std::uint64_t>::max();
  bool back_sensitive = false;
  bool start_on_air = false;
  std::string commercial_list;                              // the commercial list as the break panel last showed it
  std::uint32_t breaks_runs = 0;                            // runs since the break panel was last rebuilt
  static constexpr std::uint32_t kBreaksRebuildRuns = 150;  // 30 s of 200 ms runs
  bool breaks_built = false;
  // Set while the lists are read off the loop: its answer is taken only while it is the one set.
  std::shared_ptr<int> lists_reading;
  // The start button's image off air [0] and on air [1], each decoded once (none when it does not decode).
  std::optional<Glib::RefPtr<Gdk::Texture>> start_icon[2];
};

// What the main tick reads and writes each 200 ms.
struct MainTickWidgets {
  std::filesystem::path home;
  SharedAppState state;
  // The video record whose reveal the video area follows (none: the area stays as it is).
  SharedVideoState video;
  // Set by the window that runs the tick on its timer; without it every run reads the files.
  std::shared_ptr<TmpWatch> watch;
  SharedClientOrigin client_origin;
  Gtk::Window* window = nullptr;
  Gtk::Label* clock = nullptr;
  Gtk::Label* now_playing = nullptr;
  Gtk::Label* status = nullptr;
  Gtk::Label* station_name = nullptr;
  Gtk::Revealer* video_revealer = nullptr;
  Gtk::Button* back_to_program = nullptr;
  Gtk::Label* client_origin_label = nullptr;
  Gtk::Label* volume = nullptr;
  Gtk::Button* start = nullptr;
  Gtk::Label* comm_title = nullptr;
  Gtk::Label* comm_position = nullptr;
  Gtk::Label* comm_duration = nullptr;
  Glib::RefPtr<Gtk::Adjustment> comm_adjustment;
  MeterCell meter_left;
  MeterCell meter_right;
  Gtk::Widget* meter_left_area = nullptr;
  Gtk::Widget* meter_right_area = nullptr;
  Gtk::Button* stop_at_end_a = nullptr;
  Gtk::Button* stop_at_end_b = nullptr;
  Gtk::Label* deck_title[2] = {nullptr, nullptr};
  Gtk::Label* deck_position[2] = {nullptr, nullptr};
  Gtk::Label* deck_duration[2] = {nullptr, nullptr};
  Glib::RefPtr<Gtk::Adjustment> deck_adjustment[2];
  QueuePanel* queue_list = nullptr;
  Gtk::Label* queue_total = nullptr;
  Gtk::ListBox* waiting_events = nullptr;
  Gtk::ListBox* emergent_events = nullptr;
  Gtk::Paned* events_pane = nullptr;
  Gtk::Box* breaks_box = nullptr;
  MainTickMemory memory;
  AirTickMemory air_memory;  // the air's part, when `on_main_tick` runs both on one loop
};

// The window's 200 ms timer: it shows the view the air last handed over, never taking the state's lock, and
// decides nothing.
bool on_window_tick(MainTickWidgets& widgets);
// Both parts on one loop, the air's first; always asks to run again. Without an air thread (tests).
bool on_main_tick(MainTickWidgets& widgets);

// Rebuilds a pending-list panel when `entries` (as `pending_entries` reads `file`) changed since `last_text`.
void show_pending_list(Gtk::ListBox& list, const std::filesystem::path& file, const std::vector<std::string>& entries,
                       std::string& last_text);

}  // namespace ov
