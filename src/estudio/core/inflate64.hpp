#pragma once
// Decoder of Deflate64 ("enhanced deflate", ZIP method 9): Deflate with a 64 KiB window, distance
// codes 30 and 31 (14 extra bits) and length code 285 carrying 16 extra bits over a base of 3.
// No Debian library reads it, and other archivers write it for large files. The stream is
// decoded as it is read, through a fixed 64 KiB window, so memory stays flat whatever the input
// claims; a damaged stream is an error, never a fault.
// thread: any; holds no state between calls.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/result.hpp"

namespace ov {

// Fills `buf` with up to `len` bytes of compressed input; returns the count, 0 at the end of the
// input, or a negative value on a read error.
using Inflate64Source = std::function<std::ptrdiff_t(std::uint8_t* buf, std::size_t len)>;

// Takes decoded bytes; returns false to stop decoding (the caller keeps its own reason).
using Inflate64Sink = std::function<bool(const std::uint8_t* data, std::size_t len)>;

// Decodes one whole stream up to its final block. Returns the number of decoded bytes, or an
// error for a damaged or cut-off stream, a read error or a sink that stopped.
Result<std::uint64_t> inflate64(const Inflate64Source& source, const Inflate64Sink& sink);

// The CRC-32 of ZIP entries, continued from `crc` (0 to begin).
std::uint32_t zip_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t len);

}  // namespace ov
