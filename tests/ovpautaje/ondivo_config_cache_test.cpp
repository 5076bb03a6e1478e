// The settings cache the main tick reads through: every way the file changes reaches the next `get`, whether
// the cache trusts a stamp at once (settle 0) or waits for the file to settle.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ovpautaje/settings.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The members are public because the steps call them through a reference to this class, which
// protected access from the test's derived class would not allow.
class OndivoConfigCacheTest : public ovtest::TempHomeTest {
 public:
  fs::path file() const { return data() / "tmp" / "ovtv.config"; }
  // A settings file whose third line (the station name) is `name`.
  void write_name(const std::string& name) const { write_file(file(), "\n\n" + name + "\n3\n"); }
};

TEST_F(OndivoConfigCacheTest, EveryChangeOfTheFileIsSeenOnTheNextGet) {
  struct Step {
    const char* what;
    std::function<void(const OndivoConfigCacheTest&)> change;
    std::string expected_name;
  };
  // The steps run in order, each on the file the one before left behind. "Radio Uno", "Radio Dos"
  // and "Radio Tre" have the same length, so the file's size gives none of these changes away.
  const std::vector<Step> steps = {
      {"missing", [](const auto&) {}, "Ondivo"},
      {"created", [](const auto& t) { t.write_name("Radio Uno"); }, "Radio Uno"},
      {"unchanged", [](const auto&) {}, "Radio Uno"},
      {"rewritten in place with the same size at once", [](const auto& t) { t.write_name("Radio Dos"); }, "Radio Dos"},
      {"rewritten in place, its time set back to the old one",
       [](const auto& t) {
         std::error_code ec;
         // Read before the write and put back after it: size and modification time then both equal
         // the old ones, and the cache has to notice the change by something else.
         const auto before = fs::last_write_time(t.file(), ec);
         t.write_name("Radio Tre");
         fs::last_write_time(t.file(), before, ec);
       },
       "Radio Tre"},
      {"dated an hour back, unchanged",
       [](const auto& t) {
         std::error_code ec;
         // An hour is far beyond the 1 s settle time, so the file now looks long settled while its
         // content is the same.
         fs::last_write_time(t.file(), fs::file_time_type::clock::now() - 1h, ec);
       },
       "Radio Tre"},
      {"replaced by the settings writer",
       [](const auto&) {
         ov::OndivoConfig c;
         c.medio_name = "Radio Cuatro";
         // A failure here leaves only the lambda; the loop goes on and the name check fails too.
         ASSERT_TRUE(ov::write_ondivo_config(c));
       },
       "Radio Cuatro"},
      {"longer", [](const auto& t) { t.write_name("Radio Cinco y Seis"); }, "Radio Cinco y Seis"},
      {"removed", [](const auto& t) { fs::remove(t.file()); }, "Ondivo"},
      {"back again", [](const auto& t) { t.write_name("Radio Siete"); }, "Radio Siete"},
  };
  for (const auto settle : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(1s)}) {
    // The previous pass ends with "Radio Siete" on disk, while the first step expects no file.
    fs::remove(file());
    fs::create_directories(file().parent_path());
    ov::OndivoConfigCache cache(settle);
    for (const Step& step : steps) {
      step.change(*this);
      EXPECT_EQ(cache.get().medio_name, step.expected_name) << step.what << ", settle " << settle.count() << " ns";
      // A second get with no change in between must equal a fresh read in the whole settings
      // value, not just in the name.
      EXPECT_EQ(cache.get(), ov::read_ondivo_config()) << step.what;
    }
  }
}

}  // namespace
