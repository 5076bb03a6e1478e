#pragma once
// The audio processor as the player sees it: its settings record, one processor object per playback
// pipeline, the process-wide master processor and switches, and the buffer probe that runs a pipeline's
// processor on its samples. The processor itself is a pass-through for now: the probe, the statics and
// the hand-over of settings are real, the sample processing arrives with the processor's own module.

#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ov {

// Settings kept in `processor.json` in the data folder; the player's own code touches only `enabled`.
struct ProcessorConfig {
  bool enabled = false;

  // The saved settings, or the defaults when the file is missing or does not read as settings.
  static ProcessorConfig cargar();
};

// Works in place on interleaved 32-bit float stereo samples.
class DspProcessor {
 public:
  explicit DspProcessor(ProcessorConfig cfg) : cfg_(cfg) {}

  const ProcessorConfig& config() const { return cfg_; }
  void set_config(const ProcessorConfig& cfg) { cfg_ = cfg; }

  // thread: streaming (buffer probe); never allocates or blocks.
  void process(float* samples, std::size_t count);

 private:
  ProcessorConfig cfg_;
};

// A processor shared between its owner and a probe, guarded by its own mutex (the probe only tries it).
struct SharedDspCell {
  explicit SharedDspCell(ProcessorConfig cfg) : dsp(cfg) {}
  std::mutex mutex;
  DspProcessor dsp;
};
using SharedDsp = std::shared_ptr<SharedDspCell>;

// A processor built from a copy of `cfg`, shared and mutex-guarded.
SharedDsp nuevo_shared_dsp(const ProcessorConfig& cfg);

// The slot of the master processor (the window construction fills it; probes copy its settings).
struct ProcDspSlot {
  std::mutex mutex;
  SharedDsp dsp;
};
ProcDspSlot& PROC_DSP();  // created on first use

// Read by every probe on every buffer.
extern std::atomic<bool> PROC_ENABLED;
// Bumped by the processor's window whenever the settings change; each probe notes the value it applied.
extern std::atomic<std::uint64_t> PROC_CFG_VER;

// What one probe carries for the life of its pipeline.
struct DspProbeData {
  SharedDsp dsp;
  std::uint64_t version = 0;
};

// thread: streaming. Runs the probe's processor over the buffer in place when the processor is on;
// a busy lock leaves the buffer unchanged. The buffer is always passed on.
GstPadProbeReturn dsp_pad_probe(GstPad* pad, GstPadProbeInfo* info, gpointer user_data);

// Installs `dsp_pad_probe` on `pad` with `dsp` (a new processor from the saved settings when null).
void install_dsp_probe(GstPad* pad, SharedDsp dsp);

}  // namespace ov
