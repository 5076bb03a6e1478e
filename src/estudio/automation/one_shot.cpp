#include "estudio/automation/one_shot.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "common/gst_holders.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/gain_ramp.hpp"
#include "estudio/core/pipeline_start.hpp"

namespace ov {
namespace {

constexpr unsigned kPollMs = 50;
// A file whose exact length is known leaves the slot as the next item is due to be set playing, so that it enters
// as this one ends instead of after it (see `hand_over_due`). The tail plays out on its own, its pipeline released
// once it has been heard.
//
// How long an output may hold samples it was handed before they are heard. A pipeline played on arrival is fed as
// fast as its output takes samples, and a null sink, or any sink whose monitor an encoder reads, renders them well
// ahead (0.5-0.7 s on the sound server's null sink): such a pipeline is kept this long after its last sample was
// taken, so that its end is never cut off.
constexpr double kOutputHoldSecs = 1.0;
// The air's own work between a hand-over and setting what follows playing, and a margin: two starts on the same output
// differ by a few tens of milliseconds, and the items had better meet under each other for that long than leave a
// silence between them.
constexpr double kHandOverWork = 0.04;
// What follows an item with nothing prepared after it (the music's deck as a break hands back, an event opened when
// due) takes this much longer to be heard than a prepared item: its preroll, and an output placed by the clock.
// Measured 60-80 ms on the sound server's null sink.
constexpr double kColdFollowLead = 0.1;
// Near its end the item is looked at this often, so the hand-over comes when due, not up to a poll late.
constexpr unsigned kNearEndPollMs = 5;
// A stream that has not started playing within this long is given up; a local file is waited for longer (see
// `kSourceLimit`): on a busy machine a healthy one may take seconds to open.
constexpr auto kStreamStartLimit = std::chrono::milliseconds(3000);

// How long an item that was being opened while the one before it aired is still waited for once nothing airs: the
// silence heard there is this and the start of whatever follows, under 0.3 s.
constexpr std::chrono::milliseconds kSilentStartLimit{150};
// What a healthy local file takes at most to open on a busy machine: a preparation younger than this is waited for
// up to its age.
constexpr std::chrono::milliseconds kPrepareGrace{1000};

// Whether a deck still plays (the music under or before the item); the one-shot's own slot was emptied for it.
bool nothing_else_airs(const SharedAppState& state) {
  auto st = state->lock();
  for (const ActiveDeck d : {ActiveDeck::A, ActiveDeck::B}) {
    const DeckRecord& deck = st->decks.at(d);
    if (deck.pipeline && deck.state == DeckState::Playing && !deck.bus.ended && !deck.bus.error) return false;
  }
  return true;
}

std::chrono::milliseconds start_limit(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") ? kStreamStartLimit : kSourceLimit;
}
constexpr double kDefaultStreamSecs = 60;
constexpr unsigned kMaxReconnects = 10;
// A cut stream plays out what it received; a position that stands still this long has nothing left to play.
constexpr double kCutStallSecs = 0.3;

double secs_since(MonoTime t) { return std::chrono::duration<double>(MonoClock::now() - t).count(); }

// Puts `pipeline` into the slot; what the slot held before is shut down.
void occupy_slot(const SharedAppState& state, const SharedElement& pipeline, const std::string& label) {
  SharedElement displaced;
  {
    auto st = state->lock();
    displaced = std::exchange(st->pipelines.comm, pipeline);
    st->on_air.comm_label = label;
  }
  if (displaced && displaced != pipeline) shutdown_pipeline(std::move(displaced));
}

// Empties the slot only when it still holds `pipeline`: another item's start may have taken it meanwhile.
void vacate_slot(const SharedAppState& state, const SharedElement& pipeline) {
  auto st = state->lock();
  if (st->pipelines.comm == pipeline) st->pipelines.comm.reset();
}

// Empties the slot only when it still holds `pipeline`; then shuts `pipeline` down.
void leave_slot(const SharedAppState& state, SharedElement pipeline) {
  if (!pipeline) return;
  vacate_slot(state, pipeline);
  shutdown_pipeline(std::move(pipeline));
}

// Empties the slot when it still holds `pipeline`, which then fades out on its own stream time and is
// released once the fade has been heard.
void fade_out_of_slot(const SharedAppState& state, SharedElement pipeline, double from, double seconds) {
  vacate_slot(state, pipeline);
  ramp_pipeline_volume(pipeline.get(), from, 0.0, seconds);
  shutdown_pipeline(std::move(pipeline), static_cast<unsigned>(seconds * 1000) + kDrainMs);
}

GQuark overlay_quark() {
  static const GQuark q = g_quark_from_static_string("ov-one-shot-overlay");
  return q;
}

// Why an overlay may not start now, or null when it may: the slot holds another item (only an overlay gives way to
// the next), a run holds the air, or the item it was due over has left it. Called locked.
const char* overlay_refused(const AppState& st, const OneShotItem& item) {
  const SequencerRecord& seq = st.sequencer;
  if (item.over_air_item != 0 && seq.air_item != item.over_air_item) return "su tema ya no está al aire";
  if (seq.sequence_running || seq.break_running || seq.events_running || seq.tv_break_running) {
    return "tanda o evento en curso";
  }
  const GstElement* held = st.pipelines.comm.get();
  if (held && g_object_get_qdata(G_OBJECT(held), overlay_quark()) == nullptr) return "otro audio ocupa la salida";
  return nullptr;
}

// Said once an overlay is dropped, instead of cutting what holds the air.
void log_overlay_dropped(const OneShotItem& item, const char* why) {
  log().info("Pisador descartado ({}): {}", why, item.label);
}

// The overlay's own start: like `occupy_slot`, but only while nothing it must give way to holds the air, checked
// under the same lock that puts it there. False when it was refused (the caller releases its pipeline).
bool occupy_slot_as_overlay(const SharedAppState& state, const SharedElement& pipeline, const OneShotItem& item) {
  g_object_set_qdata(G_OBJECT(pipeline.get()), overlay_quark(), GINT_TO_POINTER(1));
  SharedElement displaced;
  {
    auto st = state->lock();
    if (const char* why = overlay_refused(*st, item)) {
      log_overlay_dropped(item, why);
      return false;
    }
    displaced = std::exchange(st->pipelines.comm, pipeline);
    st->on_air.comm_label = item.label;
  }
  if (displaced && displaced != pipeline) shutdown_pipeline(std::move(displaced));
  return true;
}

void take_slot_empty(const SharedAppState& state) {
  SharedElement displaced = std::exchange(state->lock()->pipelines.comm, nullptr);
  if (displaced) shutdown_pipeline(std::move(displaced));
}

// A local file's header gives the exact length its timed hand-over needs (read by the start worker).
void note_file_length(GstElement* pipeline, const std::string& uri) {
  if (!uri.starts_with("file://")) return;
  if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
    note_length_file(pipeline, path);
    g_free(path);
  }
}

GQuark played_at_quark() {
  static const GQuark q = g_quark_from_static_string("ov-one-shot-played-at");
  return q;
}

// A prepared pipeline set playing on arrival: when, to time its end by (see `hand_over_due`).
void note_played_at(GstElement* pipeline) {
  g_object_set_qdata_full(G_OBJECT(pipeline), played_at_quark(), new MonoTime(MonoClock::now()),
                          [](gpointer t) { delete static_cast<MonoTime*>(t); });
}

std::optional<MonoTime> played_at(GstElement* pipeline) {
  const auto* t = static_cast<const MonoTime*>(g_object_get_qdata(G_OBJECT(pipeline), played_at_quark()));
  return t != nullptr ? std::optional<MonoTime>(*t) : std::nullopt;
}

struct HandOver {
  double due_in = 0;  // seconds until what follows is to be set playing
  double held = 0;    // seconds the item's pipeline is still to be kept for its end to be heard
};

// When what follows the item is due, once its length is known. A pipeline played on arrival answers as its position
// what it took, which runs well ahead of what is heard; it is heard from an output's start-up time after it was set
// playing, for its length. What follows is prepared and set playing the same way and takes the same start-up time,
// so it is due the item's length after this one was set playing (never before this one's last samples were taken:
// a source that stalled is heard that much later). One placed by the clock answers its position as heard, and what
// follows is set playing a new output's start-up time before its end.
std::optional<HandOver> hand_over_due(GstElement* pipeline, std::optional<double> length, double lead) {
  if (!length) return std::nullopt;
  const auto pos = query_secs(pipeline, false);
  if (!pos) return std::nullopt;
  const double taken_left = std::max(0.0, *length - *pos);
  if (const auto since = played_at(pipeline)) {
    const double left = std::max(*length - secs_since(*since), taken_left);
    return HandOver{left - kHandOverWork - lead, std::max(0.0, left) + kOutputHoldSecs};
  }
  return HandOver{taken_left - kOutputStartSecs - lead, taken_left};
}

// Builds and starts a pipeline for the item off the main loop; null (logged by the caller) on failure.
Task build_and_start(OneShotItem item, std::shared_ptr<SharedElement> out, std::shared_ptr<std::string> error) {
  auto built = build_pipeline(item.uri, nullptr, item.volume);
  if (!built) {
    *error = built.error();
    co_return;
  }
  SharedElement pipeline = share_element(std::move(*built));
  note_file_length(pipeline.get(), item.uri);
  auto result = std::make_shared<Status>();
  co_await start_pipeline_off_loop(pipeline, item.volume, start_limit(item.uri), result);
  if (!*result) {
    *error = result->error();
    co_return;  // released by the start
  }
  *out = std::move(pipeline);
}

// The one preparation (main loop only): the address, and once the worker is done, its pipeline or error.
struct Prepared {
  std::string uri;
  double volume = 0;
  bool done = false;
  bool taken = false;
  // Set playing at the hand-over of the item before it (see `play_prepared_now`), before it was taken.
  bool playing = false;
  // Its item gave up waiting for it (it opened too slowly while nothing aired): released once it is done.
  bool given_up = false;
  MonoTime began = MonoClock::now();
  SharedElement pipeline;
  std::string error;
};
std::shared_ptr<Prepared>& prepared() {
  static std::shared_ptr<Prepared> p;
  return p;
}

Task prepare_task(std::shared_ptr<Prepared> prep) {
  auto built = build_pipeline(prep->uri, nullptr, prep->volume);
  if (!built) {
    prep->error = built.error();
    prep->done = true;
    co_return;
  }
  SharedElement pipeline = share_element(std::move(*built));
  note_file_length(pipeline.get(), prep->uri);
  auto result = std::make_shared<Status>();
  co_await start_pipeline_off_loop(pipeline, prep->volume, start_limit(prep->uri), result, /*play=*/false);
  if (!*result) {
    prep->error = result->error();
  } else if ((prepared() == prep || prep->taken) && !prep->given_up) {
    prep->pipeline = std::move(pipeline);
  } else {
    shutdown_pipeline(std::move(pipeline));  // replaced meanwhile
  }
  prep->done = true;
}

// Sets a prepared pipeline playing on arrival at `volume` (rising to it over `fade_in_secs`, when set); false when it
// would not play.
bool play_prepared(Prepared& prep, double volume, double fade_in_secs = 0) {
  if (prep.playing) return true;
  if (fade_in_secs > 0) {
    ramp_pipeline_volume(prep.pipeline.get(), 0.0, volume, fade_in_secs);
  } else {
    set_pipeline_volume(prep.pipeline.get(), volume);
  }
  play_on_arrival(prep.pipeline.get());
  note_played_at(prep.pipeline.get());
  if (gst_element_set_state(prep.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
  prep.playing = true;
  return true;
}

// At an item's hand-over: what was prepared to follow it is set playing at once, when it is ready, rather than
// once the air has done its own work between the two (the item's report line, the next one's list line, rewritten
// and synced): on a disk busy writing, that work took up to a second, heard as silence between two spots. The
// item's own run then takes it already playing. A stop or another preparation releases it as any prepared one.
void play_prepared_now(const std::string& uri) {
  auto prep = prepared();
  if (!prep || prep->uri != uri || !prep->done || prep->taken || !prep->pipeline) return;
  (void)play_prepared(*prep, prep->volume);  // one that would not play says so when its item takes it
}

// At `item`'s hand-over: what it prepared to follow it plays now, unless that waits for something still to come.
void hand_over_to_prepared(const OneShotItem& item) {
  if (item.then_prepare.empty() || (item.then_waits_for && !*item.then_waits_for)) return;
  play_prepared_now(item.then_prepare);
}

// The prepared pipeline of `item`, when one is (or is being) made for its address: awaited if still in
// flight, for at most `limit` when one is given (then `late` is set and the preparation is let go). Null `out` with an
// `error` when the preparation failed; both empty when there is none.
Task take_prepared(const OneShotItem& item, std::shared_ptr<SharedElement> out, std::shared_ptr<std::string> error,
                   std::optional<std::chrono::milliseconds> limit = std::nullopt,
                   std::shared_ptr<bool> late = nullptr) {
  auto prep = prepared();
  if (!prep || prep->uri != item.uri) co_return;
  prepared().reset();
  prep->taken = true;
  // A preparation begun only now (nothing aired before this item) still gets the time a healthy file needs.
  const MonoTime until =
      std::max(MonoClock::now() + limit.value_or(std::chrono::milliseconds(0)), prep->began + kPrepareGrace);
  while (!prep->done) {
    if (limit && MonoClock::now() >= until) {
      prep->given_up = true;
      *error = "no empezó a tiempo";
      if (late) *late = true;
      co_return;
    }
    co_await sleep_ms(5);
  }
  if (!prep->pipeline) {
    *error = prep->error.empty() ? std::string("no se pudo preparar") : prep->error;
    co_return;
  }
  if (!play_prepared(*prep, item.volume, item.fade_in_secs)) {
    *error = "no se pudo reproducir";
    shutdown_pipeline(std::move(prep->pipeline));
    co_return;
  }
  *out = std::move(prep->pipeline);
}

// `Cut`: a stream of known length that its server closed before the end.
enum class WaitEnd { Ended, Error, Stopped, Skipped, Displaced, Cap, Cut };

struct BusOutcome {
  bool eos = false;
  std::optional<std::string> error;
};

BusOutcome pop_bus(GstElement* pipeline) {
  BusOutcome b;
  GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return b;
  while (GstMessagePtr msg{gst_bus_pop(bus.get())}) {
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) b.eos = true;
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR && !b.error) b.error = message_error_text(msg.get());
  }
  return b;
}

std::string voiced(StreamVoice v, const char* brk, const char* entry) { return v == StreamVoice::Break ? brk : entry; }

void log_not_opened(const OneShotItem& item, const std::string& error) {
  const std::string shown = mask_url_credentials(item.uri);
  if (item.stream) {
    log().warn("{}{}", voiced(item.voice, "Stream no disponible, saltando: ", "Stream playlist no disponible: "),
               shown);
  } else {
    log().error("Pipeline error ({}): {}", shown, mask_url_credentials(error));
  }
}

// What the item aired, for its report line: a file its whole length once it ended, else its position; a
// stream the time it was on air.
void account_one_shot(const OneShotItem& item, GstElement* current, WaitEnd end, MonoTime started, OneShotResult& out) {
  double secs = secs_since(started);
  // A file by the furthest its own position reached, never by the length its header or container gives (an Ogg
  // file's was read as a second for several).
  if (current != nullptr && !item.stream) {
    if (const auto p = played_secs(current)) secs = *p;
  }
  out.played_secs = std::max(0.0, std::round(secs));
  out.stopped = end == WaitEnd::Stopped;
  out.ended = end == WaitEnd::Ended || end == WaitEnd::Cut;
}

// Whether the stream is a resource of known length (a file served over HTTP, its size announced) rather than a
// live stream: a new connection to it starts again from its beginning, so a listener would hear again what has
// already aired. Asked of the source in bytes: a WAV's header names a length even when it comes live.
bool stream_has_length(GstElement* pipeline) {
  gint64 bytes = -1;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (bytes < 0 && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), "uridecodebin") == 0) {
      GstElement* source = nullptr;
      g_object_get(e, "source", &source, nullptr);
      const GstElementPtr held(source);
      if (!held || !gst_element_query_duration(held.get(), GST_FORMAT_BYTES, &bytes)) bytes = 0;
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return bytes > 0;
}

GQuark source_end_quark() {
  static const GQuark q = g_quark_from_static_string("ov-source-ended");
  return q;
}

using SourceEndFlag = std::shared_ptr<std::atomic<bool>>;

GstPadProbeReturn on_source_event(GstPad*, GstPadProbeInfo* info, gpointer flag) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
    (*static_cast<SourceEndFlag*>(flag))->store(true);
  return GST_PAD_PROBE_OK;
}

void drop_source_end_flag(gpointer flag) { delete static_cast<SourceEndFlag*>(flag); }

// Whether the pipeline's source has sent its end of stream. What it sent still passes the decoder's buffers and the
// output before it is heard (seconds of it, for a stream): its end is known that much ahead of its sound's, where the
// pipeline's own end of stream comes only once the output has drained. The first look puts the watch on the source
// (one made by the decoder as it opened its address). thread: air.
bool source_ended(GstElement* pipeline) {
  if (auto* flag = static_cast<SourceEndFlag*>(g_object_get_qdata(G_OBJECT(pipeline), source_end_quark()))) {
    return (*flag)->load();
  }
  const GstElementPtr decoder(element_made_by(pipeline, "uridecodebin", true));
  if (!decoder) return false;
  GstElement* source = nullptr;
  g_object_get(decoder.get(), "source", &source, nullptr);
  const GstElementPtr held(source);
  if (!held) return false;
  GstPad* pad = gst_element_get_static_pad(held.get(), "src");
  if (pad == nullptr) return false;
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  // Shared by the pipeline and the probe: either may go first.
  g_object_set_qdata_full(G_OBJECT(pipeline), source_end_quark(), new SourceEndFlag(flag), drop_source_end_flag);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_source_event, new SourceEndFlag(flag),
                    drop_source_end_flag);
  gst_object_unref(pad);
  return false;
}

// A stream that broke leaves the air and is opened again, up to `kMaxReconnects` times; the pause before
// each attempt counts against its budget. `current` holds the broken pipeline on entry and the new one
// after a reconnection; `gave_up` says how the wait ends when the stream does not come back.
Task reconnect_stream(SharedAppState state, OneShotItem item, CancelToken stop, std::shared_ptr<SharedElement> current,
                      std::shared_ptr<unsigned> reconnects, std::shared_ptr<std::optional<WaitEnd>> gave_up) {
  const std::string shown = mask_url_credentials(item.uri);
  if (*reconnects >= kMaxReconnects) {
    log().warn("{}", item.voice == StreamVoice::Break ? "Stream: máximo de reconexiones alcanzado (" +
                                                            std::to_string(*reconnects) + "), abandonando: " + shown
                                                      : "Stream playlist: máximo reconexiones alcanzado (" +
                                                            std::to_string(*reconnects) + "): " + shown);
    *gave_up = WaitEnd::Error;
    co_return;
  }
  leave_slot(state, std::exchange(*current, nullptr));
  ++*reconnects;
  for (int i = 0; i < 10; ++i) {
    co_await sleep_ms(200);
    if (stop.cancelled()) {
      *gave_up = WaitEnd::Stopped;
      co_return;
    }
  }
  log().warn("{}{}/10: {}",
             voiced(item.voice, "Stream: reconectando intento ", "Stream playlist: reconectando intento "), *reconnects,
             shown);
  auto error = std::make_shared<std::string>();
  co_await build_and_start(item, current, error);
  if (!*current) {
    log().warn(
        "{}{}: {}",
        voiced(item.voice, "Stream no disponible en reconexión ", "Stream playlist no disponible en reconexión "),
        *reconnects, shown);
    *gave_up = WaitEnd::Error;
    co_return;
  }
  if (stop.cancelled()) {
    *gave_up = WaitEnd::Stopped;
    co_return;
  }
  occupy_slot(state, *current, item.label);
  attach_level_watch_comm(current->get(), state);
  log().info("{}{}): {}", voiced(item.voice, "Stream reconectado (intento ", "Stream playlist reconectado (intento "),
             *reconnects, shown);
}

// The item starts from an empty slot, and a stream from no skip left over from the one before it. An overlay leaves
// the slot as it is (it takes it only as it goes on air), and is dropped when it may not start: false then.
bool clear_for_item(const SharedAppState& state, const OneShotItem& item) {
  if (item.overlay) {
    const char* why = overlay_refused(*state->lock(), item);
    if (why != nullptr) log_overlay_dropped(item, why);
    return why == nullptr;
  }
  if (item.stream) state->lock()->sequencer.skip_requested = false;
  take_slot_empty(state);
  return true;
}

// Gets the item's pipeline into `pipeline`, unless it already holds one started ahead: what was prepared for it, or
// one built now. An item opened while the one before it aired and still not open once nothing airs is not waited
// for in silence: it is skipped and what follows airs. `pipeline` stays empty, said in the log, when the item does
// not open.
Task open_item(SharedAppState state, OneShotItem item, std::shared_ptr<SharedElement> pipeline) {
  auto error = std::make_shared<std::string>();
  auto late = std::make_shared<bool>(false);
  const auto limit = nothing_else_airs(state) ? std::optional(kSilentStartLimit) : std::nullopt;
  if (!*pipeline) co_await take_prepared(item, pipeline, error, limit, late);
  if (*late) {
    log().warn("{}: no empezó en {} ms con el aire en silencio; se salta", item.label, kSilentStartLimit.count());
    co_return;
  }
  if (!*pipeline && error->empty()) co_await build_and_start(item, pipeline, error);
  if (!*pipeline) log_not_opened(item, *error);
}

// Puts the opened item on air, once what follows it is being prepared; false, with its pipeline released, when its
// run was stopped while it opened.
bool go_on_air(const SharedAppState& state, const OneShotItem& item, const CancelToken& stop, SharedElement& current,
               OneShotResult& out) {
  if (!item.then_prepare.empty()) prepare_one_shot(item.then_prepare, item.volume);
  if (stop.cancelled()) {
    out.stopped = true;
    shutdown_pipeline(std::move(current));
    return false;
  }
  if (!item.overlay) {
    occupy_slot(state, current, item.label);
  } else if (!occupy_slot_as_overlay(state, current, item)) {
    shutdown_pipeline(std::move(current));
    return false;
  }
  attach_level_watch_comm(current.get(), state);
  if (item.report) owe_report_line(current.get(), *item.report);
  out.played = true;
  log().info("Reproduciendo: {}", item.label);
  return true;
}

// What the item's wait leaves for its report line and its release.
struct Watched {
  SharedElement current;  // a reconnected stream's new pipeline; empty once a stream was given up
  MonoTime started;
  WaitEnd end = WaitEnd::Cap;
  // Once handed over at its tail, or ended: how long its pipeline is still kept for its end to be heard.
  double tail = 0;
};

// What the wait keeps from one look at the item to the next.
struct Watch {
  // Whether the stream announced its length, asked while its source is sound: once the source fails (its retry with
  // a range refused) it may no longer know the size it was sent, and an error that arrives as the stream goes on air
  // would then pass for a live stream's drop, reconnect, and air the file again from its start.
  bool has_length = false;
  double cap = 0;   // seconds after which the item is cut (a stream's budget); 0 plays it to its end
  double lead = 0;  // how much earlier what follows is due when nothing was prepared after the item
  unsigned poll = kPollMs;
  std::shared_ptr<unsigned> reconnects = std::make_shared<unsigned>(0);
  // Once a stream of known length is cut: where it stands and since when, to tell when what it received is out.
  bool cut = false;
  double cut_pos = -1;
  MonoTime cut_moved{};
  // A played-on-arrival item's end of stream comes as its last samples are taken, before they are heard.
  bool eos = false;
  bool end_told = false;  // `end_in_sight` was called
};

// How long before a stream's cap what follows it is asked for: it opens and prerolls meanwhile.
constexpr double kCapLead = 2.0;

// Tells the item's run, once, that its end is in sight: its source ended (what it sent still plays out), its end of
// stream came, or its cap is near. From then on it is looked at often, so that its hand-over is not a poll late.
void tell_end_in_sight(const OneShotItem& item, Watch& w, const Watched& out) {
  if (!item.end_in_sight || w.end_told || !out.current) return;
  const bool capped_soon = w.cap > 0 && secs_since(out.started) >= w.cap - kCapLead;
  if (!w.eos && !w.cut && !capped_soon && !source_ended(out.current.get())) return;
  w.end_told = true;
  item.end_in_sight();
  w.lead = 0;  // what follows is being opened now
}

// What ends the wait from outside the item: the stop of its run, another start that took the slot, or the user's
// skip of a stream.
std::optional<WaitEnd> interrupted(const SharedAppState& state, const OneShotItem& item, const CancelToken& stop,
                                   const SharedElement& current) {
  if (stop.cancelled()) return WaitEnd::Stopped;
  auto st = state->lock();
  if (st->pipelines.comm != current) return WaitEnd::Displaced;
  if (item.stream && st->sequencer.skip_requested) {
    st->sequencer.skip_requested = false;
    return WaitEnd::Skipped;
  }
  return std::nullopt;
}

// Near its hand-over the item is looked at again when it is due, not up to a poll late.
unsigned poll_until(double due_in) {
  return static_cast<unsigned>(std::clamp(due_in * 1000, double{kNearEndPollMs}, double{kPollMs}));
}

// After its end of stream: true once what follows is due, as the item's last samples are heard (all it took is its
// length now: a stream cut short took less than it announced); until then the next look is set for when it is due.
bool ended_once_heard(const OneShotItem& item, Watch& w, Watched& out) {
  GstElement* current = out.current.get();
  if (const auto h = hand_over_due(current, query_secs(current, false), w.lead); h && h->due_in > 0) {
    w.poll = poll_until(h->due_in);
    return false;
  }
  out.end = w.cut ? WaitEnd::Cut : WaitEnd::Ended;
  if (played_at(current)) out.tail = kOutputHoldSecs;
  hand_over_to_prepared(item);
  return true;
}

// A stream that dropped is said in the log. True when it has a known length: reconnecting would air it again from
// its start, so what it sent before the cut, still queued (it connects ahead of its air, so that may be most of
// it), plays out and then the entry ends.
bool cut_short(const OneShotItem& item, const std::string& error, GstElement* current, Watch& w) {
  log().warn("{}{}", voiced(item.voice, "Stream caído durante reproducción: ", "Stream playlist caído: "),
             mask_url_credentials(error));
  if (!w.has_length && !stream_has_length(current)) return false;
  w.cut = true;
  w.cut_moved = MonoClock::now();
  return true;
}

// Whether a cut stream has played out what it received. The source ends the stream after its error, so the end of
// stream normally comes; a pipeline that stopped moving without it has nothing left to play either.
bool cut_played_out(GstElement* current, Watch& w) {
  const double pos = query_secs(current, false).value_or(-1);
  if (pos != w.cut_pos) {
    w.cut_pos = pos;
    w.cut_moved = MonoClock::now();
    return false;
  }
  return secs_since(w.cut_moved) >= kCutStallSecs;
}

// A file of exact length leaves as what follows is due (see `hand_over_due`): true once it has handed over, its
// tail left to play out; until then its last stretch is looked at more often.
bool handed_over_at_tail(const OneShotItem& item, Watch& w, Watched& out) {
  GstElement* current = out.current.get();
  const auto h = hand_over_due(current, exact_length_secs(current), w.lead);
  if (!h) return false;
  if (h->due_in <= 0) {
    out.end = WaitEnd::Ended;
    out.tail = h->held;
    hand_over_to_prepared(item);
    return true;
  }
  w.poll = poll_until(h->due_in);
  return false;
}

// Looks at the item on air until its wait ends: at its end (handed over at its tail when its length is known), an
// error, a stream given up after its reconnections, the stop of its run, another start, the user's skip or its cap.
Task watch_to_end(SharedAppState state, OneShotItem item, CancelToken stop, std::shared_ptr<Watched> out) {
  const std::string shown = mask_url_credentials(item.uri);
  SharedElement& current = out->current;
  out->started = MonoClock::now();
  Watch w;
  w.has_length = item.stream && stream_has_length(current.get());
  w.cap = item.stream ? (item.cap_secs > 0 ? item.cap_secs : kDefaultStreamSecs) : item.cap_secs;
  w.lead = item.then_prepare.empty() && !item.follower_prerolled ? kColdFollowLead : 0.0;
  for (;;) {
    co_await sleep_ms(w.poll);
    if (const auto end = interrupted(state, item, stop, current)) {
      out->end = *end;
      co_return;
    }
    const BusOutcome bus = pop_bus(current.get());
    if (item.stream && !w.has_length && !bus.error) w.has_length = stream_has_length(current.get());
    w.eos = w.eos || bus.eos;
    tell_end_in_sight(item, w, *out);
    if (w.eos) {
      if (ended_once_heard(item, w, *out)) co_return;
      continue;
    }
    if (bus.error && !w.cut) {
      if (!item.stream) {
        log().error("Pipeline error ({}): {}", shown, mask_url_credentials(*bus.error));
        out->end = WaitEnd::Error;
        co_return;
      }
      if (cut_short(item, *bus.error, current.get(), w)) continue;
      auto cell = std::make_shared<SharedElement>(std::exchange(current, nullptr));
      auto gave_up = std::make_shared<std::optional<WaitEnd>>();
      co_await reconnect_stream(state, item, stop, cell, w.reconnects, gave_up);
      current = std::move(*cell);
      if (*gave_up) {
        out->end = **gave_up;
        co_return;
      }
    }
    if (w.cut && cut_played_out(current.get(), w)) {
      out->end = WaitEnd::Cut;
      co_return;
    }
    if (w.cap > 0 && secs_since(out->started) >= w.cap) {
      out->end = WaitEnd::Cap;
      co_return;
    }
    // Once its end is in sight its pipeline's end of stream is looked for often: what follows waits for it.
    w.poll = w.end_told && !bus.error ? kNearEndPollMs : kPollMs;
    if (!item.stream && !bus.error && handed_over_at_tail(item, w, *out)) co_return;
  }
}

// The outcome the item's run reports, and the log lines that say how a stream's entry ended.
void report_end(const OneShotItem& item, const Watched& watched, OneShotResult& out) {
  const std::string shown = mask_url_credentials(item.uri);
  log().debug("one-shot {}: fin ({}) a los {:.2f} s", item.label, static_cast<int>(watched.end),
              secs_since(watched.started));
  account_one_shot(item, watched.current.get(), watched.end, watched.started, out);
  // Its run writes its line now (or, stopped, none): the player's end must not write it again.
  (void)take_owed_line(watched.current.get());
  if (watched.end == WaitEnd::Skipped) log().info("Stream interrumpido por usuario: {}", shown);
  // A stream whose server closed it, or cut it short, ends its entry: said, as a drop is.
  if ((watched.end == WaitEnd::Ended || watched.end == WaitEnd::Cut) && item.stream) {
    log().info("{}{}",
               voiced(item.voice, "Stream terminado por el servidor: ", "Stream playlist terminado por el servidor: "),
               shown);
  }
}

// Gives the slot back at the item's end. Its pipeline is kept while what it took is still to be heard (a fade at its
// cap, the tail after its hand-over), else shut down at once.
void release_item(const SharedAppState& state, const OneShotItem& item, Watched watched) {
  SharedElement current = std::move(watched.current);
  if (watched.end == WaitEnd::Cap && item.fade_out_secs > 0 && current) {
    fade_out_of_slot(state, std::move(current), item.volume, item.fade_out_secs);
  } else if (watched.tail > 0 && current) {
    vacate_slot(state, current);
    shutdown_pipeline(std::move(current), static_cast<unsigned>(watched.tail * 1000) + kDrainMs);
  } else {
    leave_slot(state, std::move(current));
  }
}

}  // namespace

Task prestart_one_shot(OneShotItem item, std::shared_ptr<SharedElement> out, std::shared_ptr<std::string> error) {
  // A stream connected ahead (or known not to answer) is taken as it is, never tried a second time.
  co_await take_prepared(item, out, error);
  if (!*out && error->empty()) {
    log().debug("one-shot: {} sin preparar; se abre ahora", mask_url_credentials(item.uri));
    const double rise = item.fade_in_secs;
    const double to = item.volume;
    if (rise > 0) item.volume = 0.0;
    co_await build_and_start(item, out, error);
    if (*out && rise > 0) ramp_pipeline_volume(out->get(), 0.0, to, rise);
  }
}

void prepare_one_shot(std::string uri, double volume) {
  if (auto old = prepared(); old && old->uri == uri) return;
  if (auto old = std::exchange(prepared(), nullptr); old && old->done && old->pipeline) {
    log().debug("one-shot: {} preparado, reemplazado por {}", mask_url_credentials(old->uri),
                mask_url_credentials(uri));
    shutdown_pipeline(std::move(old->pipeline));
  }
  log().debug("one-shot: se prepara {}", mask_url_credentials(uri));
  auto prep = std::make_shared<Prepared>();
  prep->uri = std::move(uri);
  prep->volume = std::clamp(volume, 0.0, 1.0);
  prepared() = prep;
  spawn(prepare_task(std::move(prep)), air_context());
}

void release_prepared_one_shot() {
  // One still in flight finds itself replaced and releases its pipeline when its start returns.
  if (auto old = std::exchange(prepared(), nullptr); old && old->done && !old->taken && old->pipeline) {
    log().debug("one-shot: {} preparado, soltado", mask_url_credentials(old->uri));
    shutdown_pipeline(std::move(old->pipeline));
  }
}

CancelToken current_stop_token(const SharedAppState& state) { return state->lock()->sequencer.automation_stop; }

// The item's way from opening to release, one step after another. Its pipeline and what its wait found pass
// between the steps in shared cells: a step that waits is a coroutine of its own, taking its parameters by value.
Task play_one_shot(SharedAppState state, OneShotItem item, CancelToken stop, std::shared_ptr<OneShotResult> out) {
  if (stop.cancelled()) {
    out->stopped = true;
    co_return;
  }
  if (!clear_for_item(state, item)) co_return;
  auto opened = std::make_shared<SharedElement>(std::exchange(item.prestarted, nullptr));
  co_await open_item(state, item, opened);
  if (!*opened) co_return;
  auto watched = std::make_shared<Watched>();
  watched->current = std::move(*opened);
  if (!go_on_air(state, item, stop, watched->current, *out)) co_return;
  co_await watch_to_end(state, item, stop, watched);
  report_end(item, *watched, *out);
  release_item(state, item, std::move(*watched));
}

}  // namespace ov
