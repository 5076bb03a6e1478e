#include "estudio/processor/processor_hooks.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ov {

std::atomic<bool> PROC_ENABLED{false};
std::atomic<std::uint64_t> PROC_CFG_VER{0};

namespace {

// Built before main and never destroyed: a streaming thread must neither create it (allocation) nor
// meet it half torn down at exit.
union ProcDspStorage {
  constexpr ProcDspStorage() : slot() {}
  ~ProcDspStorage() {}
  ProcDspSlot slot;
};
constinit ProcDspStorage proc_dsp_storage;

// Settings that could not be handed over yet (main thread only), and the timer that retries them.
struct PendingHandOver {
  std::optional<DspParams> params;
  guint timer = 0;
};
PendingHandOver& pending() {
  static PendingHandOver p;
  return p;
}

constexpr guint kRetryMs = 20;

gboolean on_retry_hand_over(gpointer /*unused*/) {
  if (!retry_processor_hand_over()) return G_SOURCE_CONTINUE;
  pending().timer = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace

ProcDspSlot& PROC_DSP() { return proc_dsp_storage.slot; }

SharedDsp nuevo_shared_dsp(const ProcessorConfig& cfg) { return std::make_shared<SharedDspCell>(cfg); }

SharedDsp setup_processor_master() {
  const ProcessorConfig cfg = ProcessorConfig::cargar();
  SharedDsp master = nuevo_shared_dsp(cfg);
  SharedDsp earlier;
  {
    ProcDspSlot& slot = PROC_DSP();
    std::lock_guard lock(slot.mutex);  // a probe holds it only for a copy
    earlier = std::exchange(slot.dsp, master);
  }
  PROC_ENABLED.store(cfg.enabled);
  return cfg.enabled ? master : nullptr;  // `earlier` is released here, on the main thread
}

bool retry_processor_hand_over() {
  PendingHandOver& p = pending();
  if (!p.params) return true;
  ProcDspSlot& slot = PROC_DSP();
  std::unique_lock slot_lock(slot.mutex, std::try_to_lock);
  if (!slot_lock.owns_lock()) return false;
  if (!slot.dsp) {
    // No master yet: pipelines built from now on read the saved file; there is nothing to hand on.
    p.params.reset();
    return true;
  }
  std::unique_lock master_lock(slot.dsp->mutex, std::try_to_lock);
  if (!master_lock.owns_lock()) return false;
  slot.dsp->dsp.update_config(*p.params);
  master_lock.unlock();
  slot_lock.unlock();
  // Only now: a probe that sees the new value must find the change in the master.
  PROC_CFG_VER.fetch_add(1, std::memory_order_acq_rel);
  p.params.reset();
  return true;
}

bool offer_processor_params(const DspParams& p) {
  pending().params = p;
  return retry_processor_hand_over();
}

Status publish_processor_config(const ProcessorConfig& cfg) {
  Status saved = cfg.guardar();  // a failed save is logged there; the audio still follows the change
  if (!offer_processor_params(dsp_params(cfg)) && pending().timer == 0) {
    pending().timer = g_timeout_add(kRetryMs, on_retry_hand_over, nullptr);
  }
  return saved;
}

bool run_dsp_probe(DspProbeData& data, float* samples, std::size_t count) {
  std::unique_lock own(data.dsp->mutex, std::try_to_lock);
  if (!own.owns_lock()) return false;
  const std::uint64_t current = PROC_CFG_VER.load(std::memory_order_acquire);
  if (current != data.seen_cfg_ver) {
    ProcDspSlot& slot = PROC_DSP();
    std::unique_lock slot_lock(slot.mutex, std::try_to_lock);
    if (slot_lock.owns_lock() && slot.dsp && slot.dsp != data.dsp) {
      std::unique_lock master_lock(slot.dsp->mutex, std::try_to_lock);
      if (master_lock.owns_lock()) {
        const DspParams copy = slot.dsp->dsp.config();
        master_lock.unlock();
        slot_lock.unlock();
        data.dsp->dsp.update_config(copy);
        // Noted only after a copy: a busy lock leaves the change for a later buffer.
        data.seen_cfg_ver = current;
      }
    }
  }
  // The global switch alone decides whether audio is processed.
  data.dsp->dsp.set_enabled(true);
  data.dsp->dsp.process_block(samples, count);
  return true;
}

GstPadProbeReturn dsp_pad_probe(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer user_data) {
  if (!PROC_ENABLED.load(std::memory_order_relaxed)) return GST_PAD_PROBE_OK;
  auto* data = static_cast<DspProbeData*>(user_data);
  GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
  if (buffer == nullptr || !data->dsp) return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return GST_PAD_PROBE_OK;
  run_dsp_probe(*data, reinterpret_cast<float*>(map.data), map.size / sizeof(float));
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

namespace {
// A processor of its own for a new pipeline, from the master's settings: a pipeline is built on the air, which
// never waits on processor.json (the window saves it on the file worker, and a slow disk holds it for seconds).
// Only before the master exists (a test, the first moments) is the saved file read.
SharedDsp own_dsp_from_master() {
  SharedDsp master;
  {
    ProcDspSlot& slot = PROC_DSP();
    std::lock_guard lock(slot.mutex);  // a probe holds it only for a copy
    master = slot.dsp;
  }
  if (!master) return nuevo_shared_dsp(ProcessorConfig::cargar());
  DspParams params;
  {
    std::lock_guard lock(master->mutex);  // held only for a copy or a change of its settings
    params = master->dsp.config();
  }
  return nuevo_shared_dsp(processor_config(params, std::string()));
}
}  // namespace

void install_dsp_probe(GstPad* pad, SharedDsp dsp) {
  // Read before the master's settings are copied: a change made in between is then taken at the first buffer.
  const std::uint64_t seen = PROC_CFG_VER.load(std::memory_order_acquire);
  if (!dsp) dsp = own_dsp_from_master();
  auto* data = new DspProbeData{std::move(dsp), seen};
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, dsp_pad_probe, data,
                    [](gpointer p) { delete static_cast<DspProbeData*>(p); });
}

}  // namespace ov
