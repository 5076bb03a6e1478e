#pragma once
// Where a program's files live: the home folder of the process and the data folder below it.

#include <filesystem>

#include "common/result.hpp"

namespace ov {

// `HOME` when set and not empty, else the password database's entry for the real user.
// No home is an error: falling back to a shared temporary folder would mix stations' data.
Result<std::filesystem::path> home_dir();

// `~/.ovtv/data`.
Result<std::filesystem::path> data_dir();

// The player's home: `home_dir()`, or "/root" when none is known (the player runs on a station machine where
// that is where its files live; the tools refuse instead).
std::filesystem::path home_dir_or_root();

// The station's folders under a given home (the player and the tests pass theirs): every program builds
// these paths here, so the layout is written once.
// `<home>/.ovtv`.
std::filesystem::path ovtv_folder(const std::filesystem::path& home);
// `<home>/.ovtv/data`.
std::filesystem::path data_folder(const std::filesystem::path& home);
// `<home>/.ovtv/data/tmp`: the exchange folder of the player and the tools.
std::filesystem::path tmp_folder(const std::filesystem::path& home);

}  // namespace ov
