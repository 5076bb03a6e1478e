#pragma once
// One item on the one-shot pipeline (`pipelines.comm`): a commercial, a jingle, a waiting event, a time
// file, a sweeper or a stream. The item owns the slot while it plays: what it finds there is shut
// down (a sweeper instead gives way to what it finds, see `overlay`), and at its end it empties the
// slot only when the slot still holds its own pipeline, which it always shuts down. Its wait ends at
// the end of stream, an error, the stop of its run, when another one-shot start displaced it, or at
// its cap; nothing here makes the air's loop wait.
// thread: air.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/line_text.hpp"
#include "common/task.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/owed_lines.hpp"

namespace ov {

// Which log texts a stream uses: a stream of a break, or a stream entry of the queue.
enum class StreamVoice { Break, QueueEntry };

struct OneShotItem {
  std::string uri;    // as built; shown only through `mask_url_credentials`
  std::string label;  // `comm_label` while it plays (already masked)
  double volume = 1.0;
  // Seconds after which the item is cut (a listed duration); 0 plays to the end of stream.
  double cap_secs = 0;
  // A stream: it must start within 3 s, is rebuilt after a break (up to 10 times, 2 s apart) and
  // ends at `skip_requested`; its cap is its time budget (0 gives 60 s).
  bool stream = false;
  StreamVoice voice = StreamVoice::Break;
  // A pipeline `prestart_one_shot` already got playing for this item: it goes on air instead of a new one.
  SharedElement prestarted;
  // Once this item sounds, the address of the item that follows it is prepared (`prepare_one_shot`).
  std::string then_prepare;
  // When it reaches its cap the item leaves the slot at once and fades out over this many seconds under
  // what starts next, instead of stopping dead (0 stops it).
  double fade_out_secs = 0;
  // What was prepared to follow is set playing as this item hands over, unless this is set and still false then
  // (the item that follows waits for something, as a paid item for the song's fade to end): its own run plays it.
  std::shared_ptr<const bool> then_waits_for = nullptr;
  // Called once, on the air's loop, as the item's end becomes known ahead of its sound's end (a stream's source
  // ended and what it sent still plays out, or its cap comes near), so that what follows can be opened meanwhile.
  std::function<void()> end_in_sight = nullptr;
  // What follows is opened and prerolled ahead (a song that waits for this item's end): it is due as late as a
  // prepared one-shot item, not earlier as one that only begins to open then.
  bool follower_prerolled = false;
  // A sweeper: laid over what airs, it never takes the slot from another item, nor starts while a run (a break, an
  // event run, the television break) holds the air; it is dropped instead, said in the log. Any other start ends it.
  bool overlay = false;
  // For an overlay due over one item on air (`SequencerRecord::air_item`): once another took the air it is dropped.
  std::uint64_t over_air_item = 0;
  // The report line the item is owed once it sounds. Its run writes it as the item ends; should the player end
  // first, the player's end writes it with the seconds heard (see owed_lines.hpp).
  std::optional<OwedLine> report = std::nullopt;
  // When set, it starts at no level and rises to `volume` over this many seconds of its own stream, the rise bound
  // before it is set playing: one prepared ahead hands what it holds ready to the output at once, and a rise bound
  // only after that found it more than a second into its stream, all of that taken at no level.
  double fade_in_secs = 0;
};

struct OneShotResult {
  bool played = false;     // the item reached PLAYING
  bool stopped = false;    // its run's stop ended it
  bool ended = false;      // it reached its end of stream
  double played_secs = 0;  // whole seconds it played (rounded), meaningful when `played`
};

// Plays `item` to the end of its wait; `stop` is the stop token of the run it belongs to.
Task play_one_shot(SharedAppState state, OneShotItem item, CancelToken stop, std::shared_ptr<OneShotResult> out);

// Builds the item's pipeline and gets it playing (at `item.volume`) on a worker thread, without putting it
// on air: `out` holds it once it plays; otherwise `error` says why (within the 3 s start limit). A preparation
// of the same address is taken instead (its failure too).
Task prestart_one_shot(OneShotItem item, std::shared_ptr<SharedElement> out, std::shared_ptr<std::string> error);

// Gets the pipeline of `uri` ready (built and prerolled at `volume`, not playing) on a worker while what airs
// now plays on, for a one-shot item of that address that comes next: its start then takes the prepared
// pipeline and sounds at once instead of opening its source then. What it prerolled was processed at
// `volume` and is heard first: one that fades in is prepared at 0, one that enters at its level at that level.
// One preparation at a time; a newer one replaces it. A preparation nobody takes is released when replaced.
void prepare_one_shot(std::string uri, double volume);

// Releases the preparation nobody will take (a run that was stopped): its pipeline holds a source and an output.
void release_prepared_one_shot();

// The stop token of whatever run starts now (each `interrupt_pautaje` replaces it).
CancelToken current_stop_token(const SharedAppState& state);

// Quoted names in this area's log lines.
using line_text::debug_quoted;

}  // namespace ov
