#include "estudio/processor/processor_hooks.hpp"

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/home.hpp"

namespace ov {

std::atomic<bool> PROC_ENABLED{false};
std::atomic<std::uint64_t> PROC_CFG_VER{0};

ProcessorConfig ProcessorConfig::cargar() {
  ProcessorConfig cfg;
  const auto data = data_dir();
  if (!data) return cfg;
  const auto text = read_text_file(*data / "processor.json");
  if (!text) return cfg;
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return cfg;
  if (const auto it = json.find("enabled"); it != json.end() && it->is_boolean()) cfg.enabled = it->get<bool>();
  return cfg;
}

void DspProcessor::process(float* /*samples*/, std::size_t /*count*/) {}

SharedDsp nuevo_shared_dsp(const ProcessorConfig& cfg) { return std::make_shared<SharedDspCell>(cfg); }

ProcDspSlot& PROC_DSP() {
  static ProcDspSlot* slot = new ProcDspSlot();  // never destroyed: probes may still run at exit
  return *slot;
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
  std::unique_lock own(data->dsp->mutex, std::try_to_lock);
  if (own.owns_lock()) {
    const std::uint64_t current = PROC_CFG_VER.load(std::memory_order_acquire);
    if (current != data->version) {
      ProcDspSlot& master = PROC_DSP();
      std::unique_lock slot(master.mutex, std::try_to_lock);
      if (slot.owns_lock() && master.dsp && master.dsp != data->dsp) {
        std::unique_lock inner(master.dsp->mutex, std::try_to_lock);
        if (inner.owns_lock()) data->dsp->dsp.set_config(master.dsp->dsp.config());
      }
      data->version = current;
    }
    data->dsp->dsp.process(reinterpret_cast<float*>(map.data), map.size / 4);
  }
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

void install_dsp_probe(GstPad* pad, SharedDsp dsp) {
  if (!dsp) dsp = nuevo_shared_dsp(ProcessorConfig::cargar());
  auto* data = new DspProbeData{std::move(dsp), PROC_CFG_VER.load(std::memory_order_acquire)};
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, dsp_pad_probe, data,
                    [](gpointer p) { delete static_cast<DspProbeData*>(p); });
}

}  // namespace ov
