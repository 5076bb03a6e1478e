// The configuration dialog's logic without a display: the device list from pactl, positions and
// stored devices, the relay identifier, the backup name, the volume files and saving the form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "estudio/ui/config_form.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ov::ConfigForm;
using ov::SaveOutcome;
using ovtest::LogCapture;

// Checks the plain functions behind the configuration dialog, with no window involved: text from
// pactl is turned into a device list, list positions into stored device names, and the form into
// files and back. The save tests run in a temporary home, where the form goes through
// save_config_form and the results are read back from the settings file and the two volume files.
// The settings file holds one value per line by position, so several tests depend on exact line
// counts. The last group puts a shell script named pactl on PATH to drive the real process call.
// PATH and the i18n state belong to the whole process, so the fixtures restore or reset them after
// each test.
TEST(PactlSinks, SecondFieldOfEveryLineWithTwoFields) {
  struct Case {
    const char* name;
    std::string out;
    std::vector<std::string> want;
  };
  // Fields are split at runs of blanks as well as at tabs: "3  \t sink-a  x" yields sink-a. A line
  // with one field has no name to offer and is skipped.
  const Case cases[] = {
      {"two sinks",
       "0\tov_main\tmodule-null-sink.c\ts16le 2ch 44100Hz\tSUSPENDED\n1\tov_cue\tm\tx\tIDLE\n",
       {"(auto)", "ov_main", "ov_cue"}},
      {"single field and blank lines add nothing", "lonely\n\n   \n2 alsa_output.pci\n", {"(auto)", "alsa_output.pci"}},
      {"CRLF, no final newline, runs of blanks", "3  \t sink-a  x\r\n4 sink-b", {"(auto)", "sink-a", "sink-b"}},
      {"order kept, duplicates kept", "1 b\n2 a\n3 b\n", {"(auto)", "b", "a", "b"}},
      {"invalid UTF-8 replaced", "1 s\xff\n", {"(auto)", "s\xEF\xBF\xBD"}},
      {"nothing", "", {"(auto)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::parse_pactl_sinks(c.out), c.want) << c.name;
}

TEST(PactlSinks, PositionsAndStoredDevices) {
  // The empty last entry makes position 3 a listed item with no device name; it must read back as
  // automatic, just like position 0 and positions past the end.
  const std::vector<std::string> sinks = {"(auto)", "ov_main", "ov_cue", ""};
  EXPECT_EQ(ov::sink_position(sinks, std::nullopt), 0u);
  EXPECT_EQ(ov::sink_position(sinks, "ov_cue"), 2u);
  EXPECT_EQ(ov::sink_position(sinks, "gone"), 0u);  // not listed now: shown as automatic
  EXPECT_EQ(ov::sink_at(sinks, 1), "ov_main");
  for (unsigned automatic : {0u, 3u, 4u, 4294967295u}) EXPECT_EQ(ov::sink_at(sinks, automatic), std::nullopt);
}

TEST(PactlSinks, DefaultSinkAndWhetherTheCueIsTheMainOutput) {
  EXPECT_EQ(ov::parse_pactl_default_sink("Server Name: pulseaudio\r\nDefault Sink: alsa_output.pci-0000_00_1f.3"
                                         ".analog-stereo\r\nDefault Source: x\n"),
            "alsa_output.pci-0000_00_1f.3.analog-stereo");
  EXPECT_EQ(ov::parse_pactl_default_sink("Default Source: x\n"), std::nullopt);
  // "n/a" after the label means there is no default, not a device of that name.
  EXPECT_EQ(ov::parse_pactl_default_sink("Default Sink: n/a\n"), std::nullopt);

  using O = std::optional<std::string>;
  struct Case {
    O main, cue, default_sink;
    bool same;
  };
  // An automatic output is resolved to the default sink before comparing. With main "a", an
  // automatic cue and default "a", both end up at "a"; with the default unknown, that cue cannot
  // be resolved and the answer is false.
  const Case cases[] = {
      {{}, {}, {}, true},         // both automatic: one device, whichever it is
      {{}, {}, "a", true},        //
      {"a", {}, "a", true},       // the automatic cue is the default, which is the main
      {{}, "a", "a", true},       //
      {"a", "a", {}, true},       // both named alike
      {"a", "b", "a", false},     //
      {{}, "b", "a", false},      //
      {"a", {}, {}, false},       // unknown default: never said to be the same
      {"(auto)", "", "a", true},  // the list's automatic entry and an empty line are automatic too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::cue_shares_main_output(c.main, c.cue, c.default_sink), c.same)
        << c.main.value_or("-") << " / " << c.cue.value_or("-") << " / " << c.default_sink.value_or("-");
  }
}

TEST(RelayId, EightDigitsWithLeadingZeros) {
  EXPECT_EQ(ov::format_relay_id(0), "00000000");
  EXPECT_EQ(ov::format_relay_id(1234), "00001234");
  EXPECT_EQ(ov::format_relay_id(99'999'999), "99999999");
  // Values over eight digits keep their last eight: 100,000,007 modulo 100,000,000 is 7, padded to
  // 00000007.
  EXPECT_EQ(ov::format_relay_id(100'000'007), "00000007");
  // A set drops repeats, so it reaches 50 entries after the loop only if the draws all differed.
  // By pure chance a repeat turns up about once in 80,000 runs (1,225 pairs over 10^8 values).
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = ov::random_relay_id();
    ASSERT_EQ(id.size(), 8u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    seen.insert(id);
  }
  // Fifty draws from 10^8 values: a repeat means the source is not random.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(BackupName, ExtensionBecomesLowerCaseZip) {
  struct Case {
    const char* chosen;
    const char* want;
  };
  // Just the last extension of the file name is replaced, so copia.2025.tar keeps its ".2025". A
  // dot in a folder name, as in /b.d/x, is no extension.
  for (const Case c :
       {Case{"/b/x", "/b/x.zip"}, Case{"/b/x.zip", "/b/x.zip"}, Case{"/b/x.ZIP", "/b/x.zip"},
        Case{"/b/x.tar", "/b/x.zip"}, Case{"/b/copia.2025.tar", "/b/copia.2025.zip"}, Case{"/b.d/x", "/b.d/x.zip"}}) {
    EXPECT_EQ(ov::backup_archive_path(c.chosen), fs::path(c.want)) << c.chosen;
  }
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so tm_mon 2 is March and comes out as "03".
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  EXPECT_EQ(ov::default_backup_name(t), "ondivo-backup-20250307-0905.zip");
}

TEST(VolumeFiles, ReadClampedWrittenWhole) {
  EXPECT_EQ(ov::clamp_percent(120), 100);
  EXPECT_EQ(ov::clamp_percent(-5), 0);
  // NaN has no order, so it needs its own rule: reading gives full volume, while volume_text below
  // writes "0".
  EXPECT_EQ(ov::clamp_percent(NAN), 100);
  EXPECT_EQ(ov::clamp_percent(42.5), 42.5);
  EXPECT_EQ(ov::volume_text(85.9), "85");
  EXPECT_EQ(ov::volume_text(-3), "0");
  EXPECT_EQ(ov::volume_text(100), "100");
  EXPECT_EQ(ov::volume_text(NAN), "0");
  // volume_text cuts off the fraction and stops at 0 below, but it does not cap at 100: a huge
  // value ends at the largest 32-bit unsigned number.
  EXPECT_EQ(ov::volume_text(1e12), "4294967295");
}

TEST(FormTexts, FoldersAndLanguages) {
  EXPECT_EQ(ov::strip_line_breaks("Radio\r\n Sur\n"), "Radio Sur");

  std::vector<std::string> list = {"/m/a"};
  EXPECT_FALSE(ov::add_folder(list, "/m/a"));
  EXPECT_TRUE(ov::add_folder(list, "/m/a/"));  // spelled differently: another entry
  EXPECT_EQ(list, (std::vector<std::string>{"/m/a", "/m/a/"}));
  // A semicolon is fine inside a folder name because the stored list puts quotes around each
  // folder. A double quote would end the item early, and a line break would split the settings
  // line.
  EXPECT_TRUE(ov::folder_item_ok("/m/ñandú; x"));
  for (const char* bad : {"/m/\"a\"", "/m/a\nb", "/m/a\r"}) EXPECT_FALSE(ov::folder_item_ok(bad)) << bad;

  EXPECT_EQ(ov::language_id(std::nullopt), "auto");
  EXPECT_EQ(ov::language_id("pt"), "pt");
  // A code outside the offered languages is shown as automatic.
  EXPECT_EQ(ov::language_id("fr"), "auto");
  EXPECT_EQ(ov::language_from_id("auto"), std::nullopt);
  EXPECT_EQ(ov::language_from_id(""), std::nullopt);
  EXPECT_EQ(ov::language_from_id("en"), "en");
}

class SaveFormTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    // The temporary home has to be in place before the tmp folder is made inside it; TearDown
    // undoes things in the reverse order.
    TempHomeTest::SetUp();
    i18n::detail::reset_for_tests();
    i18n::init("es");
    fs::create_directories(data() / "tmp");
  }
  void TearDown() override {
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }
  fs::path config() const { return data() / "tmp" / "ovtv.config"; }
  std::string lines_of(const fs::path& p) const { return read_file(p); }
};

TEST_F(SaveFormTest, WritesSettingsAndVolumeFilesWithoutLineEnds) {
  ConfigForm form;
  form.config.audio_main = "ov_cue";
  form.config.medio_name = "Radio\nSur\r";
  form.config.crossfade = 2.5;
  form.config.nacionales = {"/m/a", "/m/b"};
  form.config.relay_id = "0012\n3456";
  form.upvol = 85.7;
  form.downvol = 20;
  const SaveOutcome out = ov::save_config_form(form);
  ASSERT_EQ(out.kind, SaveOutcome::Kind::kSaved) << out.error;
  EXPECT_FALSE(out.language_changed);
  EXPECT_EQ(read_file(config()),
            "ov_cue\n\nRadioSur\n2.5\n0\n\n1\n\n5\n\"/m/a\";\"/m/b\"\n\n7777\n\n0\n00123456\n3\n\n");
  EXPECT_EQ(read_file(data() / "tmp" / "upvol"), "85");
  EXPECT_EQ(read_file(data() / "tmp" / "downvol"), "20");
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the server token

  const ConfigForm back = ov::load_config_form();
  EXPECT_EQ(back.config.medio_name, "RadioSur");
  // The fraction was lost on saving: 85.7 was written as "85", so exactly 85 comes back.
  EXPECT_EQ(back.upvol, 85);
}

TEST_F(SaveFormTest, RefusalsLeaveEveryFileAsItWas) {
  const std::string old_config = "\n\nRadio Norte\n3\n";
  write_file(config(), old_config);
  write_file(data() / "tmp" / "upvol", "90");
  struct Case {
    const char* name;
    bool relay;
    std::string token;
    std::vector<std::string> excl;
    SaveOutcome::Kind want;
  };
  const Case cases[] = {
      {"relay without token", true, "", {}, SaveOutcome::Kind::kTokenMissing},
      {"relay with a blank token", true, "   ", {}, SaveOutcome::Kind::kTokenMissing},
      {"relay with a token that is only line breaks", true, "\r\n", {}, SaveOutcome::Kind::kTokenMissing},
      {"double quote in a folder", false, "", {"/m/\"x\""}, SaveOutcome::Kind::kWriteFailed},
  };
  // The cases share the files written above, so a write by one refused save would also show in the
  // cases after it.
  for (const auto& c : cases) {
    ConfigForm form;
    form.config.relay = c.relay;
    form.config.client_token = c.token;
    form.config.pisador_excl = c.excl;
    // Differs from the stored 90, so a volume file written before the refusal would be noticed.
    form.upvol = 10;
    const SaveOutcome out = ov::save_config_form(form);
    EXPECT_EQ(out.kind, c.want) << c.name;
    if (c.want == SaveOutcome::Kind::kWriteFailed) {
      EXPECT_FALSE(out.error.empty()) << c.name;
    }
    EXPECT_EQ(read_file(config()), old_config) << c.name;
    EXPECT_EQ(read_file(data() / "tmp" / "upvol"), "90") << c.name;
  }
  // An empty token is refused only while the relay is on.
  ConfigForm off;
  off.config.relay = false;
  off.config.client_token = "";
  EXPECT_EQ(ov::save_config_form(off).kind, SaveOutcome::Kind::kSaved);
}

TEST_F(SaveFormTest, UnwritableSettingsFileIsReportedNotSaved) {
  // With a regular file in the folder's place, the path below it cannot be created, whatever the
  // user's permissions; read-only bits would not stop root.
  fs::remove_all(data() / "tmp");
  write_file(data() / "tmp", "a file where the folder should be");
  const SaveOutcome out = ov::save_config_form(ConfigForm{});
  EXPECT_EQ(out.kind, SaveOutcome::Kind::kWriteFailed);
  EXPECT_FALSE(out.error.empty());
}

TEST_F(SaveFormTest, LanguageChangeIsToldApart) {
  struct Case {
    const char* stored;  // line 17 before saving
    std::optional<std::string> chosen;
    bool changed;
  };
  // Going from a stored "es" to automatic counts as a change even though the interface already
  // runs in Spanish. So does a stored "fr", although language_id shows it as automatic.
  for (const Case& c : {Case{"", std::nullopt, false}, Case{"", "en", true}, Case{"en", "en", false},
                        Case{"es", std::nullopt, true}, Case{"fr", std::nullopt, true}}) {
    write_file(config(), std::string(16, '\n') + c.stored + "\n");
    ConfigForm form;
    form.config.language = c.chosen;
    const SaveOutcome out = ov::save_config_form(form);
    ASSERT_EQ(out.kind, SaveOutcome::Kind::kSaved);
    EXPECT_EQ(out.language_changed, c.changed) << c.stored << " → " << c.chosen.value_or("auto");
    EXPECT_EQ(ov::read_ondivo_config().language, c.chosen);
  }
}

TEST_F(SaveFormTest, VolumesAreClampedWhenRead) {
  write_file(data() / "tmp" / "upvol", "120");
  write_file(data() / "tmp" / "downvol", "-4");
  const ConfigForm form = ov::load_config_form();
  EXPECT_EQ(form.upvol, 100);
  EXPECT_EQ(form.downvol, 0);
  // A missing volume file reads as full volume.
  fs::remove(data() / "tmp" / "upvol");
  EXPECT_EQ(ov::load_config_form().upvol, 100);
}

// A stand-in `pactl` first on PATH.
class FakePactlTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // getenv returns null when PATH is unset; old_path_ then stays empty.
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    bin_ = home() / "bin";
    fs::create_directories(bin_);
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  // PATH is put back before the base class ends the temporary home, so later tests do not search a
  // folder of this one.
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    TempHomeTest::TearDown();
  }
  void fake_pactl(const std::string& body) {
    write_file(bin_ / "pactl", "#!/bin/sh\n" + body + "\n");
    // A newly written file is not executable, and the script must be for the PATH lookup to run
    // it.
    fs::permissions(bin_ / "pactl", fs::perms::owner_all);
  }
  fs::path bin_;
  std::string old_path_;
};

TEST_F(FakePactlTest, ListsTheSinksItPrints) {
  // The script checks its arguments: with anything but "list short sinks" it prints nothing, and
  // the list would hold just "(auto)".
  fake_pactl(
      "[ \"$*\" = \"list short sinks\" ] || exit 1\n"
      "printf '0\\tuno\\tm\\n1\\tdos\\tm\\n'\n"
      "exit 3");  // the exit status is not looked at
  EXPECT_EQ(ov::read_sink_list(5s), (std::vector<std::string>{"(auto)", "uno", "dos"}));
}

TEST_F(FakePactlTest, MissingOrHangingPactlGivesAutoWithAWarning) {
  struct Case {
    const char* name;
    const char* script;  // null: no pactl at all
    const char* warn;
  };
  // What the hanging one's child would do once its wait is over never happens: the read gave up at its limit and
  // waited neither for that child nor for its end, as the warning says.
  const fs::path siguio = bin_ / "siguio";
  // The script first prints a valid sink line, so the test also shows that output received before
  // the limit is dropped: "tarde" must not appear in the list. sleep is called by its full path
  // because PATH has no system folders here.
  const std::string hanging = "echo '0 tarde m'\n(/bin/sleep 5; : > '" + siguio.string() + "')";
  for (const Case c : {Case{"missing", nullptr, "no se pudo ejecutar pactl"},
                       Case{"hanging", hanging.c_str(), "pactl no respondió en 300 ms"}}) {
    // PATH holds only our folder: no real pactl can answer instead.
    ::setenv("PATH", bin_.c_str(), 1);
    // Removing a file that is not there is no error, so the first case passes through here too.
    fs::remove(bin_ / "pactl");
    if (c.script != nullptr) fake_pactl(c.script);
    // A new capture for each case keeps the count of one warning from including the previous
    // case's log.
    LogCapture logs;
    EXPECT_EQ(ov::read_sink_list(300ms), std::vector<std::string>{"(auto)"}) << c.name;
    EXPECT_EQ(logs.at(spdlog::level::warn, c.warn).size(), 1u) << c.name;
    // Checked about 300 ms after the start, long before the five-second sleep is over; the file
    // could exist by now only if the read had waited for the child.
    EXPECT_FALSE(fs::exists(siguio)) << c.name << ": the read waited for pactl to end";
  }
}

}  // namespace
