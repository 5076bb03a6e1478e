// Presets: the six built-ins, the user folder's listing, file names from preset names, and saving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "estudio/processor/presets/presets.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const std::vector<ov::Preset>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.name);
  return out;
}

// Dropping the first six entries relies on all_presets() putting the built-ins first and returning
// at least those six; with fewer, begin() + 6 would lie past the end.
std::vector<std::string> user_names() {
  auto list = ov::presets::all_presets();
  auto all = names(list);
  return {all.begin() + 6, all.end()};
}

// Points XDG_CONFIG_HOME at cfg inside the temporary home, so presets are listed and saved there.
// The folder itself is not created, which lets a test start from the state before the first save.
class PresetsTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // The old value is kept before it is overwritten; an empty optional means the variable was not
    // set, so TearDown can remove it instead of setting it to an empty text.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = x;
    ::setenv("XDG_CONFIG_HOME", (home() / "cfg").c_str(), 1);
  }
  void TearDown() override {
    if (old_xdg_) {
      ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    TempHomeTest::TearDown();
  }
  fs::path dir() const { return home() / "cfg" / "ondivo" / "presets"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // With the error code a missing folder gives an empty listing instead of an exception. The
    // sort is needed because directory order is unspecified.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Everything but the name and band 1's threshold stays at its default, so a test can tell by the
  // threshold which of several saves it reads back.
  static ov::Preset named(const std::string& name, float thr = -18) {
    ov::Preset p;
    p.name = name;
    p.bands[0].threshold_db = thr;
    return p;
  }
  std::optional<std::string> old_xdg_;
};

TEST_F(PresetsTest, WithoutAFolderTheSixBuiltInsAreListed) {
  ASSERT_EQ(ov::presets::presets_dir(), dir());
  const auto list = ov::presets::all_presets();
  EXPECT_EQ(names(list), (std::vector<std::string>{"ROCK", "BLUE", "CLASIC", "VOICE", "HARD BASS", "STRONG"}));
  EXPECT_FALSE(fs::exists(dir())) << "listing creates nothing";

  const ov::Preset& hard = list[4];
  EXPECT_EQ(hard.num_bands, 6u);
  EXPECT_EQ(hard.crossover_freqs, (std::array<float, 5>{80, 320, 1200, 4800, 12000}));
  EXPECT_EQ(hard.output_gain_db, -2.0f);
  const ov::BandConfig& b1 = hard.bands[0];
  EXPECT_EQ(
      std::vector<float>({b1.threshold_db, b1.ratio, b1.attack_ms, b1.release_ms, b1.makeup_db, b1.clip_level_db}),
      std::vector<float>({-16, 8, 3, 80, 12, -0.3f}));
  EXPECT_EQ(list[1].bands[0].ratio, 2.5f);
  EXPECT_EQ(list[2].limiter_threshold, -1.0f);
  for (const auto& p : list) {
    SCOPED_TRACE(p.name);
    // Five bands need four splits, so the fifth one must be stored as 0.
    if (p.num_bands == 5) {
      EXPECT_EQ(p.crossover_freqs[4], 0.0f);
    }
    for (const auto& b : p.bands) {
      EXPECT_TRUE(b.enabled && b.clip_enable && !b.exp_enable);
      EXPECT_EQ(b.exp_threshold, -60.0f);
    }
  }
}

TEST_F(PresetsTest, ListingTakesOnlyReadableJsonPresetsAndSortsThemByBytes) {
  const std::string valid = ov::preset_text(named("ok"));
  auto with_name = [](ov::Preset p, const std::string& n) {
    p.name = n;
    return ov::preset_text(p);
  };
  struct Case {
    const char* file;
    std::string content;
  };
  std::string five_bands = valid;
  {
    // Drop the last band object.
    const auto last = five_bands.rfind(",\n    {");
    // Cutting at the last band's leading comma and closing the array and the object again leaves
    // well-formed JSON with five bands, so only the band count is off.
    five_bands = five_bands.substr(0, last) + "\n  ]\n}";
  }
  std::string no_name = valid;
  // The key is misspelt and its value left in place: the text still parses, but has no "name".
  no_name.replace(no_name.find("\"name\""), 6, "\"nome\"");
  // Each entry is meant to fail for one reason. For example, big.json is a valid preset followed
  // by 2 MiB of blanks, so its size is what rules it out, and x.JSON differs only in the case of
  // its extension.
  const std::vector<Case> skipped = {
      {"x.JSON", with_name(named(""), "upper")},
      {"notes.txt", with_name(named(""), "txt")},
      {".json", with_name(named(""), "dot")},
      {"big.json", with_name(named(""), "big") + std::string(2 * 1024 * 1024, ' ')},
      {"five.json", five_bands},
      {"noname.json", no_name},
      {"broken.json", valid.substr(0, valid.size() / 2)},
  };
  for (const auto& c : skipped) write_file(dir() / c.file, c.content);
  // A plain open of a FIFO for reading waits until a writer appears, so a listing that opened it
  // that way would hang here rather than fail.
  ASSERT_EQ(::mkfifo((dir() / "p.json").c_str(), 0644), 0);
  // Only the last extension counts, so this file is taken. Its listed name comes from the JSON and
  // not from the file name.
  write_file(dir() / "a.b.json", with_name(named(""), "taken"));
  for (const char* n : {"b", "B", "a", "ab"})
    write_file(dir() / (std::string("n_") + n + ".json"), with_name(named(""), n));

  // Upper case sorts before lower case in bytes, and "a" before the longer "ab". "taken" comes
  // last although a.b.json is the first file name, so the order is that of the preset names.
  EXPECT_EQ(user_names(), (std::vector<std::string>{"B", "a", "ab", "b", "taken"}));
}

TEST_F(PresetsTest, FileNamesKeepLettersAndDigitsOnly) {
  // One underscore stands for each replaced character, not for each byte: U+2215 takes three bytes
  // in UTF-8 and gives one "_". The invalid byte 0xff gives one too, and the hyphen in "Ünï-9" is
  // kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HARD BASS", "HARD_BASS"},
      {"Mi voz/2", "Mi_voz_2"},
      {"Música", "Música"},
      {"../x", "___x"},
      {"a\u2215b", "a_b"},
      {"a\uFF0Fb", "a_b"},
      {"x\u202Ey", "x_y"},
      {"Ünï-9", "Ünï-9"},
      {std::string("a\xff"
                   "b"),
       "a_b"},
      {"tab\tnl\n", "tab_nl_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ov::sanitize_preset_name(in), out) << in;
}

TEST_F(PresetsTest, SavedPresetListsBackBitExact) {
  ov::Preset p = named("Voz fina");
  p.num_bands = 4;
  // nextafter gives the float right beside 6000, so a save that wrote too few digits would read
  // back as a neighbour and fail the exact comparison below.
  p.crossover_freqs = {93.7f, 0.1f, 1e-7f, std::nextafter(6000.0f, 7000.0f), 0};
  p.input_gain_db = -0.333333f;
  p.limiter_threshold = std::nextafter(-0.3f, 0.0f);
  p.bands[5].exp_enable = true;
  p.bands[3].clip_enable = false;
  p.bands[2].ratio = 1.0f / 3.0f;
  ASSERT_TRUE(p.save().ok());
  EXPECT_EQ(files(), std::vector<std::string>{"Voz_fina.json"});
  const auto text = read_file(dir() / "Voz_fina.json");
  EXPECT_TRUE(text.starts_with("{\n  \"name\": \"Voz fina\",\n  \"num_bands\": 4,\n"));
  EXPECT_NE(text.back(), '\n');
  const auto list = ov::presets::all_presets();
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[6], p);
}

TEST_F(PresetsTest, NamesSharingAFileNameKeepBothAndTheSameNameReplaces) {
  ASSERT_TRUE(named("Mi voz", -10).save().ok());
  ASSERT_TRUE(named("Mi.voz", -20).save().ok());
  // Both names become Mi_voz, so the second one saved takes the suffix -2. It is first in this
  // list because "-" sorts before ".".
  EXPECT_EQ(files(), (std::vector<std::string>{"Mi_voz-2.json", "Mi_voz.json"}));
  EXPECT_EQ(user_names(), (std::vector<std::string>{"Mi voz", "Mi.voz"}));

  // Saved again in the opposite order, each name must find the file that already holds it. Going
  // by the first free or matching file name would swap the two or add a third file.
  ASSERT_TRUE(named("Mi.voz", -30).save().ok());
  ASSERT_TRUE(named("Mi voz", -40).save().ok());
  EXPECT_EQ(files(), (std::vector<std::string>{"Mi_voz-2.json", "Mi_voz.json"}));
  const auto list = ov::presets::all_presets();
  ASSERT_EQ(list.size(), 8u);
  // The space in "Mi voz" sorts before the dot in "Mi.voz", so index 6 holds the -40 save and
  // index 7 the -30 one.
  EXPECT_EQ(list[6].bands[0].threshold_db, -40.0f);
  EXPECT_EQ(list[7].bands[0].threshold_db, -30.0f);
}

TEST_F(PresetsTest, RefusedSavesWriteNothing) {
  EXPECT_FALSE(named("").save().ok());
  EXPECT_FALSE(fs::exists(dir() / ".json"));

  // 300 bytes is more than the 255 that common Linux file systems allow for one file name.
  const auto too_long = named(std::string(300, 'x')).save();
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().find("too long"), std::string::npos) << too_long.error();
  EXPECT_TRUE(files().empty());

  ASSERT_TRUE(named("keep", -1).save().ok());
  const std::string before = read_file(dir() / "keep.json");
  if (::geteuid() != 0) {
    // Without write permission on the folder no entry can be created, renamed or removed in it,
    // while keep.json can still be read for the comparison at the end.
    fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto denied = named("keep", -2).save();
    // The permissions come back before the assertions: a failing ASSERT leaves the test at once,
    // and the locked folder would then get in the way of the clean-up.
    fs::permissions(dir(), fs::perms::owner_all);
    ASSERT_FALSE(denied.ok());
    // The missing first letter lets the check accept "Permission" and "permission".
    EXPECT_NE(denied.error().find("ermission"), std::string::npos) << denied.error();
  } else {
    // Root ignores permissions: a file where the folder should be refuses the save the same way.
    fs::remove_all(home() / "cfg");
    write_file(home() / "cfg" / "ondivo", "not a folder");
    const auto refused = named("keep", -2).save();
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().empty());
    EXPECT_EQ(read_file(home() / "cfg" / "ondivo"), "not a folder");
    // keep.json went away with the cfg folder, so the checks below cannot be made on this branch.
    return;
  }
  EXPECT_EQ(read_file(dir() / "keep.json"), before);
  EXPECT_EQ(files(), std::vector<std::string>{"keep.json"});
}

}  // namespace
