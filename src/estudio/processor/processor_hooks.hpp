#pragma once
// The processor in the player's playback pipelines: one processor per pipeline run by a buffer probe
// on its streaming thread, the process-wide master processor that carries the settings the window
// edits, the on/off switch and the settings counter, and the one hand-over point through which a
// settings change reaches every running pipeline.

#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/result.hpp"
#include "estudio/processor/dsp_processor.hpp"
#include "estudio/processor/processor_config.hpp"

namespace ov {

// A processor shared between its owner and a probe, guarded by its own mutex (streaming threads only
// try it).
struct SharedDspCell {
  explicit SharedDspCell(const ProcessorConfig& cfg) : dsp(cfg) {}
  std::mutex mutex;
  DspProcessor dsp;
};
using SharedDsp = std::shared_ptr<SharedDspCell>;

// A processor built from a copy of `cfg`, shared and mutex-guarded.
SharedDsp nuevo_shared_dsp(const ProcessorConfig& cfg);

// The slot of the master processor: filled at start-up; probes copy its settings, the window changes
// them. The master never processes audio.
struct ProcDspSlot {
  constexpr ProcDspSlot() = default;
  std::mutex mutex;
  SharedDsp dsp;
};
// Exists from program start to program end, so no probe ever creates or outlives it.
ProcDspSlot& PROC_DSP();

// Read by every probe on every buffer: the processor is on.
extern std::atomic<bool> PROC_ENABLED;
// Moves by one each time the master holds new settings; each probe notes the value it has taken.
extern std::atomic<std::uint64_t> PROC_CFG_VER;

// thread: main. Start-up of the window: loads the saved settings, makes the master from them and puts
// it in `PROC_DSP` (an earlier master is released here), sets `PROC_ENABLED` from their "enabled".
// Returns the master when the settings say on (for `AppState::dsp`), else null.
SharedDsp setup_processor_master();

// thread: main. The one way a settings change reaches the audio: saves it to `processor.json`, hands
// it to the master and moves `PROC_CFG_VER` once the master holds it. While `PROC_DSP` or the master
// is busy the newest settings wait and are retried every 20 ms on the main loop; an older waiting
// change is replaced, never applied after a newer one. Returns the save's outcome.
Status publish_processor_config(const ProcessorConfig& cfg);

// thread: main. The hand-over of `publish_processor_config` without the save and the timer: keeps
// `p` as the newest waiting settings and tries to hand them over. True when the master holds them.
bool offer_processor_params(const DspParams& p);
// thread: main. Tries the waiting settings again; true when nothing waits any more.
bool retry_processor_hand_over();

// What one probe carries for the life of its pipeline.
struct DspProbeData {
  SharedDsp dsp;
  std::uint64_t seen_cfg_ver = 0;  // the counter value whose settings `dsp` holds; under `dsp`'s lock
};

// thread: streaming; never waits, allocates, logs or touches a file. The probe's work on one block of
// samples (the switch is not looked at here): takes the newest settings from the master when the
// counter has moved and every lock is free, then processes in place. False when the processor was
// busy and the samples were left as they were.
bool run_dsp_probe(DspProbeData& data, float* samples, std::size_t count);

// thread: streaming. Runs the pipeline's processor over the buffer in place while the switch is on;
// the buffer is always passed on.
GstPadProbeReturn dsp_pad_probe(GstPad* pad, GstPadProbeInfo* info, gpointer user_data);

// Installs `dsp_pad_probe` on `pad` with `dsp` (when null, a new processor with the master's settings; the
// saved settings only while there is no master) and the counter's present value.
void install_dsp_probe(GstPad* pad, SharedDsp dsp);

}  // namespace ov
