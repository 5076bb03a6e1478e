#pragma once
// Owning holders for GStreamer references: a reference taken is always given back, on every path.

#include <gst/gst.h>

#include <memory>

namespace ov {

struct GstObjectUnref {
  void operator()(gpointer obj) const {
    if (obj != nullptr) gst_object_unref(obj);
  }
};
struct GstMessageUnref {
  void operator()(GstMessage* msg) const {
    if (msg != nullptr) gst_message_unref(msg);
  }
};
struct GstCapsUnref {
  void operator()(GstCaps* caps) const {
    if (caps != nullptr) gst_caps_unref(caps);
  }
};

using GstElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using GstBusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using GstPadPtr = std::unique_ptr<GstPad, GstObjectUnref>;
using GstMessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;

// Takes a new reference (for borrowed pointers, e.g. from a callback argument).
inline GstElementPtr ref_element(GstElement* e) {
  return GstElementPtr(e != nullptr ? GST_ELEMENT(gst_object_ref(e)) : nullptr);
}

// A floating reference (fresh from a factory) becomes ours.
inline GstElementPtr sink_element(GstElement* e) {
  return GstElementPtr(e != nullptr ? GST_ELEMENT(gst_object_ref_sink(e)) : nullptr);
}

// Shared ownership of a pipeline: the deck slot, a fade timer and a task may all hold it.
using SharedElement = std::shared_ptr<GstElement>;
inline SharedElement share_element(GstElementPtr e) { return SharedElement(e.release(), GstObjectUnref{}); }

}  // namespace ov
