#include "estudio/core/deck_video.hpp"

#include <utility>

#include "estudio/core/audio_pipeline.hpp"

namespace ov {
namespace {

DeckVideoHooks& hooks() {
  static DeckVideoHooks h;
  return h;
}

}  // namespace

void set_deck_video_hooks(DeckVideoHooks h) { hooks() = std::move(h); }

Result<GstElementPtr> build_deck_pipeline(std::string_view uri, double volume, ActiveDeck deck) {
  if (hooks().build) return hooks().build(uri, volume, deck);
  return build_pipeline(uri, nullptr, volume);
}

void deck_picture_opacity(ActiveDeck incoming, double t) {
  if (hooks().opacity) hooks().opacity(incoming, t);
}

void deck_picture_on_air(ActiveDeck on_air) {
  if (hooks().on_air) hooks().on_air(on_air);
}

}  // namespace ov
