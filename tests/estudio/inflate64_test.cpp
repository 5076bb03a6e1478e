/*
 * Checks ov::inflate64 against hand-built bit streams and against one real stream packed by the 7z
 * command. BitWriter assembles blocks bit by bit, far_copy uses it to build a long-distance copy,
 * and decode feeds bytes to the decoder in small pieces and gathers what comes out with the error
 * text. The fixture packs its sample once, strips the zip header and shares the raw stream with
 * its test, which then cuts it, alters it and finally replaces it with noise.
 */
#include "estudio/core/inflate64.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Writes a Deflate bit stream: plain values least significant bit first, Huffman codes most
// significant bit first.
class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  void code(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  // Fixed-code symbols: literals/lengths and distances.
  void literal(int sym) {
    // The four ranges have different code widths, so both value and width depend on the symbol:
    // 'a' (97) becomes 0x91 in 8 bits, 264 becomes 8 in 7 bits, and 285 becomes 0xC5 in 8 bits.
    if (sym < 144) {
      code(0x30 + sym, 8);
    } else if (sym < 256) {
      code(0x190 + sym - 144, 9);
    } else if (sym < 280) {
      code(sym - 256, 7);
    } else {
      code(0xC0 + sym - 280, 8);
    }
  }
  // Pads with zero bits up to the next byte boundary and adds nothing when already on one. A
  // stored block's length must start on such a boundary.
  void align() {
    while (n_ != 0) bit(0);
  }
  void byte(std::uint8_t b) { put(b, 8); }
  // Works on a copy, so the writer keeps its state. A last partial byte goes out with its unused
  // high bits zero.
  Bytes done() {
    Bytes out = out_;
    if (n_ != 0) out.push_back(acc_);
    return out;
  }

 private:
  // Fills each byte from its lowest bit up; b must be 0 or 1, or it would spill into neighbouring
  // bits.
  void bit(std::uint32_t b) {
    acc_ = static_cast<std::uint8_t>(acc_ | (b << n_));
    if (++n_ == 8) {
      out_.push_back(acc_);
      acc_ = 0;
      n_ = 0;
    }
  }
  Bytes out_;
  std::uint8_t acc_ = 0;
  int n_ = 0;
};

struct Outcome {
  bool ok = false;
  std::string error;
  Bytes out;
};

// The default chunk of 7 bytes makes the decoder refill its input in the middle of codes and
// headers. On failure, out still holds whatever reached the sink.
Outcome decode(const Bytes& in, std::size_t chunk = 7) {
  std::size_t pos = 0;
  Outcome o;
  auto r = ov::inflate64(
      [&](std::uint8_t* buf, std::size_t len) -> std::ptrdiff_t {
        const std::size_t n = std::min({len, chunk, in.size() - pos});
        // Zero tells the decoder that the input has ended.
        if (n == 0) return 0;
        std::memcpy(buf, in.data() + pos, n);
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      [&](const std::uint8_t* data, std::size_t len) {
        o.out.insert(o.out.end(), data, data + len);
        return true;
      });
  o.ok = r.ok();
  if (!r) o.error = r.error();
  if (r) {
    EXPECT_EQ(*r, o.out.size());
  }
  return o;
}

// A stored block of `n` patterned bytes, then a fixed block copying 10 bytes from `distance` back.
Bytes far_copy(std::size_t n, std::uint32_t distance, Bytes* expected) {
  BitWriter w;
  Bytes data;
  // The i / 251 term shifts the pattern at every 251 bytes, so that a copy from a slightly wrong
  // distance does not match by accident.
  for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>((i * 7 + i / 251) % 251));
  for (std::size_t start = 0; start < n; start += 65535) {  // stored blocks hold up to 65 535 bytes
    const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(65535, n - start));
    w.put(0, 1);
    w.put(0, 2);
    w.align();
    w.put(len, 16);
    // A stored block carries its length twice, the second time with all bits inverted.
    w.put(len ^ 0xFFFF, 16);
    for (std::size_t i = start; i < start + len; ++i) w.byte(data[i]);
  }
  w.put(1, 1);
  w.put(1, 2);
  w.literal(264);  // length 10
  // Distance codes 30 (32 769…49 152) and 31 (49 153…65 536) exist only in Deflate64.
  const int dcode = distance > 49152 ? 31 : 30;
  w.code(static_cast<std::uint32_t>(dcode), 5);
  // The 14 extra bits hold the offset from the code's base: 50000 gives 50000 - 49153 = 847, and
  // 65536 gives 16383, the largest that fits.
  w.put(distance - (dcode == 31 ? 49153 : 32769), 14);
  w.literal(256);
  if (expected != nullptr) {
    *expected = data;
    // The vector grows with each byte, so the source index moves forward too. This needs distance
    // to be no more than n; a caller that reaches further back passes null.
    for (int i = 0; i < 10; ++i) expected->push_back((*expected)[expected->size() - distance]);
  }
  return w.done();
}

TEST(Inflate64, DeflateSixtyFourCodes) {
  // Length code 285 carries 16 extra bits over a base of 3 (plain Deflate would copy 258 bytes).
  BitWriter w;
  w.put(1, 1);
  w.put(1, 2);
  w.literal('a');
  w.literal(285);
  // 3 + 997 copies 1000 bytes, which with the literal makes the 1001 expected.
  w.put(997, 16);
  w.code(0, 5);  // distance 1
  w.literal(256);
  const Outcome run = decode(w.done());
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.out, Bytes(1001, 'a'));

  // 40000 takes distance code 30, the other two take 31, and 65536 is the furthest reach.
  for (std::uint32_t distance : {40000u, 50000u, 65536u}) {
    SCOPED_TRACE(distance);
    Bytes expected;
    const Outcome far = decode(far_copy(70000, distance, &expected), 4096);
    ASSERT_TRUE(far.ok) << far.error;
    EXPECT_TRUE(far.out == expected);
  }
  // Reaching back before the first byte is an error.
  const Outcome before = decode(far_copy(50000, 50001, nullptr));
  EXPECT_FALSE(before.ok);
  EXPECT_NE(before.error.find("distancia"), std::string::npos) << before.error;
}

TEST(Inflate64, SinkCanStopTheStream) {
  BitWriter w;
  w.put(1, 1);
  w.put(1, 2);
  w.literal(0);
  for (int i = 0; i < 1000; ++i) {  // 64 MiB of zeros from 4 KiB of input
    w.literal(285);
    w.put(65535, 16);
    w.code(0, 5);
  }
  w.literal(256);
  const Bytes in = w.done();
  std::size_t pos = 0;
  std::size_t seen = 0;
  auto r = ov::inflate64(
      [&](std::uint8_t* buf, std::size_t len) -> std::ptrdiff_t {
        const std::size_t n = std::min(len, in.size() - pos);
        if (n == 0) return 0;
        std::memcpy(buf, in.data() + pos, n);
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      [&](const std::uint8_t*, std::size_t len) {
        seen += len;
        return seen < 1'000'000;
      });
  EXPECT_FALSE(r);
  // The call that crosses 1,000,000 may overshoot, but by less than 200,000 bytes, so the output
  // must arrive in bounded pieces and end at the refusal.
  EXPECT_LT(seen, 1'200'000u);
}

// A real stream from 7-Zip's Deflate64 encoder (dynamic codes), then damaged in every way a
// broken archive can be: cut off anywhere, bytes flipped, random input. Errors, never a fault
// (the sanitizer pass runs this too).
class Inflate64SevenZip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "ov-inflate64-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    std::mt19937 rnd(20251213);
    Bytes a(40000);
    // Values stay within 32 to 95, so 'x' (120) never occurs in the random part.
    for (auto& b : a) b = static_cast<std::uint8_t>(rnd() % 64 + 32);
    original_ = a;
    original_.insert(original_.end(), 9000, 'x');
    original_.insert(original_.end(), a.begin(), a.end());  // a match 49 000 bytes back
    std::ofstream(dir / "datos.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(original_.data()), static_cast<std::streamsize>(original_.size()));
    auto run = ov::run_capture(
        {"7z", "a", "-tzip", "-mm=Deflate64", "-bd", "-bso0", (dir / "x.zip").string(), (dir / "datos.bin").string()},
        {.timeout = std::chrono::seconds(120), .keep_stderr = true});
    ASSERT_TRUE(run && run->exit_code == 0) << "7z (p7zip-full) is needed for this test";
    std::ifstream in(dir / "x.zip", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string zip = ss.str();
    fs::remove_all(dir);
    ASSERT_GT(zip.size(), 30u);
    auto u16 = [&](std::size_t o) {
      return static_cast<std::size_t>(static_cast<unsigned char>(zip[o]) |
                                      (static_cast<unsigned char>(zip[o + 1]) << 8));
    };
    ASSERT_EQ(u16(8), 9u) << "method";
    const std::size_t compressed = u16(18) | (u16(20) << 16);
    // The data follows the 30-byte local header, the file name and the extra field, whose lengths
    // are read from offsets 26 and 28.
    const std::size_t start = 30 + u16(26) + u16(28);
    ASSERT_LE(start + compressed, zip.size());
    stream_.assign(zip.begin() + static_cast<std::ptrdiff_t>(start),
                   zip.begin() + static_cast<std::ptrdiff_t>(start + compressed));
  }
  static inline Bytes original_;
  static inline Bytes stream_;
};

TEST_F(Inflate64SevenZip, DecodesAndRefusesDamage) {
  const Outcome good = decode(stream_, 1000);
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_TRUE(good.out == original_);

  // Tries each length up to 16, then widens the step with the position, which keeps the number of
  // decodes small.
  for (std::size_t cut = 0; cut < stream_.size(); cut += 1 + cut / 16) {
    const Outcome o = decode(Bytes(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_FALSE(o.ok) << "cut at " << cut;
  }
  std::mt19937 rnd(7);
  for (int i = 0; i < 300; ++i) {
    Bytes bad = stream_;
    // The XOR value is 1 to 255, never 0, so the byte really changes.
    bad[rnd() % bad.size()] ^= static_cast<std::uint8_t>(1 + rnd() % 255);
    const Outcome o = decode(bad, 512);
    // A changed byte may still leave a decodable stream, since raw Deflate has no checksum; then
    // only the output size is bounded, at 64 longest matches.
    if (o.ok) {
      EXPECT_LE(o.out.size(), 64u * 65538u);
    }
  }
  for (int i = 0; i < 300; ++i) {
    Bytes noise(1 + rnd() % 2000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rnd());
    (void)decode(noise, 512);
  }
}

}  // namespace
