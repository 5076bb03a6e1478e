#pragma once
// Sweepers ("pisadores"): a short station identification played over the start of a music track on
// the one-shot pipeline at full level, automatically every n-th track or from the toolbar button.
// thread: air.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/task.hpp"
#include "estudio/core/app_state.hpp"

namespace ov {

// Whether the track now starting (`path`, just recorded in `on_air.path`) gets an automatic sweeper;
// counts the track unless sweepers are off or its folder is excluded. Called with the state locked.
bool should_play_auto_pisador(AppState& state, std::string_view path);

// Whether `track_folder` is `excluded` or lies below it (trailing "/" ignored, case-sensitive).
bool pisador_folder_excluded(std::string_view track_folder, std::string_view excluded);

// The grid's sweeper folder for the current local weekday and hour, or empty.
std::string pisador_dir_hora_actual();

// The automatic sweeper: 800 ms into the track, one random sweeper of `folder`, only while that track still holds
// the air.
Task play_auto_pisador(std::string folder, SharedAppState state);

// One random sweeper of `folder` to its end (or until displaced or stopped). It never cuts another one-shot item
// nor starts while a break, event run or television break holds the air: it is dropped then, said in the log.
Task play_pisador_from_dir(std::string folder, SharedAppState state);

// The toolbar's sweeper: one of the folder of settings line 6.
Task play_pisador(SharedAppState state);
void on_pisador_clicked(const std::filesystem::path& home, const SharedAppState& state);

}  // namespace ov
