/*
 * Checks how the station settings are read from and written to ovtv.config, a text file of 17
 * lines where a value's meaning comes from its line number. Most tests write a text, read it into
 * an OndivoConfig and compare the whole record, so a value landing in the wrong field also fails.
 * A bad line falls back to that field's default, whereas a file that cannot be trusted as text is
 * refused as a whole and protected from overwriting. The quoted folder lists, the volume files and
 * the saturating number conversion are tested on their own at the end.
 */
#include "ovpautaje/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ov::OndivoConfig;

class SettingsTest : public ovtest::TempHomeTest {
 protected:
  fs::path config_path() const { return data() / "tmp" / "ovtv.config"; }
  void write_config(std::string_view text) const { write_file(config_path(), text); }
};

// 17 lines, all empty except line `n` (1-based), which holds `value`.
std::string with_line(int n, std::string_view value) {
  std::string text;
  for (int i = 1; i <= 17; ++i) {
    if (i == n) text += value;
    text += '\n';
  }
  return text;
}

TEST_F(SettingsTest, ReadsEachLineByItsRule) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(OndivoConfig&)> expect;  // applied to a default record
  };
  const std::string home_str = home().string();
  // Positions used below: 1 and 2 are the main and cue devices, 3 the station name, 4 the
  // crossfade, 5 to 8 the pisador switch, folder, interval and exclusions, 9 the silence, 12 the
  // port, 13 the token, 14 the relay, 16 the no-repeat count and 17 the language. An empty
  // function means the line must leave the default: port 65536 does not fit and stays at 7777,
  // while 0 and 65535 are kept.
  const Case cases[] = {
      {"missing file", "", [](OndivoConfig&) {}},
      {"only blank lines", "\n  \n\t\n\n", [](OndivoConfig&) {}},
      {"first-start template",
       "\n\nOndivo\n3\n1\n" + home_str + "/Ondivo/pisadores\n5\n\n5.0\n\n\"" + home_str + "/Ondivo/Intercultural\"\n",
       [&](OndivoConfig& c) {
         c.pisador_on = true;
         c.pisador_dir = home_str + "/Ondivo/pisadores";
         c.pisador_every = 5;
         c.intercultural = {home_str + "/Ondivo/Intercultural"};
       }},
      {"devices and language trimmed", "  alsa_output.main \nalsa_output.cue\n" + std::string(14, '\n') + " es \n",
       [](OndivoConfig& c) {
         c.audio_main = "alsa_output.main";
         c.audio_cue = "alsa_output.cue";
         c.language = "es";
       }},
      {"station name of blanks", with_line(3, "   "), [](OndivoConfig&) {}},
      {"station name", with_line(3, " Radio Sur \xC2\xA0"), [](OndivoConfig& c) { c.medio_name = "Radio Sur"; }},
      {"decimal comma", with_line(4, "2,5"), [](OndivoConfig&) {}},
      {"negative crossfade kept", with_line(4, "-1"), [](OndivoConfig& c) { c.crossfade = -1.0; }},
      {"decimal forms", with_line(4, ".5"), [](OndivoConfig& c) { c.crossfade = 0.5; }},
      {"exponent", with_line(4, "+1.5E1"), [](OndivoConfig& c) { c.crossfade = 15.0; }},
      {"hexadecimal refused", with_line(4, "0x10"), [](OndivoConfig&) {}},
      {"lone point refused", with_line(4, "."), [](OndivoConfig&) {}},
      {"exponent without digits", with_line(4, "1e"), [](OndivoConfig&) {}},
      {"infinity", with_line(9, "-Infinity"),
       [](OndivoConfig& c) { c.silence = -std::numeric_limits<double>::infinity(); }},
      {"silence zero", with_line(9, "0"), [](OndivoConfig& c) { c.silence = 0.0; }},
      {"pisador word true", with_line(5, "true"), [](OndivoConfig&) {}},
      {"pisador 2", with_line(5, "2"), [](OndivoConfig& c) { c.pisador_on = true; }},
      {"pisador +1", with_line(5, "+1"), [](OndivoConfig& c) { c.pisador_on = true; }},
      {"pisador -1", with_line(5, "-1"), [](OndivoConfig&) {}},
      {"relay 1", with_line(14, "1"), [](OndivoConfig& c) { c.relay = true; }},
      {"relay too large", with_line(14, "4294967296"), [](OndivoConfig&) {}},
      {"every 0 reads as 1", with_line(7, "0"), [](OndivoConfig&) {}},
      {"every 7", with_line(7, "+7"), [](OndivoConfig& c) { c.pisador_every = 7; }},
      {"no repeat 0 reads as 3", with_line(16, "0"), [](OndivoConfig&) {}},
      {"no repeat 10", with_line(16, "10"), [](OndivoConfig& c) { c.no_repeat = 10; }},
      {"port 70000", with_line(12, "70000"), [](OndivoConfig&) {}},
      {"port 65536", with_line(12, "65536"), [](OndivoConfig&) {}},
      {"port letters", with_line(12, "80a"), [](OndivoConfig&) {}},
      {"port 0", with_line(12, "0"), [](OndivoConfig& c) { c.client_port = 0; }},
      {"port 65535", with_line(12, "65535"), [](OndivoConfig& c) { c.client_port = 65535; }},
      {"token and relay id", with_line(13, " s3cr;et "), [](OndivoConfig& c) { c.client_token = "s3cr;et"; }},
      {"lines after 17 ignored", with_line(17, "pt") + "extra\nmore\n", [](OndivoConfig& c) { c.language = "pt"; }},
      {"not UTF-8 gives defaults", with_line(3, "Radio \xFF"), [](OndivoConfig&) {}},
      {"a bad line does not shift the others", "\n\nSur\nx\n1\n",
       [](OndivoConfig& c) {
         c.medio_name = "Sur";
         c.pisador_on = true;
       }},
  };
  for (const auto& c : cases) {
    // The case is picked out by its name; under another name its empty text would be written as an
    // empty file, and a missing one would go untested.
    if (c.name == "missing file") {
      fs::remove(config_path());
    } else {
      write_config(c.text);
    }
    // Starting from a default record means each case also checks that no other field was changed.
    OndivoConfig expected;
    c.expect(expected);
    EXPECT_EQ(ov::read_ondivo_config(), expected) << c.name;
  }
}

// Kept out of the table because NaN is not equal to itself, so comparing whole records would fail
// even on a correct read.
TEST_F(SettingsTest, NanIsReadAsNan) {
  write_config(with_line(4, "NaN"));
  EXPECT_TRUE(std::isnan(ov::read_ondivo_config().crossfade));
}

TEST_F(SettingsTest, CrlfReadsLikeLf) {
  const std::string lf = "main\ncue\nSur\n2.5\n1\n/p\n4\n\"/a\";\"/b\"\n7\n\n\n8080\ntok\n1\n12345678\n5\nen\n";
  std::string crlf;
  // Each line feed becomes a carriage return and line feed; other characters pass unchanged. A
  // reader that left the carriage return in place would spoil the numbers and lengthen the texts.
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  write_config(lf);
  const OndivoConfig from_lf = ov::read_ondivo_config();
  write_config(crlf);
  EXPECT_EQ(ov::read_ondivo_config(), from_lf);
  // Without these two checks the comparison above would also pass if both files had merely fallen
  // back to the defaults.
  EXPECT_EQ(from_lf.pisador_excl, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(from_lf.client_port, 8080);
}

TEST_F(SettingsTest, WritesTheShortestNumbersAndReadsBackTheSameRecord) {
  // The folder has to exist first, since the writer does not create it.
  fs::create_directories(data() / "tmp");
  OndivoConfig c;
  ASSERT_TRUE(ov::write_ondivo_config(c));
  const std::string text = read_file(config_path());
  // A default record still fills all 17 lines, leaving unset values empty so later ones keep their
  // positions. Whole numbers have no decimal part: the crossfade 3.0 is written as 3.
  EXPECT_EQ(text, "\n\nOndivo\n3\n0\n\n1\n\n5\n\n\n7777\n\n0\n\n3\n\n");
  EXPECT_EQ(ov::read_ondivo_config(), c);

  c.audio_main = "alsa_output.pci";
  c.medio_name = "Radio Ñandú";
  c.crossfade = 2.5;
  c.silence = 0.1;
  c.pisador_on = true;
  c.pisador_every = 4;
  // Quoting is what lets a leading blank and a semicolon inside a folder name survive; unquoted,
  // the first would be trimmed and the second would split the name in two.
  c.pisador_excl = {"/m/con espacio", " /m/blanco inicial", "/m/a;b"};
  c.nacionales = {"/m/nac"};
  c.client_port = 0;
  c.client_token = "abc;\"def";
  c.relay = true;
  c.relay_id = "12345678";
  c.no_repeat = 9;
  c.language = "pt";
  ASSERT_TRUE(ov::write_ondivo_config(c));
  EXPECT_EQ(ov::read_ondivo_config(), c);
  const std::string written = read_file(config_path());
  EXPECT_NE(written.find("\n2.5\n1\n\n4\n\"/m/con espacio\";\" /m/blanco inicial\";\"/m/a;b\"\n0.1\n"),
            std::string::npos)
      << written;
}

// Sink names as `pactl list short sinks` prints them on real machines: far longer than a short-string
// buffer, so a check that looked at a destroyed copy of them refused every one.
TEST_F(SettingsTest, RealSinkNamesAreSavedAndReadBack) {
  const std::string sinks[] = {
      "alsa_output.pci-0000_00_1f.3.analog-stereo",
      "alsa_output.pci-0000_01_00.1.hdmi-stereo-extra1",
      "alsa_output.usb-Focusrite_Scarlett_2i2_USB_Y8KQ9DR1A7B2C3-00.analog-stereo",
      "alsa_output.usb-Burr-Brown_from_TI_USB_Audio_CODEC-00.analog-stereo-output",
      "bluez_output.00_1A_7D_DA_71_13.a2dp-sink",
      "alsa_output.usb-Behringer_UMC404HD_192k-00.pro-output-0",
  };
  fs::create_directories(data() / "tmp");
  for (const auto& main : sinks) {
    OndivoConfig c;
    c.audio_main = main;
    c.audio_cue = sinks[0] + ".monitor-de-pre-escucha";
    c.language = "es";
    // A successful save must print nothing, so stderr is captured around the write alone.
    testing::internal::CaptureStderr();
    const ov::Status st = ov::write_ondivo_config(c);
    // The capture is closed before any ASSERT: a failing one leaves the test at once, and
    // GoogleTest allows only one stderr capture at a time.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << main << ": " << st.error();
    EXPECT_EQ(err, "") << main;
    EXPECT_EQ(ov::read_ondivo_config(), c) << main;
    // The device pair has a reader of its own, which must agree with the full record.
    EXPECT_EQ(ov::read_device_config(), std::make_pair(c.audio_main, c.audio_cue)) << main;
  }
}

TEST_F(SettingsTest, FileIsPrivateEvenWhenItExistedWithWiderMode) {
  write_config("old\n");
  // Sets the wider mode explicitly, because the mode of a newly created file depends on the umask
  // of whoever runs the test.
  ASSERT_EQ(::chmod(config_path().c_str(), 0644), 0);
  ASSERT_TRUE(ov::write_ondivo_config(OndivoConfig{}));
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A missing folder is an error for the writer, not something to repair. It must both return the
// failure and print it on stderr after a fixed prefix, and must not leave a new folder behind.
TEST_F(SettingsTest, WriteIntoMissingFolderPrintsAndReturnsTheError) {
  ASSERT_FALSE(fs::exists(data() / "tmp"));
  testing::internal::CaptureStderr();
  const ov::Status st = ov::write_ondivo_config(OndivoConfig{});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(st);
  EXPECT_EQ(err.rfind("Error guardando ovtv.config: ", 0), 0u) << err;
  EXPECT_FALSE(fs::exists(data() / "tmp"));
}

TEST_F(SettingsTest, RefusesValuesThatWouldBreakTheLinesAndKeepsTheOldFile) {
  const std::string old = with_line(13, "tok");
  struct Case {
    std::string name;
    std::function<void(OndivoConfig&)> change;
  };
  const Case cases[] = {
      {"token with line feed", [](OndivoConfig& c) { c.client_token = "a\n7778"; }},
      {"name with carriage return", [](OndivoConfig& c) { c.medio_name = "Sur\r"; }},
      {"device with line feed", [](OndivoConfig& c) { c.audio_cue = "x\ny"; }},
      {"folder with line feed", [](OndivoConfig& c) { c.nacionales = {"/m/a\n/m/b"}; }},
      {"folder with quote", [](OndivoConfig& c) { c.intercultural = {"/m/\"x\""}; }},
      {"name not UTF-8", [](OndivoConfig& c) { c.pisador_dir = "/m/\xFF"; }},
  };
  for (const auto& c : cases) {
    write_config(old);
    OndivoConfig cfg;
    c.change(cfg);
    testing::internal::CaptureStderr();
    const ov::Status st = ov::write_ondivo_config(cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(st) << c.name;
    EXPECT_NE(err.find("Error guardando ovtv.config: "), std::string::npos) << c.name;
    // The refusal has to come before the file is touched: the earlier contents must still be there
    // byte for byte.
    EXPECT_EQ(read_file(config_path()), old) << c.name;
  }
}

// The main tick reads the file several times a second: only what 17 lines can need is read.
TEST_F(SettingsTest, ReadsOnlyWhatSeventeenLinesNeed) {
  std::string seventeen = with_line(3, "Radio Sur");
  seventeen.replace(seventeen.size() - 1, 1, "en\n");  // line 17
  // A huge tail after the 17 lines (here not even UTF-8) is never looked at.
  write_config(seventeen + std::string(8 << 20, '\xFF'));
  // Reading the tail would show: its bytes are not UTF-8, and a file refused for that gives the
  // defaults instead of this name and language.
  auto c = ov::read_ondivo_config();
  EXPECT_EQ(c.medio_name, "Radio Sur");
  EXPECT_EQ(c.language, "en");

  // A line that does not end within the first 64 KiB is a bad line; the lines before it still count.
  write_config("main\ncue\n" + std::string(70 * 1024, 'x') + "\n5\n");
  c = ov::read_ondivo_config();
  EXPECT_EQ(c.audio_main, "main");
  EXPECT_EQ(c.audio_cue, "cue");
  EXPECT_EQ(c.medio_name, "Ondivo");
  // The 5 on the fourth line is past the limit as well, so the crossfade stays at its default of
  // 3.
  EXPECT_EQ(c.crossfade, 3.0);
}

// Settings saved by another editor: read as meant, or refused with the file (and line) named and never written
// over until the caller says to replace them.
TEST_F(SettingsTest, AFileFromAnotherEditorIsReadAsMeantOrRefusedAndKept) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> refusal;  // what the error holds besides the path (whatever the language); none: read
  };
  // The byte-order mark must not become part of the first device name. The NUL case passes its
  // length, 6, because a string built from the bare literal would stop at the NUL and lose the
  // rest. Its expected text, " 13: ", is the number of the offending line inside the error.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + with_line(1, "sink-a"), std::nullopt},
      {"CRLF and no final line feed", "sink-a\r\n\r\nRadio\r\n3", std::nullopt},
      {"Latin-1", with_line(3, "Estaci\xf3n"), "UTF-8"},
      {"NUL byte", with_line(13, std::string("to\0ken", 6)), " 13: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.text);
    const auto read = ov::read_ondivo_config_checked();
    OndivoConfig written;
    written.medio_name = "Nueva";
    // A readable file, whatever its line ends, may be overwritten without asking for Replace.
    if (!c.refusal) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read->audio_main, "sink-a");
      ASSERT_TRUE(ov::write_ondivo_config(written).ok());
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().starts_with(config_path().string() + ": ")) << read.error();
    EXPECT_NE(read.error().find(*c.refusal), std::string::npos) << read.error();
    // The plain reader hides the refusal and gives the defaults; the checked reader above is the
    // one that tells a refused file from an empty one.
    EXPECT_EQ(ov::read_ondivo_config(), OndivoConfig{}) << "the air goes on with the defaults";
    const auto kept = ov::write_ondivo_config(written);
    ASSERT_FALSE(kept.ok());
    // The writer finds the same fault in the existing file and wraps the reader's own error, so
    // both name the same cause.
    EXPECT_EQ(kept.error(), ov::kept_config_message(read.error()));
    EXPECT_EQ(read_file(config_path()), c.text);
    // Replace is the explicit consent that lets the new settings take the place of the refused
    // file.
    ASSERT_TRUE(ov::write_ondivo_config(written, ov::RefusedConfig::Replace).ok());
    EXPECT_EQ(ov::read_ondivo_config().medio_name, "Nueva");
  }
}

// What is written is what reads back: blanks the reader trims are not stored.
TEST_F(SettingsTest, TextValuesAreStoredTrimmedAsTheyAreRead) {
  OndivoConfig cfg;
  cfg.client_token = " secret\t";
  // Starts with a no-break space, which is trimmed like an ordinary blank.
  cfg.medio_name = "\u00a0Radio Sur ";
  cfg.relay_id = " 12345678";
  cfg.audio_main = "  ";
  fs::create_directories(config_path().parent_path());
  ASSERT_TRUE(ov::write_ondivo_config(cfg));
  const std::string text = read_file(config_path());
  EXPECT_NE(text.find("\nsecret\n"), std::string::npos) << text;
  const auto back = ov::read_ondivo_config();
  EXPECT_EQ(back.client_token, "secret");
  EXPECT_EQ(back.medio_name, "Radio Sur");
  EXPECT_EQ(back.relay_id, "12345678");
  // A device name of blanks alone is stored as an empty line and so comes back as no device, not
  // as an empty name.
  EXPECT_EQ(back.audio_main, std::nullopt);
}

// An empty line means no device, and each of the two is judged alone: a missing main device does
// not hide the cue device.
TEST_F(SettingsTest, DeviceConfigFollowsTheFile) {
  write_config("main\n\n");
  EXPECT_EQ(ov::read_device_config(), std::make_pair(std::optional<std::string>("main"), std::optional<std::string>()));
  write_config("\ncue\n");
  EXPECT_EQ(ov::read_device_config(), std::make_pair(std::optional<std::string>(), std::optional<std::string>("cue")));
}

TEST(FolderList, ParsesQuotedAndUnquotedItems) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // Quotes decide how an item is treated. Unquoted text is trimmed and dropped when empty, so
  // "a;;b" gives two items, while quoted text keeps its blanks and may be empty. An unclosed quote
  // takes the rest of the text, and a closing quote ends its item even when no semicolon follows.
  const Case cases[] = {
      {"\"a\";\"b\"", {"a", "b"}},
      {"a;b", {"a", "b"}},
      {" a ; b ;", {"a", "b"}},
      {"\"a\" ;b", {"a", "b"}},
      {"\"\";b", {"", "b"}},
      {"\" x \";;;\"y\"", {" x ", "y"}},
      {"a;;b", {"a", "b"}},
      {"\"open", {"open"}},
      {"\"", {""}},
      {"\"a\"\"b\"", {"a", "b"}},
      {"", {}},
      {" ; ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::parse_quoted_semicolon_list(c.in), c.out) << c.in;
}

TEST(FolderList, FormatsQuotedItemsAndRoundTrips) {
  EXPECT_EQ(ov::fmt_path_list({}), "");
  EXPECT_EQ(ov::fmt_path_list({"/m/a", "/m/b"}), "\"/m/a\";\"/m/b\"");
  // The empty string is a real item here: it is written as a pair of quotes and has to come back,
  // unlike the empty list, which is written as nothing.
  const std::vector<std::string> items = {"/m/a b", " lead", "/m/x;y", ""};
  EXPECT_EQ(ov::parse_quoted_semicolon_list(ov::fmt_path_list(items)), items);
  // No escaping: a quote inside a name does not survive (the settings writer refuses such names).
  EXPECT_NE(ov::parse_quoted_semicolon_list(ov::fmt_path_list({"/m/a\"b"})), std::vector<std::string>{"/m/a\"b"});
}

TEST_F(SettingsTest, VolumeFiles) {
  struct Case {
    std::string content;  // "<missing>" for no file
    double raw;           // read_f64_from_file (the player state limits it to 0…100)
  };
  // A missing file or text that is not a whole number with a decimal point reads as 100, so "75,5"
  // does not become 75. Values out of range, such as 150 or -5, come back unchanged.
  const Case cases[] = {
      {"75\n", 75.0},  {"90", 90.0}, {" 2.5 ", 2.5},
      {"abc", 100.0},  {"", 100.0},  {"<missing>", 100},
      {"150", 150.0},  {"-5", -5.0}, {"inf", std::numeric_limits<double>::infinity()},
      {"75,5", 100.0},
  };
  const fs::path p = data() / "tmp" / "upvol";
  for (const auto& c : cases) {
    if (c.content == "<missing>") {
      fs::remove(p);
    } else {
      write_file(p, c.content);
    }
    EXPECT_EQ(ov::read_f64_from_file(p), c.raw) << c.content;
  }
  // NaN is checked apart from the table, since an equality test against it would fail.
  write_file(p, "nan");
  EXPECT_TRUE(std::isnan(ov::read_f64_from_file(p)));
  EXPECT_EQ(*ov::upvol_path(), p);
  EXPECT_EQ(*ov::downvol_path(), data() / "tmp" / "downvol");
}

TEST(SaturatingCount, NeverOverflows) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double in;
    uint32_t u32;
    int64_t i64;
  };
  // Fractions are cut toward zero, so 2.9 gives 2 and -0.4 gives 0. Out-of-range values stop at
  // the nearest limit: 4294967296 is one more than 32 bits hold and gives the 32-bit maximum, yet
  // fits unchanged in 64 bits. NaN counts as 0. In C++ a plain cast of such values would be
  // undefined behaviour.
  const Case cases[] = {
      {nan, 0, 0},
      {-1.0, 0, -1},
      {-0.4, 0, 0},
      {2.9, 2, 2},
      {4294967295.0, 4294967295u, 4294967295},
      {4294967296.0, std::numeric_limits<uint32_t>::max(), 4294967296},
      {1e30, std::numeric_limits<uint32_t>::max(), std::numeric_limits<int64_t>::max()},
      {inf, std::numeric_limits<uint32_t>::max(), std::numeric_limits<int64_t>::max()},
      {-inf, 0, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::saturating_count<uint32_t>(c.in), c.u32) << c.in;
    EXPECT_EQ(ov::saturating_count<int64_t>(c.in), c.i64) << c.in;
  }
}

}  // namespace
