/*
 * Checks how the processor settings are written to processor.json and read back, using a temporary
 * home. golden_defaults holds the exact text of a first save, and golden_with changes one spot in
 * it to make a damaged or unusual file. Tests put such text on disk, load it with cargar and
 * compare the result with a ProcessorConfig; saves go through guardar and are checked by reading
 * the file or loading it again. A rejected file yields the defaults and stays on disk until a save
 * replaces it, which first sets a copy aside.
 */
#include "estudio/processor/processor_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ov::BandConfig;
using ov::ProcessorConfig;

// Builds one band record with default values. The indent applies to the braces, and the keys sit
// two spaces deeper. No comma or newline follows the closing brace, so the caller adds the
// separators.
std::string band_text(const char* indent) {
  const std::string i = indent;
  return i + "{\n" + i + "  \"enabled\": true,\n" + i + "  \"threshold_db\": -18.0,\n" + i + "  \"ratio\": 3.0,\n" + i +
         "  \"attack_ms\": 10.0,\n" + i + "  \"release_ms\": 150.0,\n" + i + "  \"makeup_db\": 3.0,\n" + i +
         "  \"clip_enable\": true,\n" + i + "  \"clip_level_db\": -0.5,\n" + i + "  \"exp_enable\": false,\n" + i +
         "  \"exp_threshold\": -60.0,\n" + i + "  \"exp_ratio\": 2.0\n" + i + "}";
}

// The defaults exactly as a first save writes them.
std::string golden_defaults() {
  std::string bands;
  // Six records are written although num_bands is 5, because the file holds every band slot and
  // not just those in use. The first five end in a comma, the last one does not.
  for (int k = 0; k < 6; ++k) bands += band_text("    ") + (k < 5 ? ",\n" : "\n");
  return "{\n"
         "  \"enabled\": false,\n"
         "  \"num_bands\": 5,\n"
         "  \"crossover_freqs\": [\n"
         "    120.0,\n"
         "    400.0,\n"
         "    2000.0,\n"
         "    6000.0,\n"
         "    12000.0\n"
         "  ],\n"
         "  \"input_gain_db\": 0.0,\n"
         "  \"output_gain_db\": 0.0,\n"
         "  \"limiter_threshold\": -0.3,\n"
         "  \"bands\": [\n" +
         bands +
         "  ],\n"
         "  \"sample_rate\": 48000,\n"
         "  \"last_preset\": \"\"\n"
         "}";
}

// Replaces the first occurrence of `from` in the golden text.
std::string golden_with(std::string_view from, std::string_view to) {
  // Only the first match changes: replacing "ratio": 3.0 alters the first band and leaves the
  // other five valid.
  std::string t = golden_defaults();
  const auto at = t.find(from);
  // Without this check, a pattern that no longer matches would leave the default text unchanged,
  // and the calling test would be exercising the wrong input.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) t.replace(at, from.size(), to);
  return t;
}

class ProcessorConfigTest : public ovtest::TempHomeTest {
 protected:
  fs::path file() const { return data() / "processor.json"; }
  // Settings that differ from the defaults in several places. Band index 5 is changed although
  // num_bands is 3, so a comparison after loading also shows that bands not in use are stored.
  static ProcessorConfig changed() {
    ProcessorConfig c;
    c.enabled = true;
    c.num_bands = 3;
    c.crossover_freqs = {80.0f, 320.0f, 1200.0f, 4800.0f, 0.0f};
    c.bands[5].threshold_db = -28.0f;
    c.last_preset = "HARD BASS";
    return c;
  }
};

TEST_F(ProcessorConfigTest, DefaultsMatchTheFileLayoutByteForByte) {
  EXPECT_EQ(ProcessorConfig::config_path(), file());
  EXPECT_EQ(ProcessorConfig::cargar(), ProcessorConfig{}) << "no file gives the defaults";
  // Removes the folder as well as the file, so the save has to create both.
  fs::remove_all(data());
  ASSERT_TRUE(ProcessorConfig{}.guardar().ok()) << "the folder is created";
  EXPECT_EQ(read_file(file()), golden_defaults());
  EXPECT_EQ(ProcessorConfig::cargar(), ProcessorConfig{});
}

TEST_F(ProcessorConfigTest, FloatsAndTextRoundTripToTheLastBit) {
  ProcessorConfig c = changed();
  c.input_gain_db = -0.3f;
  c.output_gain_db = 1e-7f;
  c.limiter_threshold = 3.4e38f;
  // Three times the smallest subnormal float, a value that is lost if the number is written with
  // too few digits or flushed to zero. Together with 1/3 and the value near the float maximum it
  // covers both ends of the range.
  c.crossover_freqs[4] = std::numeric_limits<float>::denorm_min() * 3;
  c.bands[2].ratio = 1.0f / 3.0f;
  c.bands[3].exp_ratio = -0.0f;
  // The largest 64-bit count, 18446744073709551615, is not exact as a double, so it must be
  // written and read as an integer.
  c.num_bands = std::numeric_limits<std::uint64_t>::max();
  c.sample_rate = std::numeric_limits<std::uint32_t>::max();
  // The quote, the newline and the backslash must be escaped in JSON, while the accented letter is
  // ordinary UTF-8.
  c.last_preset = "Música \"fuerte\"\n\\";
  ASSERT_TRUE(c.guardar().ok());
  const ProcessorConfig back = ProcessorConfig::cargar();
  // Bits are compared because == treats -0.0 and 0.0 as equal, so a lost sign would pass unseen.
  // The comparison of whole records below covers the remaining fields.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back.input_gain_db), std::bit_cast<std::uint32_t>(c.input_gain_db));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back.output_gain_db), std::bit_cast<std::uint32_t>(c.output_gain_db));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back.limiter_threshold), std::bit_cast<std::uint32_t>(c.limiter_threshold));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back.crossover_freqs[4]), std::bit_cast<std::uint32_t>(c.crossover_freqs[4]));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back.bands[3].exp_ratio), std::bit_cast<std::uint32_t>(-0.0f));
  EXPECT_EQ(back, c);
  EXPECT_EQ(ov::processor_config_text(back), read_file(file())) << "a second save writes the same bytes";

  c.last_preset = "Voz \xff";
  ASSERT_TRUE(c.guardar().ok()) << "a name that is not UTF-8 never fails the save";
  // The invalid byte is replaced on saving by U+FFFD, which is the three bytes ef bf bd in UTF-8.
  // The name therefore comes back changed, but the file stays readable.
  EXPECT_EQ(ProcessorConfig::cargar().last_preset, "Voz \xef\xbf\xbd");
}

TEST_F(ProcessorConfigTest, BadFilesGiveTheDefaultsAndStayUntouched) {
  // One more than the largest unsigned 64-bit value, so it must be refused and not wrapped to 0.
  const std::string two64 = "18446744073709551616";
  // Each text must be rejected as a whole, with no field taken from it. The sample rate 4294967296
  // is 2^32, one past the 32-bit range. The last case is a valid document followed by 1 MiB of
  // spaces, so its size is the only reason to refuse it.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"four splits", golden_with("    6000.0,\n    12000.0\n", "    6000.0\n")},
      {"five bands", golden_with(",\n" + band_text("    ") + "\n  ]", "\n  ]")},
      {"num_bands 4.5", golden_with("\"num_bands\": 5", "\"num_bands\": 4.5")},
      {"num_bands -1", golden_with("\"num_bands\": 5", "\"num_bands\": -1")},
      {"num_bands 2^64", golden_with("\"num_bands\": 5", "\"num_bands\": " + two64)},
      {"sample_rate over 32 bits", golden_with("48000", "4294967296")},
      {"duplicate key at the top", golden_with("\"num_bands\": 5,", "\"num_bands\": 5,\n  \"num_bands\": 5,")},
      {"duplicate key in a band", golden_with("\"ratio\": 3.0,", "\"ratio\": 3.0,\n      \"ratio\": 3.0,")},
      {"trailing text", golden_defaults() + "\n{}"},
      {"missing key", golden_with("  \"input_gain_db\": 0.0,\n", "")},
      {"missing band key", golden_with("      \"exp_ratio\": 2.0\n", "      \"exp_enable\": false\n")},
      {"wrong type", golden_with("\"enabled\": false", "\"enabled\": 0")},
      {"string number", golden_with("\"ratio\": 3.0", "\"ratio\": \"3.0\"")},
      {"not UTF-8", golden_with("\"last_preset\": \"\"", "\"last_preset\": \"\xff\"")},
      {"truncated", golden_defaults().substr(0, 300)},
      {"empty", ""},
      {"over 1 MiB", golden_defaults() + std::string(1024 * 1024, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.text);
    // A new capture for each case keeps the count at one warning per file rather than a running
    // total.
    ovtest::LogCapture log;
    EXPECT_EQ(ProcessorConfig::cargar(), ProcessorConfig{});
    EXPECT_EQ(read_file(file()), c.text) << "the file is never rewritten by a read";
    EXPECT_EQ(log.at(spdlog::level::warn, "processor").size(), 1u);
  }
}

TEST_F(ProcessorConfigTest, AFifoInPlaceOfTheFileGivesTheDefaultsAtOnce) {
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(ProcessorConfig::cargar(), ProcessorConfig{});  // would hang if it opened the FIFO for reading
  // The load must also leave the FIFO in place, not swap it for a regular file.
  EXPECT_TRUE(fs::is_fifo(file()));
}

TEST_F(ProcessorConfigTest, AcceptedForms) {
  // No "last_preset": read as empty, written on the next save.
  write_file(file(), golden_with(",\n  \"last_preset\": \"\"", ""));
  ProcessorConfig c = ProcessorConfig::cargar();
  EXPECT_EQ(c, ProcessorConfig{});
  ASSERT_TRUE(c.guardar().ok());
  EXPECT_EQ(read_file(file()), golden_defaults());

  // Keys in another order, unknown keys skipped, band counts the engine limits kept as stored.
  write_file(file(), golden_with("{\n  \"enabled\": false,\n  \"num_bands\": 5,",
                                 "{\n  \"future\": [1, {\"x\": 2}],\n  \"num_bands\": 9,\n  \"enabled\": true,"));
  c = ProcessorConfig::cargar();
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.num_bands, 9u);
  write_file(file(), golden_with("\"num_bands\": 5", "\"num_bands\": 0"));
  EXPECT_EQ(ProcessorConfig::cargar().num_bands, 0u);

  // Each record as an array of its values in key order.
  const std::string band = "[false, -20, 4, 5, 100, 6, false, -1.5, true, -50, 3]";
  std::string bands;
  // Band 1 is given as an array and the other five as objects, so both forms have to be accepted
  // within one list.
  for (int k = 0; k < 6; ++k) bands += (k ? ", " : "") + (k == 1 ? band : band_text(""));
  // Values are matched by position here, so their order is the key order of the saved file. Whole
  // numbers such as -2 are accepted for float fields.
  write_file(file(), "[true, 3, [80, 320, 1200, 4800, 0], -2, 1, -0.2, [" + bands + "], 44100, \"ROCK\"]");
  c = ProcessorConfig::cargar();
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.num_bands, 3u);
  EXPECT_EQ(c.crossover_freqs[0], 80.0f);
  EXPECT_EQ(c.input_gain_db, -2.0f);
  EXPECT_EQ(c.limiter_threshold, -0.2f);
  EXPECT_EQ(c.sample_rate, 44100u);
  EXPECT_EQ(c.last_preset, "ROCK");
  const BandConfig b1{false, -20, 4, 5, 100, 6, false, -1.5f, true, -50, 3};
  EXPECT_EQ(c.bands[1], b1);
  EXPECT_EQ(c.bands[0], BandConfig{});
  // Only the final value can be dropped without shifting the others, and last_preset is that
  // value.
  write_file(file(), "[true, 3, [80, 320, 1200, 4800, 0], -2, 1, -0.2, [" + bands + "], 44100]");
  EXPECT_EQ(ProcessorConfig::cargar().last_preset, "") << "the name may be left off the array";
}

TEST_F(ProcessorConfigTest, AnUnreadableFileIsKeptAsideBeforeItsFirstOverwrite) {
  // With a decimal comma the number ends at 3, and the 0 then stands where a quoted key is
  // required, so the whole file fails to parse.
  const std::string bad = golden_with("\"ratio\": 3.0", "\"ratio\": 3,0");
  write_file(file(), bad);
  EXPECT_EQ(ProcessorConfig::cargar(), ProcessorConfig{});
  // This save finds the rejected file on disk and must copy it to processor.json.bak, byte for
  // byte, before writing the new settings.
  ASSERT_TRUE(changed().guardar().ok());
  EXPECT_EQ(read_file(data() / "processor.json.bak"), bad);
  EXPECT_EQ(ProcessorConfig::cargar(), changed());
  // Only the first overwrite: a later save must not replace the kept copy with good settings.
  ASSERT_TRUE(ProcessorConfig{}.guardar().ok());
  EXPECT_EQ(read_file(data() / "processor.json.bak"), bad);
}

TEST_F(ProcessorConfigTest, AFailedSaveIsLoggedAndReturned) {
  fs::remove_all(data());
  // A regular file now has the name of the data folder, so the folder can't be created and the
  // save has to fail.
  write_file(home() / ".ovtv" / "data", "a file where the folder should be");
  ovtest::LogCapture log;
  const ov::Status st = changed().guardar();
  EXPECT_FALSE(st.ok());
  // The caller gets the failure in the returned status, and the log gets exactly one error for it.
  EXPECT_EQ(log.at(spdlog::level::err, "processor").size(), 1u);
}

}  // namespace
