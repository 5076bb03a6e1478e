/*
 * Decodes a raw Deflate64 stream pulled from one callback and pushes the result to another, and
 * computes ZIP's CRC-32 piece by piece. Input bytes feed a bit buffer; the Huffman symbols read
 * from it become literals or copies out of a circular window that doubles as the output buffer,
 * handed to the sink when it fills and once more at the end. Failures are kept in one error field,
 * tested after reads, and the first failing block ends the run. What the sink took before an error
 * is not taken back.
 */
#include "estudio/core/inflate64.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace ov {
namespace {

constexpr int kFastBits = 9;  // codes up to this length are found with one table look-up
constexpr std::size_t kWindow = 65536;
// Masking stands in for a modulo only while the window is a power of two: position 65537 falls in
// slot 1.
constexpr std::size_t kWindowMask = kWindow - 1;
constexpr int kMaxCodeLength = 15;

// Lengths of codes 257…285; code 285 is the one Deflate64 changes (base 3, 16 extra bits).
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Bits read after the length code and added to its base: code 265 has base 11 and one bit, so 11
// or 12; code 285 spans 3 to 65538.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distances of codes 0…31; codes 30 and 31 reach back to 64 KiB.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Code 31 reaches at most 49153 + 16383 = 65536, exactly kWindow, so a distance can't exceed the
// window.
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code-length code; those it leaves
// out at the tail stay 0.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman codes arrive top bit first while the bit buffer is read from its low end, so one side
// must be turned round: 110 in three bits becomes 011.
int reverse_bits(int v, int bits) {
  int r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

// A canonical Huffman code: a direct table for short codes, and for longer ones the first and
// last code of each length (kept left-aligned to 16 bits).
struct Huffman {
  std::array<std::uint16_t, 1 << kFastBits> fast{};  // (length << 9) | symbol; 0 = longer code
  std::array<std::uint32_t, 17> maxcode{};
  std::array<std::uint16_t, 17> firstcode{};
  std::array<std::uint16_t, 17> firstsymbol{};
  // Indexed, like `value`, by place in canonical order (by length, then by symbol), not by the
  // symbol itself.
  std::array<std::uint8_t, 288> size{};
  std::array<std::uint16_t, 288> value{};
  int count = 0;

  // False for an over-subscribed set of lengths. Incomplete sets are allowed (a single distance
  // code is legal); a code that falls in their gap is refused while decoding.
  bool build(const std::uint8_t* lengths, int num) {
    std::array<int, 17> sizes{};
    fast.fill(0);
    for (int i = 0; i < num; ++i) ++sizes[lengths[i]];
    sizes[0] = 0;
    std::array<int, 16> next{};
    int code = 0;
    int k = 0;
    for (int i = 1; i < 16; ++i) {
      next[i] = code;
      firstcode[i] = static_cast<std::uint16_t>(code);
      firstsymbol[i] = static_cast<std::uint16_t>(k);
      code += sizes[i];
      // Codes of i bits must stay below 2^i: three codes of length 1 give code = 3, and 3 - 1 >= 2
      // is refused.
      if (sizes[i] != 0 && code - 1 >= (1 << i)) return false;
      // One past the last code of this length, left-aligned, so codes of different lengths compare
      // directly against the same 16 bits.
      maxcode[i] = static_cast<std::uint32_t>(code) << (16 - i);
      code <<= 1;
      k += sizes[i];
    }
    maxcode[16] = 0x10000;
    count = k;
    for (int i = 0; i < num; ++i) {
      const int s = lengths[i];
      if (s == 0) continue;
      // Lengths {1, 2, 2} give the codes 0, 10 and 11; for symbol 2 this is 3 - 2 + 1 = place 2.
      const int c = next[s] - firstcode[s] + firstsymbol[s];
      size[c] = static_cast<std::uint8_t>(s);
      value[c] = static_cast<std::uint16_t>(i);
      if (s <= kFastBits) {
        // Fills every entry whose low s bits are the code, whatever bits follow: code 10
        // (reversed, 1) takes entries 1, 5, 9 and so on.
        for (int j = reverse_bits(next[s], s); j < (1 << kFastBits); j += 1 << s) {
          fast[j] = static_cast<std::uint16_t>((s << 9) | i);
        }
      }
      ++next[s];
    }
    return true;
  }
};

class Decoder {
 public:
  Decoder(const Inflate64Source& source, const Inflate64Sink& sink) : source_(source), sink_(sink) {}

  Result<std::uint64_t> run() {
    bool final_block = false;
    while (!final_block) {
      // Each block opens with a last-block bit and two type bits.
      final_block = bits(1) == 1;
      const std::uint32_t type = bits(2);
      if (!ok()) return failure();
      bool done = false;
      if (type == 0) {
        done = stored_block();
      } else if (type == 1) {
        done = fixed_block();
      } else if (type == 2) {
        done = dynamic_block();
      } else {
        error_ = "tipo de bloque no válido";
      }
      if (!done || !ok()) return failure();
    }
    // The last partial window goes out only here; after an error, decoded bytes still waiting in
    // the window never reach the sink.
    if (!flush()) return failure();
    return total_;
  }

 private:
  bool ok() const { return error_ == nullptr; }
  Error failure() const { return Error{std::string("Deflate64: ") + (error_ != nullptr ? error_ : "error")}; }

  // ---- input

  int next_byte() {
    if (in_pos_ == in_len_) {
      if (in_end_) return -1;
      const std::ptrdiff_t n = source_(in_.data(), in_.size());
      if (n <= 0) {
        if (n < 0) error_ = "error de lectura";
        // The end is remembered so that the source isn't called again after it reported the end or
        // an error.
        in_end_ = true;
        return -1;
      }
      // Clipped so that a source claiming more than it was offered can't move the read position
      // past the array.
      in_len_ = static_cast<std::size_t>(std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(in_.size())));
      in_pos_ = 0;
    }
    return in_[in_pos_++];
  }

  // Tops the bit buffer up to at least `need` bits; past the end of the input it is padded with
  // zero bits, and using any of those marks the stream as cut off.
  void refill(int need) {
    while (nbits_ < need) {
      int c = next_byte();
      if (c < 0) {
        c = 0;
        // Padding always sits above the real bits. With 3 real bits left, a refill to 16 gives 19
        // bits, 16 of them padding: a 3-bit code still passes, a 4-bit one leaves 15 and fails.
        padding_ += 8;
      }
      buffer_ |= static_cast<std::uint64_t>(c) << nbits_;
      nbits_ += 8;
    }
  }

  void consume(int n) {
    buffer_ >>= n;
    nbits_ -= n;
    if (nbits_ < padding_ && error_ == nullptr) error_ = "datos cortados";
  }

  std::uint32_t bits(int n) {
    if (n == 0) return 0;
    refill(n);
    const auto v = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    consume(n);
    return v;
  }

  // A symbol, or -1 (with the error set) for a code that the table does not hold.
  int decode(const Huffman& h) {
    // A code has at most 15 bits and the slow path looks at 16; near the end this may look at
    // padding, which is harmless until it is consumed.
    refill(16);
    const std::uint16_t f = h.fast[buffer_ & ((1u << kFastBits) - 1)];
    if (f != 0) {
      consume(f >> 9);
      return f & 511;
    }
    // Turned back to top bit first, to compare with the left-aligned `maxcode`.
    const int k = reverse_bits(static_cast<int>(buffer_ & 0xFFFF), 16);
    int s = kFastBits + 1;
    while (s < 16 && static_cast<std::uint32_t>(k) >= h.maxcode[s]) ++s;
    // Reached by a code in a gap: with a single 1-bit code every limit stays at 0x8000, so input
    // starting with 1 passes them all.
    if (s >= 16) {
      error_ = "código de Huffman no válido";
      return -1;
    }
    const int b = (k >> (16 - s)) - h.firstcode[s] + h.firstsymbol[s];
    // Guards the arrays and checks the length, since `size` may hold leftovers of an earlier,
    // larger table beyond `count`.
    if (b < 0 || b >= h.count || h.size[b] != s) {
      error_ = "código de Huffman no válido";
      return -1;
    }
    consume(s);
    return h.value[b];
  }

  // ---- output through the window

  bool flush() {
    const std::uint64_t n = total_ - flushed_;
    if (n == 0) return true;
    // The pending span is at most one window; a part running past the end of the array continues
    // at its start, hence the second sink call.
    const std::size_t start = flushed_ & kWindowMask;
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(n, kWindow - start));
    flushed_ = total_;
    if (!sink_(window_.data() + start, first) || (n > first && !sink_(window_.data(), n - first))) {
      error_ = "escritura interrumpida";
      return false;
    }
    return true;
  }

  bool put(std::uint8_t c) {
    window_[total_ & kWindowMask] = c;
    ++total_;
    // Flushes as soon as a whole window is pending, before the next byte would overwrite one not
    // yet delivered. Flushing erases nothing, so later copies can still reach back into those
    // bytes.
    return total_ - flushed_ < kWindow || flush();
  }

  // ---- blocks

  bool stored_block() {
    // Skips to the next byte boundary. The buffer is filled by whole bytes, so the remainder is
    // what is left of the current one; whole bytes read ahead stay and are used next.
    consume(nbits_ % 8);
    const std::uint32_t len = bits(16);
    const std::uint32_t nlen = bits(16);
    if (!ok()) return false;
    if ((len ^ 0xFFFF) != nlen) {
      error_ = "bloque sin comprimir con longitud incoherente";
      return false;
    }
    for (std::uint32_t i = 0; i < len; ++i) {
      const auto c = static_cast<std::uint8_t>(bits(8));
      if (!ok() || !put(c)) return false;
    }
    return true;
  }

  bool fixed_block() {
    // The fixed tables never change, so they are built once per stream; a count of 0 means not
    // built yet.
    if (fixed_lit_.count == 0) {
      std::array<std::uint8_t, 288> lit{};
      std::fill(lit.begin(), lit.begin() + 144, 8);
      std::fill(lit.begin() + 144, lit.begin() + 256, 9);
      std::fill(lit.begin() + 256, lit.begin() + 280, 7);
      std::fill(lit.begin() + 280, lit.end(), 8);
      std::array<std::uint8_t, 32> dist{};
      dist.fill(5);
      fixed_lit_.build(lit.data(), static_cast<int>(lit.size()));
      fixed_dist_.build(dist.data(), static_cast<int>(dist.size()));
    }
    return codes(fixed_lit_, fixed_dist_);
  }

  bool dynamic_block() {
    const int hlit = static_cast<int>(bits(5)) + 257;
    const int hdist = static_cast<int>(bits(5)) + 1;
    const int hclen = static_cast<int>(bits(4)) + 4;
    std::array<std::uint8_t, 19> clen{};
    for (int i = 0; i < hclen; ++i) clen[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
    if (!ok()) return false;
    if (!code_lengths_.build(clen.data(), static_cast<int>(clen.size()))) {
      error_ = "tabla de longitudes no válida";
      return false;
    }
    // Literal and distance lengths are one sequence, since a repeat may cross from one to the
    // other; at most 288 + 32 entries.
    std::array<std::uint8_t, 288 + 32> lengths{};
    int n = 0;
    while (n < hlit + hdist) {
      const int sym = decode(code_lengths_);
      if (sym < 0 || !ok()) return false;
      if (sym < 16) {
        lengths[n++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      int repeat = 0;
      std::uint8_t fill = 0;
      if (sym == 16) {
        if (n == 0) {
          error_ = "repetición sin longitud anterior";
          return false;
        }
        // Symbol 16 repeats the previous length 3 to 6 times; 17 and 18 write 3 to 10 and 11 to
        // 138 zeros.
        fill = lengths[n - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (n + repeat > hlit + hdist) {
        error_ = "demasiadas longitudes de código";
        return false;
      }
      std::fill(lengths.begin() + n, lengths.begin() + n + repeat, fill);
      n += repeat;
    }
    if (!ok()) return false;
    // Without symbol 256 the block could never end properly.
    if (lengths[256] == 0) {
      error_ = "bloque sin código de fin";
      return false;
    }
    if (!lit_.build(lengths.data(), hlit) || !dist_.build(lengths.data() + hlit, hdist)) {
      error_ = "tabla de Huffman no válida";
      return false;
    }
    return codes(lit_, dist_);
  }

  bool codes(const Huffman& lit, const Huffman& dist) {
    for (;;) {
      const int sym = decode(lit);
      if (sym < 0 || !ok()) return false;
      if (sym < 256) {
        if (!put(static_cast<std::uint8_t>(sym))) return false;
        continue;
      }
      if (sym == 256) return true;
      const int li = sym - 257;
      // Symbols 286 and 287 have places in the fixed code but no length.
      if (li >= static_cast<int>(kLengthBase.size())) {
        error_ = "código de longitud no válido";
        return false;
      }
      const std::uint32_t len = kLengthBase[li] + bits(kLengthExtra[li]);
      const int di = decode(dist);
      if (di < 0 || !ok()) return false;
      if (di >= static_cast<int>(kDistBase.size())) {
        error_ = "código de distancia no válido";
        return false;
      }
      const std::uint32_t distance = kDistBase[di] + bits(kDistExtra[di]);
      if (!ok()) return false;
      // Counted from the start of the output: this keeps a copy from reading window slots not
      // written yet.
      if (distance > total_) {
        error_ = "distancia antes del comienzo de los datos";
        return false;
      }
      for (std::uint32_t i = 0; i < len; ++i) {
        // One byte at a time, because source and target may overlap: distance 1 and length 5
        // repeat the last byte five times. At distance 65536 both are the same slot, read before
        // it is written.
        if (!put(window_[(total_ - distance) & kWindowMask])) return false;
      }
    }
  }

  // Held by reference: the callbacks must outlive the decoder, which lives only within
  // `inflate64`.
  const Inflate64Source& source_;
  const Inflate64Sink& sink_;
  std::array<std::uint8_t, 16384> in_{};
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  bool in_end_ = false;
  std::uint64_t buffer_ = 0;
  int nbits_ = 0;
  int padding_ = 0;
  const char* error_ = nullptr;

  std::array<std::uint8_t, kWindow> window_{};
  std::uint64_t total_ = 0;
  std::uint64_t flushed_ = 0;

  Huffman fixed_lit_, fixed_dist_, lit_, dist_, code_lengths_;
};

}  // namespace

Result<std::uint64_t> inflate64(const Inflate64Source& source, const Inflate64Sink& sink) {
  // On the heap: the window and tables are too large for a worker thread's stack to take lightly.
  auto decoder = std::make_unique<Decoder>(source, sink);
  return decoder->run();
}

std::uint32_t zip_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t len) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Inverted on entry and again on exit, so the two cancel between calls and a checksum taken in
  // pieces equals one taken whole; zero bytes return `crc` unchanged.
  crc = ~crc;
  for (std::size_t i = 0; i < len; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace ov
