#include "estudio/automation/tick_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/queue_lines.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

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
    std::optional<ov::TickFiles> got;
    if (ovtest::poll_until([&] { return (got = reader.take(false)) && wanted(*got); }, 20s, 10ms)) return got;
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
    // Handed over before the slow file answered: what that file says is not in this record. (The queue file is read
    // on a thread of its own, so with it slow the other files come with the command.)
    const bool queue = std::string(slow) == "playlist4";
    EXPECT_FALSE(queue ? commands->queue.has_value() : commands->levels_read)
        << "the command waited " << after << " s for the slow " << slow;
    EXPECT_FALSE(fs::exists(tmp() / "cmd_siguiente"));
    // The rest follows once the file answers, with the command not given twice.
    const auto rest =
        take_until(reader, [queue](const ov::TickFiles& f) { return queue ? f.queue.has_value() : f.levels_read; });
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->commands.empty());
    if (!queue) {
      EXPECT_TRUE(rest->events_waiting);
    }
    ovtest::slow_open({}, 0ms);
  }
}

// A change seen in the folder is read at once, and a command in it calls the air: the air takes it then, not at its
// next run (which made a command wait up to two runs, one to ask for the read and one to take it). A read with no
// command in it does not call.
TEST_F(TickFileReaderTest, ACommandReadCallsTheAirAtOnce) {
  std::atomic<int> calls{0};
  ov::TickFileReader reader(tmp(), [&calls] { ++calls; });
  reader.look();
  ASSERT_TRUE(ovtest::poll_until([&] { return calls.load() > 0; }, 20s)) << "the command's read never called the air";
  const auto got = take_until(reader, [](const ov::TickFiles& f) { return !f.commands.empty(); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->commands, std::vector<ov::RemoteCommand>{ov::RemoteCommand::Siguiente});
  // The rest of that read, when it did not come with the command.
  if (!got->levels_read) {
    ASSERT_TRUE(take_until(reader, [](const ov::TickFiles& f) { return f.levels_read; }));
  }

  const int before = calls.load();
  reader.look();
  EXPECT_TRUE(take_until(reader, [](const ov::TickFiles& f) { return f.levels_read; }));
  EXPECT_EQ(calls.load(), before) << "a read without a command called the air";
}

// An air that did not come for the commands before the rest of the read was ready still gets them, once, with it.
TEST_F(TickFileReaderTest, CommandsNotTakenYetTravelWithTheRestOfTheRead) {
  ov::TickFileReader reader(tmp());
  ovtest::slow_open({"eventoslist"}, 300ms);
  EXPECT_FALSE(reader.take(true));
  const auto held_before = ovtest::slow_opens_held();
  // The whole read done, its two records waiting for the air.
  ASSERT_TRUE(ovtest::poll_until([&] { return ovtest::slow_opens_held() != held_before; }, 20s, 10ms));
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

// Reads handed over faster than the air takes them (the air busy with a start, say): every request and command reaches
// it once, in the order read, each read in a record of its own. Joined into one record, a newer play-now replaced an
// older one whose file was already gone, and a break read last dropped the commands read before it.
TEST_F(TickFileReaderTest, EveryRequestReadBeforeTheAirTookTheLastReachesItOnceInOrder) {
  std::atomic<int> calls{0};
  ov::TickFileReader reader(tmp(), [&calls] { ++calls; });
  const auto read_one = [&](const char* file, const std::string& text) {
    if (file != nullptr) write_file(tmp() / file, text);
    const int before = calls.load();
    // Asked again until a read takes the file: a look while the last read's slow part runs waits for the air's next
    // call, as the air's tick would make it.
    ASSERT_TRUE(ovtest::poll_until(
        [&] {
          reader.look();
          return calls.load() > before;
        },
        20s))
        << (file ? file : "cmd_siguiente");
  };
  read_one(nullptr, "");  // the fixture's Next
  read_one("play_now", "/m/uno.wav\t00:03");
  read_one("botonera_now", "/m/jingle.wav");
  read_one("play_now", "/m/dos.wav\t00:04");
  read_one("cmd_play_tanda", "1");

  std::vector<std::string> taken;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (taken.size() < 5 && std::chrono::steady_clock::now() < end) {
    const auto got = reader.take(false);
    if (!got) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    // One request of this table in each record.
    int requests = 0;
    for (const auto cmd : got->commands) {
      EXPECT_EQ(cmd, ov::RemoteCommand::Siguiente);
      taken.push_back("next");
      ++requests;
    }
    if (got->play_now) {
      taken.push_back(*got->play_now);
      ++requests;
    }
    if (got->button_now) {
      taken.push_back(*got->button_now);
      ++requests;
    }
    if (got->play_break) {
      taken.push_back("break");
      ++requests;
    }
    EXPECT_LE(requests, 1) << "two requests in one record: the first that takes the air's run drops the other";
  }
  EXPECT_EQ(taken,
            (std::vector<std::string>{"next", "/m/uno.wav\t00:03", "/m/jingle.wav", "/m/dos.wav\t00:04", "break"}));
  // Nothing comes twice.
  EXPECT_FALSE(ovtest::poll_until(
      [&] {
        const auto f = reader.take(false);
        return f && f->holds_requests();
      },
      500ms))
      << "a request came again";
}

// A slow queue file that another program rewrites every 50 ms (a write and a rename, as editors and the scheduler
// do): each read must still be taken. Read as a look, a read and a second look, every read overlapped a write and
// was dropped for the next, so the air never saw another program's change while that program kept writing.
TEST_F(TickFileReaderTest, AQueueFileRewrittenWhileItIsReadIsStillTaken) {
  write_file(tmp() / "playlist4", "/m/a.wav\t00:04\n/m/b.wav\t00:04\n");
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing; ++i) {
      ASSERT_TRUE(ov::write_file_atomic(tmp() / "playlist4",
                                        "/m/a.wav\t00:04\n/m/b" + std::to_string(i % 2) + ".wav\t00:04\n"));
      std::this_thread::sleep_for(50ms);
    }
  });
  ovtest::slow_open({"playlist4"}, 300ms);
  int taken = 0;
  for (int i = 0; i < 4; ++i) {
    if (const auto read = ov::read_tick_queue(tmp(), {})) {
      ++taken;
      EXPECT_EQ(read->entries.size(), 2u);
    }
  }
  ovtest::slow_open({}, 0ms);
  writing = false;
  writer.join();
  EXPECT_EQ(taken, 4);
}

}  // namespace

namespace reload {

// The air takes a read of the queue file in even when the player took its starts' lines out of the file after the
// read began (on a disk slower than the starts that is every read): their removals are applied to it, whether they
// landed since or still wait for the disk, and a read that comes during a start is held until the start is through.
// Dropped instead, another program's change (here: the "e" it appended) never reached the air.
class QueueReloadTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    fs::create_directories(data() / "tmp");
    queue_file = ov::queue_file_path(home());
    write_file(queue_file, "/m/a.wav\t00:04\n/m/b.wav\t00:04\n/m/c.wav\t00:04\n");
    ov::AppState initial;
    initial.sequencer.queue = ov::load_playlist(queue_file);
    state = ov::make_shared_app_state(std::move(initial));
  }
  void TearDown() override {
    ovtest::slow_open({}, 0ms);
    ov::wait_for_file_jobs();
    TempHomeTest::TearDown();
  }

  // What the player's start does with its entry: its line leaves the file, the entry the queue.
  void start_takes(const std::string& path) {
    auto st = state->lock();
    ov::QueueFileEdit edit;
    edit.remove.push_back({path, 0});
    ov::post_queue_edit(*st, state, queue_file, std::move(edit), "start_next_track");
    st->sequencer.queue.erase(st->sequencer.queue.begin());
  }
  std::vector<std::string> queue() {
    std::vector<std::string> out;
    for (const auto& t : state->lock()->sequencer.queue) out.push_back(t.title);
    return out;
  }

  fs::path queue_file;
  ov::SharedAppState state;
  ov::AirTickMemory memory;
};

TEST_F(QueueReloadTest, AReadTheStartsOvertookIsTakenWithTheirEdits) {
  enum class Edit { Landed, Waiting, DuringAStart };
  for (const Edit how : {Edit::Landed, Edit::Waiting, Edit::DuringAStart}) {
    SCOPED_TRACE(static_cast<int>(how));
    memory.queue_file_time = {};
    state->lock()->sequencer.queue = ov::load_playlist(queue_file);
    // Another program appends "e"; the reader reads the file; then a start takes "a".
    write_file(queue_file, "/m/a.wav\t00:04\n/m/b.wav\t00:04\n/m/c.wav\t00:04\n/m/e.wav\t00:04\n");
    auto files = ov::read_tick_files(data() / "tmp", {}, memory.files);
    ASSERT_TRUE(files.queue);
    // A slow disk keeps the start's removal waiting while the air runs.
    if (how != Edit::Landed) ovtest::slow_open({"playlist4"}, 1000ms);
    start_takes("/m/a.wav");
    if (how == Edit::Landed) ov::wait_for_file_jobs();
    if (how == Edit::DuringAStart) state->lock()->decks.track_starting = true;
    ov::run_air_tick_with(home(), state, std::move(files), memory);
    if (how == Edit::DuringAStart) {
      EXPECT_EQ(queue(), (std::vector<std::string>{"b", "c"})) << "not taken under a start";
      state->lock()->decks.track_starting = false;
      ov::run_air_tick_with(home(), state, std::nullopt, memory);
    }
    EXPECT_EQ(queue(), (std::vector<std::string>{"b", "c", "e"}));
    ovtest::slow_open({}, 0ms);
    ov::wait_for_file_jobs();
    EXPECT_EQ(read_file(queue_file), "/m/b.wav\t00:04\n/m/c.wav\t00:04\n/m/e.wav\t00:04\n");
    write_file(queue_file, "/m/a.wav\t00:04\n/m/b.wav\t00:04\n/m/c.wav\t00:04\n");
  }
}

}  // namespace reload
