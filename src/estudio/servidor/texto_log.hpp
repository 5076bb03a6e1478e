#pragma once
// Client text as it may appear in a log line: a client chooses it, so it is cut short, its control
// characters are escaped (no forged log lines) and any "token" value is masked.
// thread: any (pure function).

#include <string>
#include <string_view>

namespace servidor {

inline constexpr std::size_t kMaxTextoLog = 200;

std::string texto_para_log(std::string_view texto);

}  // namespace servidor
