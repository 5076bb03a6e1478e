#pragma once
// The television break: the programme on air pauses, the commercial list plays with its pictures in
// the commercial picture, and the programme goes on from where it stopped. The list is not consumed
// (the same commercials still air as the audio break before the next track), no jingle plays and no
// report line is written. It is the one run of the player while it lasts; the "↩" button
// (`on_back_to_program_clicked`) ends it early.
// thread: air.

#include <cstddef>
#include <string>

#include "common/task.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

// Does nothing while a television break, a break or an emergent-event run is under way. The commercials'
// pictures show on the commercial pictures of `video`.
Task play_tv_tanda(SharedAppState state, SharedVideoState video);

// The "🎬" button: spawns `play_tv_tanda` and returns at once.
void on_tv_break_clicked(const SharedAppState& state, const SharedVideoState& video);

// The label of item `i` of `n` while it plays: the file stem ("Comercial" when there is none or it is
// not UTF-8) and " (i/n)".
std::string tv_item_label(const std::string& path, std::size_t i, std::size_t n);

}  // namespace ov
