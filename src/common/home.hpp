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

}  // namespace ov
