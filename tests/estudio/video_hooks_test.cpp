// Routing of the decoder's new pads by their caps.

#include "estudio/video/video_hooks.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

TEST(DecodedPadKind, ByTheFirstStructureOfTheCaps) {
  using K = ov::DecodedPadKind;
  struct Case {
    const char* caps;  // null: no caps at all
    K want;
  };
  const Case cases[] = {
      {"video/x-raw", K::kVideo},
      {"video/x-raw,format=I420,width=320", K::kVideo},
      {"audio/x-raw", K::kAudio},
      {"audio/x-raw,format=F32LE; video/x-raw", K::kAudio},  // only the first structure counts
      {"EMPTY", K::kAudio},                                  // no structure: sound
      {nullptr, K::kAudio},
      {"text/x-raw", K::kNone},
      {"application/x-subtitle", K::kNone},
  };
  for (const Case& c : cases) {
    GstCaps* caps = c.caps != nullptr ? gst_caps_from_string(c.caps) : nullptr;
    EXPECT_EQ(ov::decoded_pad_kind(caps), c.want) << (c.caps != nullptr ? c.caps : "(none)");
    if (caps != nullptr) gst_caps_unref(caps);
  }
}

}  // namespace
