// The operator's queue edits are edits of the queue file's current text: a line another program (the finder,
// a remote client) appended while the player still held the queue as it was keeps its place, and a repeated
// entry (a jingle, a station ID) is told apart from its namesakes by which of them it is.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "common/file_jobs.hpp"
#include "common/shared_file.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "support/audio_fixtures.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class QueueEditsTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    fs::create_directories(data() / "tmp");
    file = ov::queue_file_path(home());
  }

  // The queue as the player read it from `text`.
  ov::SharedAppState load(const std::string& text) {
    write_file(file, text);
    ov::AppState initial;
    initial.sequencer.queue = ov::load_playlist(file);
    return ov::make_shared_app_state(std::move(initial));
  }

  // Another program's append, made the way the finder and the server make it.
  void append_elsewhere(const std::string& line) {
    ASSERT_TRUE(ov::edit_shared_file(file, [&](std::optional<std::string>& text) -> ov::Result<bool> {
      text = text.value_or(std::string()) + line;
      return true;
    }));
  }

  // Turns the main loop until `done` (an off-loop probe hands its result back there), then waits for the file.
  static void settle(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    ov::wait_for_file_jobs();
  }

  fs::path file;
};

// The row's reference of the entry at `index`, as the panel gives it to its commands.
ov::QueueEntryRef ref_at(const ov::SharedAppState& state, std::size_t index) {
  return ov::queue_entry_ref(state->lock()->sequencer.queue, index);
}

constexpr const char* kABC = "/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n/m/c.mp3\t01:00\n";
constexpr const char* kX = "/m/x.mp3\t00:30\n";

TEST_F(QueueEditsTest, ALineAppendedDuringAnOperatorEditIsKept) {
  fs::create_directories(home() / "media");
  const fs::path wav = home() / "media" / "w.wav";
  ASSERT_TRUE(ovtest::make_tone(wav, 440, 1.0));
  const fs::path list = write_file("l.ondivo", "/m/l.mp3\t00:10.000\n");
  const std::string w_line = wav.string() + "\t00:01\n";

  struct Case {
    const char* what;
    std::function<void(const fs::path&, const ov::SharedAppState&)> edit;
    std::size_t queue_after;  // entries in memory once the edit is made
    std::string file_after;
  };
  const Case cases[] = {
      {"up", [](auto& h, auto& s) { ov::on_queue_row_move(h, s, ref_at(s, 1), ov::RowStep::Up); }, 3,
       "/m/b.mp3\t01:00\n/m/a.mp3\t01:00\n/m/c.mp3\t01:00\n/m/x.mp3\t00:30\n"},
      {"down", [](auto& h, auto& s) { ov::on_queue_row_move(h, s, ref_at(s, 1), ov::RowStep::Down); }, 3,
       "/m/a.mp3\t01:00\n/m/c.mp3\t01:00\n/m/b.mp3\t01:00\n/m/x.mp3\t00:30\n"},
      {"remove", [](auto& h, auto& s) { ov::on_queue_row_remove(h, s, ref_at(s, 1)); }, 2,
       "/m/a.mp3\t01:00\n/m/c.mp3\t01:00\n/m/x.mp3\t00:30\n"},
      {"clear", [](auto& h, auto& s) { ov::queue_clear(h, s, "vaciada"); }, 0, "/m/x.mp3\t00:30\n"},
      {"insert", [](auto& h, auto& s) { ov::queue_insert(h, s, 1, ov::hora_track()); }, 4,
       "/m/a.mp3\t01:00\nHora\t00:00\n/m/b.mp3\t01:00\n/m/c.mp3\t01:00\n/m/x.mp3\t00:30\n"},
      {"insert at the end", [](auto& h, auto& s) { ov::queue_insert(h, s, 3, ov::hora_track()); }, 4,
       "/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n/m/c.mp3\t01:00\nHora\t00:00\n/m/x.mp3\t00:30\n"},
      {"drop",
       [&wav](auto& h, auto& s) {
         ov::QueuePlace place;
         place = ov::queue_place(s->lock()->sequencer.queue, 1);
         ov::insert_dropped_files(h, s, {wav.string(), "/m/missing.wav"}, place, std::nullopt);
       },
       4, "/m/a.mp3\t01:00\n" + w_line + "/m/b.mp3\t01:00\n/m/c.mp3\t01:00\n/m/x.mp3\t00:30\n"},
      {".ondivo load", [&list](auto&, auto& s) { ASSERT_TRUE(ov::apply_ondivo_file(s, list, true, 0)); }, 4,
       "/m/l.mp3\t00:10\n/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n/m/c.mp3\t01:00\n/m/x.mp3\t00:30\n"},
      {".ondivo replace", [&list](auto&, auto& s) { ASSERT_TRUE(ov::apply_ondivo_file(s, list, false, 0)); }, 1,
       "/m/l.mp3\t00:10\n/m/x.mp3\t00:30\n"},
      // The operator's deck start takes its entry out of the queue this way, whichever deck it goes to.
      {"operator deck start",
       [this](auto&, auto& s) {
         auto st = s->lock();
         ov::post_line_removal(*st, s, file, 1, "/m/b.mp3");
         st->sequencer.queue.erase(st->sequencer.queue.begin() + 1);
       },
       2, "/m/a.mp3\t01:00\n/m/c.mp3\t01:00\n/m/x.mp3\t00:30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto state = load(kABC);
    append_elsewhere(kX);  // the player has not reloaded: its queue is the three entries it read
    c.edit(home(), state);
    settle([&] { return state->lock()->sequencer.queue.size() == c.queue_after; });
    EXPECT_EQ(state->lock()->sequencer.queue.size(), c.queue_after);
    EXPECT_EQ(state->lock()->sequencer.queue_edits_in_flight, 0u);
    EXPECT_EQ(read_file(file), c.file_after);
  }
}

TEST_F(QueueEditsTest, RepeatedEntriesAreEditedByOccurrence) {
  const std::string jingles = "/j/id.wav\t00:05\n/m/a.mp3\t01:00\n/j/id.wav\t00:05\n/m/b.mp3\t01:00\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&, const ov::SharedAppState&)> edit;
    std::string file_after;
  };
  const Case cases[] = {
      {"remove the second", [](auto& h, auto& s) { ov::on_queue_row_remove(h, s, ref_at(s, 2)); },
       "/j/id.wav\t00:05\n/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n"},
      {"second up", [](auto& h, auto& s) { ov::on_queue_row_move(h, s, ref_at(s, 2), ov::RowStep::Up); },
       "/j/id.wav\t00:05\n/j/id.wav\t00:05\n/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n"},
      {"second down", [](auto& h, auto& s) { ov::on_queue_row_move(h, s, ref_at(s, 2), ov::RowStep::Down); },
       "/j/id.wav\t00:05\n/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n/j/id.wav\t00:05\n"},
      {"insert before the second", [](auto& h, auto& s) { ov::queue_insert(h, s, 2, ov::hora_track()); },
       "/j/id.wav\t00:05\n/m/a.mp3\t01:00\nHora\t00:00\n/j/id.wav\t00:05\n/m/b.mp3\t01:00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto state = load(jingles);
    c.edit(home(), state);
    ov::wait_for_file_jobs();
    EXPECT_EQ(read_file(file), c.file_after);
  }
}

TEST_F(QueueEditsTest, AnAnchorAnotherProgramTookOutFallsBackToItsIndex) {
  ov::QueueFileEdit edit;
  edit.place = {ov::QueueEntryRef{"/m/gone.mp3", 0}, false, 1};
  edit.lines = "/m/new.mp3\t00:10\n";
  std::optional<std::string> text = std::string("/m/a.mp3\t01:00\n/m/b.mp3\t01:00");
  ASSERT_TRUE(ov::apply_queue_edit(text, edit));
  EXPECT_EQ(*text, "/m/a.mp3\t01:00\n/m/new.mp3\t00:10\n/m/b.mp3\t01:00");
  // At the end of a file whose last line has no line feed, the new line starts a line of its own.
  edit.place = {ov::QueueEntryRef{"/m/b.mp3", 0}, true, 0};
  ASSERT_TRUE(ov::apply_queue_edit(text, edit));
  EXPECT_EQ(*text, "/m/a.mp3\t01:00\n/m/new.mp3\t00:10\n/m/b.mp3\t01:00\n/m/new.mp3\t00:10\n");
  // No file yet: the lines make it.
  std::optional<std::string> none;
  ASSERT_TRUE(ov::apply_queue_edit(none, edit));
  EXPECT_EQ(*none, "/m/new.mp3\t00:10\n");
}

// A started entry's removal that the disk refuses is kept and tried again until it lands, in order with the edits
// made after it; meanwhile the player's reading of the file applies it, so the entry never comes back, even when
// another program changes the file in between.
TEST_F(QueueEditsTest, ARefusedRemovalWaitsInOrderAndAReadNeverBringsItsEntryBack) {
  const auto state = load(kABC);
  ovtest::LogCapture logs;
  {
    ovtest::FileSizeLimit full(8);  // the rewritten queue no longer fits
    {
      auto st = state->lock();
      ov::post_line_removal(*st, state, file, 0, "/m/a.mp3");  // the track start's removal of "a"
      st->sequencer.queue.erase(st->sequencer.queue.begin());
      // An operator's insert made after it, placed before "c": it must land after the removal, not alone.
      ov::QueueFileEdit insert;
      insert.place = ov::queue_place(st->sequencer.queue, 1);
      insert.lines = "/m/y.mp3\t00:20\n";
      ov::post_queue_edit(*st, state, file, std::move(insert), "Cola");
    }
    ov::wait_for_file_jobs();
    EXPECT_EQ(read_file(file), kABC) << "the disk took nothing";
    EXPECT_EQ(ov::queue_edits_waiting(), 2u);
    EXPECT_EQ(state->lock()->sequencer.queue_edits_in_flight, 2u);
  }
  // Another program appends while the edits still wait (no retry has run: the loop has not turned).
  append_elsewhere(kX);
  const auto read = ov::read_queue_file(file);
  ASSERT_TRUE(read.has_value());
  std::vector<std::string> paths;
  for (const auto& t : read->entries) paths.push_back(t.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/m/b.mp3", "/m/y.mp3", "/m/c.mp3", "/m/x.mp3"}));

  // The disk has room again: the next retry lands both, in order.
  settle([&] { return ov::queue_edits_waiting() == 0 && state->lock()->sequencer.queue_edits_in_flight == 0; });
  EXPECT_EQ(read_file(file), "/m/b.mp3\t01:00\n/m/y.mp3\t00:20\n/m/c.mp3\t01:00\n/m/x.mp3\t00:30\n");
  EXPECT_EQ(state->lock()->sequencer.queue_edits_in_flight, 0u);
  EXPECT_EQ(logs.at(spdlog::level::warn, "los cambios de la cola esperan").size(), 1u)
      << "one warning when they start waiting";
  EXPECT_EQ(logs.at(spdlog::level::warn, "los cambios que esperaban ya están").size(), 1u) << "one when they land";
}

// The queue file read again: an entry whose line stayed keeps its identity (the window's rows name entries by it),
// wherever other programs' edits moved it; a new line gets a new one; an entry found again by its own identity is
// that one even with its path standing several times before it.
TEST(QueueEntryIdentity, UnchangedLinesKeepTheirsWhenTheFileIsReadAgain) {
  const auto entry = [](const char* path) { return ov::Track{path, path, 0}; };
  std::vector<ov::Track> before = {entry("a"), entry("Hora"), entry("Hora"), entry("b")};
  ov::give_queue_ids(before);
  std::set<std::uint64_t> given;
  for (const auto& t : before) given.insert(t.id);
  ASSERT_EQ(given.size(), 4u) << "each entry its own";
  // Copies of one path apart, as the grid's "Hora" lines stand between songs.
  std::vector<ov::Track> spread = {entry("Hora"), entry("s1"), entry("Hora"), entry("s2"), entry("Hora"), entry("s3")};
  ov::give_queue_ids(spread);
  for (const auto& t : spread) given.insert(t.id);
  struct Case {
    const char* what;
    const std::vector<ov::Track>* before;
    std::vector<const char*> read;
    std::vector<int> was;  // the entry of `before` each one is, -1 for a new one
  };
  const Case cases[] = {
      {"unchanged", &before, {"a", "Hora", "Hora", "b"}, {0, 1, 2, 3}},
      {"head taken off, a line appended", &before, {"Hora", "Hora", "b", "c"}, {1, 2, 3, -1}},
      {"a line inserted before the others", &before, {"x", "a", "Hora", "Hora", "b"}, {-1, 0, 1, 2, 3}},
      // Side by side, which copy went is not known: neither keeps an identity, so no command acts on the wrong one.
      {"one of two copies side by side removed", &before, {"a", "Hora", "b"}, {0, -1, 3}},
      {"a line moved past the others", &before, {"b", "a", "Hora", "Hora"}, {3, 0, 1, 2}},
      {"the middle copy removed", &spread, {"Hora", "s1", "s2", "Hora", "s3"}, {0, 1, 3, 4, 5}},
      {"the first copy removed", &spread, {"s1", "Hora", "s2", "Hora", "s3"}, {1, 2, 3, 4, 5}},
      {"the last copy removed, a copy appended",
       &spread,
       {"Hora", "s1", "Hora", "s2", "s3", "Hora"},
       {0, 1, 2, 3, 5, -1}},
  };
  for (const Case& c : cases) {
    std::vector<ov::Track> read;
    for (const char* p : c.read) read.push_back(entry(p));
    ov::keep_queue_ids(*c.before, read);
    ov::give_queue_ids(read);
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (c.was[i] >= 0) {
        EXPECT_EQ(read[i].id, (*c.before)[static_cast<std::size_t>(c.was[i])].id) << c.what << ", entry " << i;
      } else {
        EXPECT_TRUE(read[i].id != 0 && given.count(read[i].id) == 0) << c.what << ", entry " << i << " is new";
      }
    }
  }
  // The third copy of a path, found by its identity after the copy at the head left.
  const std::vector<ov::Track> queue = {before[2], before[3]};
  EXPECT_EQ(ov::queue_entry_index(queue, ov::QueueEntryRef{"Hora", 1, before[2].id}), 0u);
  EXPECT_EQ(ov::queue_entry_index(queue, ov::QueueEntryRef{"Hora", 0, before[1].id}), std::nullopt)
      << "that copy is gone";
  EXPECT_EQ(ov::queue_entry_index(queue, ov::QueueEntryRef{"Hora", 0, 0}), 0u) << "without an identity: by path";
}

}  // namespace
