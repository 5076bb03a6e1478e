#include "estudio/core/deck_video.hpp"

#include <utility>

#include "estudio/core/air_loop.hpp"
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

// The pictures are widgets: the air's steps reach them on the window's loop, in the order they were taken.
void deck_picture_opacity(ActiveDeck incoming, double t) {
  if (const auto& opacity = hooks().opacity) run_on_window([opacity, incoming, t] { opacity(incoming, t); });
}

void deck_picture_on_air(ActiveDeck on_air) {
  if (const auto& show = hooks().on_air) run_on_window([show, on_air] { show(on_air); });
}

}  // namespace ov
