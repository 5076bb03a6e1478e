#include "estudio/ui/tick_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/slow_open.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The rest of a read waits on a slow file; the commands taken before it must not.
class TickFileReaderTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    write_file(tmp() / "eventoslist", "/m/event.wav\n");
    write_file(tmp() / "playlist4", "/m/a.wav\t00:04\n");
    write_file(tmp() / "cmd_siguiente", "1");
  }
  void TearDown() override {
    ovtest::slow_open({}, 0ms);
    TempHomeTest::TearDown();
  }
  fs::path tmp() const { return data() / "tmp"; }

  // Takes records as the air's tick does, until one holds what `wanted` asks (at most 20 s).
  static std::optional<ov::TickFiles> take_until(ov::TickFileReader& reader,
                                                 const std::function<bool(const ov::TickFiles&)>& wanted) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (auto got = reader.take(false); got && wanted(*got)) return got;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

TEST_F(TickFileReaderTest, ACommandReachesTheAirWhileASlowFileHoldsTheRestOfTheRead) {
  for (const char* slow : {"upvol", "ovtv.config", "eventoslist", "playlist4"}) {
    SCOPED_TRACE(slow);
    write_file(tmp() / "cmd_siguiente", "1");
    ov::TickFileReader reader(tmp());
    ovtest::slow_open({slow}, 1500ms);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.take(true)) << "nothing was read yet";
    const auto commands = take_until(reader, [](const ov::TickFiles& f) { return !f.commands.empty(); });
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(commands);
    EXPECT_EQ(commands->commands, std::vector<ov::RemoteCommand>{ov::RemoteCommand::Siguiente});
    // Handed over before the slow file answered, on its own: none of what comes after it is in this record.
    EXPECT_FALSE(commands->levels_read) << "the command waited " << after << " s for the slow " << slow;
    EXPECT_FALSE(fs::exists(tmp() / "cmd_siguiente"));
    // The rest follows once the file answers, with the command not given twice.
    const auto rest = take_until(reader, [](const ov::TickFiles& f) { return f.levels_read; });
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->commands.empty());
    EXPECT_TRUE(rest->events_waiting);
    ovtest::slow_open({}, 0ms);
  }
}

// An air that did not come for the commands before the rest of the read was ready still gets them, once, with it.
TEST_F(TickFileReaderTest, CommandsNotTakenYetTravelWithTheRestOfTheRead) {
  ov::TickFileReader reader(tmp());
  ovtest::slow_open({"eventoslist"}, 300ms);
  EXPECT_FALSE(reader.take(true));
  const auto held_before = ovtest::slow_opens_held();
  // The whole read done, its two records waiting for the air.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (ovtest::slow_opens_held() == held_before && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(3s);
  const auto got = reader.take(false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->commands, std::vector<ov::RemoteCommand>{ov::RemoteCommand::Siguiente});
  EXPECT_TRUE(got->levels_read);
  EXPECT_TRUE(got->events_waiting);
  ASSERT_TRUE(got->queue);
  EXPECT_EQ(got->queue->entries.size(), 1u);
  EXPECT_FALSE(reader.take(false)) << "the command came once";
}

}  // namespace
