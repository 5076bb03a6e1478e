#include "estudio/automation/tv_break.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "common/home.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/text.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/pipeline_start.hpp"
#include "estudio/video/video_hooks.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kPollMs = 50;
// A commercial that has not started playing within this long is given up for the next one.
constexpr auto kStartLimit = std::chrono::milliseconds(5000);

// Waits for the item's end of stream or error, its run's stop, or another one-shot start taking the slot.
Task wait_item(SharedAppState state, SharedElement pipeline, CancelToken stop, std::string label) {
  GstBusPtr bus(gst_element_get_bus(pipeline.get()));
  for (;;) {
    co_await sleep_ms(kPollMs);
    if (stop.cancelled() || state->lock()->pipelines.comm != pipeline) co_return;
    if (!bus) continue;
    while (GstMessagePtr msg{gst_bus_pop(bus.get())}) {
      if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) co_return;
      if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
        log().error("TV tanda comercial {}: {}", label, mask_url_credentials(message_error_text(msg.get())));
        co_return;
      }
    }
  }
}

// One commercial on the one-shot slot with its picture; `i` counts from 1.
Task play_tv_item(SharedAppState state, SharedVideoState video, Commercial c, std::size_t i, std::size_t n,
                  double volume, CancelToken stop) {
  const std::string uri = c.url ? *c.url : path_to_uri(c.path);
  auto built = build_pipeline_tv(video, uri, nullptr, kVideoTargetComm, volume);
  if (!built) {
    log().error("TV tanda comercial {}: {}", i, mask_url_credentials(built.error()));
    co_return;
  }
  GdkPaintable* picture = built->picture;
  SharedElement pipeline = share_element(std::move(built->pipeline));
  auto started = std::make_shared<Status>();
  co_await start_pipeline_off_loop(pipeline, volume, kStartLimit, started);
  if (!*started) {
    log().error("TV tanda comercial {}: {}", i, mask_url_credentials(started->error()));
    if (picture != nullptr) g_object_unref(picture);
    co_return;  // released by the start
  }
  if (stop.cancelled()) {
    if (picture != nullptr) g_object_unref(picture);
    shutdown_pipeline(std::move(pipeline));
    co_return;
  }
  // The pictures are widgets: shown from the window's loop, which then lets go of this reference (the
  // pictures hold their own).
  run_on_window([video, picture] {
    show_comm_video(*video, picture);
    if (picture != nullptr) g_object_unref(picture);
  });
  const std::string label = tv_item_label(c.url ? std::string() : c.path, i, n);
  SharedElement displaced;
  {
    auto st = state->lock();
    displaced = std::exchange(st->pipelines.comm, pipeline);
    st->on_air.comm_label = label;
  }
  if (displaced) shutdown_pipeline(std::move(displaced));
  attach_level_watch_comm(pipeline.get(), state);
  log().info("TV tanda: {}", label);
  co_await wait_item(state, pipeline, stop, std::to_string(i));
  {
    auto st = state->lock();
    if (st->pipelines.comm == pipeline) st->pipelines.comm.reset();
  }
  shutdown_pipeline(std::move(pipeline));
}

}  // namespace

std::string tv_item_label(const std::string& path, std::size_t i, std::size_t n) {
  std::string name = path.empty() ? std::string() : fs::path(path).stem().string();
  if (name.empty() || !is_valid_utf8(name)) name = "Comercial";
  return name + " (" + std::to_string(i) + "/" + std::to_string(n) + ")";
}

Task play_tv_tanda(SharedAppState state, SharedVideoState video) {
  ActiveDeck deck = ActiveDeck::A;
  double volume = 1.0;
  CancelToken stop;
  SharedElement paused;
  {
    auto st = state->lock();
    if (st->sequencer.tv_break_running || st->sequencer.break_running || st->sequencer.sequence_running ||
        st->sequencer.events_running)
      co_return;
    deck = st->decks.active;
    volume = st->settings.volume;
    if (st->decks.at(deck).pipeline) {
      paused = st->decks.at(deck).pipeline;
      st->decks.at(deck).state = DeckState::Paused;
    }
    st->decks.resume = deck;
    st->sequencer.stop_requested = false;
    st->sequencer.tv_break_running = true;
    st->sequencer.sequence_running = true;
    stop = st->sequencer.automation_stop;
  }
  // Paused with the state let go: the sound server's answer can take long.
  if (paused) gst_element_set_state(paused.get(), GST_STATE_PAUSED);
  const fs::path home = home_dir_or_root();
  // Read off the air's thread; named, not a temporary inside the co_await (GCC 12).
  auto reading =
      off_loop([list = pending_list_path(home, PendingList::Comerciales)] { return load_commercials(list); });
  const auto items = co_await reading;
  if (!items.empty()) {
    state->lock()->sequencer.break_running = true;
    for (std::size_t i = 0; i < items.size() && !stop.cancelled(); ++i) {
      co_await play_tv_item(state, video, items[i], i + 1, items.size(), volume, stop);
    }
    run_on_window([video] { show_comm_video(*video, nullptr); });
  }

  bool deferred_tanda = false;
  std::optional<std::size_t> deferred_start;
  {
    auto st = state->lock();
    if (!st->pipelines.comm) st->on_air.comm_label.clear();
    st->sequencer.break_running = false;
    st->sequencer.stop_requested = false;
    st->sequencer.tv_break_running = false;
    st->sequencer.sequence_running = false;
    deferred_tanda = std::exchange(st->sequencer.tanda_deferred, false);
    deferred_start = std::exchange(st->sequencer.deferred_start, std::nullopt);
    if (const auto resume = std::exchange(st->decks.resume, std::nullopt)) action_play(*st, *resume);
    if (deferred_start) {
      if (st->sequencer.queue.empty()) {
        deferred_start.reset();
      } else {
        *deferred_start %= st->sequencer.queue.size();
      }
    }
  }
  // What was asked for while the break ran goes on now, over the resumed programme: the operator's choice first.
  if (deferred_tanda) {
    spawn(play_pending_tanda(home, state), air_context());
  } else {
    hand_back(state, 0, deferred_start);
  }
}

void on_tv_break_clicked(const SharedAppState& state, const SharedVideoState& video) {
  spawn(play_tv_tanda(state, video), air_context());
}

}  // namespace ov
