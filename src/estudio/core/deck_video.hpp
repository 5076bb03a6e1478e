#pragma once
// The video output's part of a deck, plugged into the engine by the window that shows the pictures: the
// deck's pipeline with its picture branch, and the pictures' opacity as the decks cross. Unplugged (no
// window: a test of the engine alone), a deck is its sound pipeline only and there is no picture to fade.
// thread: the engine calls on the air's thread; the opacity and on-air hooks run on the window's loop, the
// build hook on the caller's thread (it must leave widgets to the window's loop).

#include <functional>
#include <string_view>

#include "common/gst_holders.hpp"
#include "common/result.hpp"
#include "estudio/core/track.hpp"

namespace ov {

struct DeckVideoHooks {
  // Builds `deck`'s pipeline (not started) with its picture branch; the hook keeps the picture.
  std::function<Result<GstElementPtr>(std::string_view uri, double volume, ActiveDeck deck)> build;
  // The incoming deck's pictures at min(t, 1), the other deck's at max(0, 1 - t).
  std::function<void(ActiveDeck incoming, double t)> opacity;
  // The deck on air shows at full opacity, the other not at all.
  std::function<void(ActiveDeck on_air)> on_air;
};

// Replaces the hooks (an empty set unplugs the video output).
void set_deck_video_hooks(DeckVideoHooks hooks);

// What the engine calls.
Result<GstElementPtr> build_deck_pipeline(std::string_view uri, double volume, ActiveDeck deck);
void deck_picture_opacity(ActiveDeck incoming, double t);
void deck_picture_on_air(ActiveDeck on_air);

}  // namespace ov
