/*
 * Builds playback pipelines that start with a decoder whose output pad appears only once the
 * stream is known. build_pipeline_cue makes the sink and the other elements, then
 * assemble_pipeline takes them over, links the fixed part and leaves the decoder's link to a
 * signal handler. Failures come back as error results, and the pipeline is returned without being
 * started.
 */
#include "ovpautaje/cue_pipeline.hpp"

#include "common/pipeline_release.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// Links the first decoded pad that fits to the chain's first audioconvert (held weakly: a late pad of
// a pipeline being released finds it gone and does nothing).
// thread: streaming.
void on_pad_added(GstElement* /*decodebin*/, GstPad* pad, gpointer data) {
  auto* target = static_cast<GWeakRef*>(data);
  // A successful get returns a strong reference, which keeps the element alive during the link and
  // must be dropped at the end.
  auto* convert = static_cast<GstElement*>(g_weak_ref_get(target));
  if (convert == nullptr) return;
  if (GstPad* sink = gst_element_get_static_pad(convert, "sink")) {
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);  // a video pad simply does not link
    gst_object_unref(sink);
  }
  gst_object_unref(convert);
}

void connect_decoder(GstElement* decodebin, GstElement* convert) {
  // The signal connection owns this heap object: the closure's notifier clears and deletes it when
  // the handler goes away.
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, convert);
  g_signal_connect_data(
      decodebin, "pad-added", G_CALLBACK(on_pad_added), ref,
      [](gpointer p, GClosure*) {
        auto* r = static_cast<GWeakRef*>(p);
        g_weak_ref_clear(r);
        delete r;
      },
      GConnectFlags{});
}

}  // namespace

Result<GstElement*> make_output_sink(const std::optional<std::string>& device) {
  if (device && !device->empty()) {
    if (GstElement* pulse = make("pulsesink")) {
      g_object_set(pulse, "device", device->c_str(), nullptr);
      return pulse;
    }
  }
  if (GstElement* autosink = make("autoaudiosink")) return autosink;
  return make_error("no se pudo crear el elemento autoaudiosink");
}

Result<GstElementPtr> assemble_pipeline(std::string_view uri, std::vector<std::pair<const char*, GstElement*>> chain) {
  // For use only before gst_bin_add: the elements are still floating, so each is sunk into a real
  // reference and then released. Later the bin owns them.
  auto drop_all = [&chain] {
    for (auto& [name, e] : chain)
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
  };
  for (const auto& [name, e] : chain) {
    if (e == nullptr) {
      drop_all();
      return make_error(std::string("no se pudo crear el elemento ") + name);
    }
  }
  GstElementPtr pipeline = new_pipeline();
  if (!pipeline) {
    drop_all();
    return make_error("no se pudo crear el pipeline");
  }
  // The bin takes over each floating reference, so a failed link below needs no drop_all:
  // destroying the pipeline frees them.
  for (const auto& [name, e] : chain) gst_bin_add(GST_BIN(pipeline.get()), e);
  // Starts at 2 because the decoder, element 0, has no pad to link yet; the cue chain's five
  // elements get three links here. `chain` needs at least two entries.
  for (std::size_t i = 2; i < chain.size(); ++i) {
    if (!gst_element_link(chain[i - 1].second, chain[i].second)) {
      return make_error(std::string("no se pudo enlazar ") + chain[i - 1].first + " con " + chain[i].first);
    }
  }
  // A string_view may lack the terminating zero that g_object_set needs.
  const std::string uri_text(uri);
  g_object_set(chain[0].second, "uri", uri_text.c_str(), nullptr);
  connect_decoder(chain[0].second, chain[1].second);
  return pipeline;
}

Result<GstElementPtr> build_pipeline_cue(std::string_view uri) {
  // Made first, so a failure here returns with no other element to release.
  auto sink = make_output_sink(read_device_config().second);
  if (!sink) return Error{sink.error()};
  GstElement* vol = make("volume");
  // A null volume is passed on: assemble_pipeline reports it by name and drops the rest, sink
  // included.
  if (vol != nullptr) g_object_set(vol, "volume", 1.0, nullptr);
  return assemble_pipeline(uri, {{"uridecodebin", make("uridecodebin")},
                                 {"audioconvert", make("audioconvert")},
                                 {"audioresample", make("audioresample")},
                                 {"volume", vol},
                                 {"sink", *sink}});
}

}  // namespace ov
