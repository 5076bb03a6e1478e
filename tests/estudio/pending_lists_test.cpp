#include "estudio/automation/pending_lists.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <set>

#include "common/civil_clock.hpp"
#include "common/file_jobs.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ovtest::LogCapture;

// 2025-03-12 is a Wednesday, 2025-03-11 a Tuesday.
const ov::CivilTime kWednesday = ov::make_civil(2025, 3, 12, 10, 0);
const ov::CivilTime kTuesday = ov::make_civil(2025, 3, 11, 10, 0);

struct Expected {
  std::string path;
  std::optional<std::string> url;
  double duration = 0;
};

TEST(PendingLine, EveryForm) {
  struct Case {
    std::string line;
    std::optional<Expected> item;  // nothing: the line yields no item
    ov::CivilTime today = kWednesday;
  };
  const Case cases[] = {
      // Blank, comments, line ends.
      {"   \t ", std::nullopt},
      {"  # /m/a.mp3", std::nullopt},
      {"/m/a.mp3\r\r", Expected{"/m/a.mp3", std::nullopt, 0}},
      // End-position form.
      {"mplayer -endpos 30 http://r.example/s", Expected{"", "http://r.example/s", 30}},
      {"-endpos x http://r.example/s", Expected{"", "http://r.example/s", 0}},
      {"http://a.example -endpos 12 https://b.example", Expected{"", "https://b.example", 12}},
      {"http://a.example -endpos", Expected{"", "http://a.example", 0}},
      {"-endpos 30 /m/a.mp3", Expected{"-endpos 30 /m/a.mp3", std::nullopt, 0}},  // no address: plain form
      // Stream form.
      {"http://r.example/s 120", Expected{"", "http://r.example/s", 120}},
      {"http://r.example/s\t60", Expected{"", "http://r.example/s", 60}},
      {"http://r.example/s 1 2", Expected{"", "http://r.example/s", 0}},
      {"http://r.example/s +30", Expected{"", "http://r.example/s", 30}},
      {"http://", Expected{"", "http://", 0}},
      // Slot form, days and dates against today.
      {"/m/a.mp3|135|20250301|20250331", Expected{"/m/a.mp3", std::nullopt, 0}},
      {"/m/a.mp3|135|20250301|20250331", std::nullopt, kTuesday},
      {" /spots/* | |0|0", Expected{"/spots", std::nullopt, 0}},
      {"/spots/*|0", Expected{"/spots", std::nullopt, 0}, kTuesday},
      {"|135|0|0", std::nullopt},
      {"/m/a.mp3|1234567|20250313|0", std::nullopt},
      {"/m/a.mp3|x|0|0", std::nullopt},
      {"/m/a.mp3\t30|1234567|0|0", Expected{"/m/a.mp3\t30", std::nullopt, 0}},  // seconds belong to the path field
      // A slot line naming a stream is a slot line: its days count, then the path field is a stream.
      {"http://r.example/s\t30|3|0|0", Expected{"", "http://r.example/s", 30}},
      {"http://r.example/s|3|20250101|20251231", Expected{"", "http://r.example/s", 0}},
      {"http://r.example/s\t30|3|0|0", std::nullopt, kTuesday},
      // Plain form.
      {"/m/a.mp3\t0:30", Expected{"/m/a.mp3", std::nullopt, 30}},
      {"/m/a.mp3\t12.5", Expected{"/m/a.mp3", std::nullopt, 12.5}},
      {"/m/a.mp3\t+12.5", Expected{"/m/a.mp3", std::nullopt, 12.5}},
      {"/m/a.mp3\t3:25", Expected{"/m/a.mp3", std::nullopt, 205}},
      {"/m/a.mp3\tsoon", Expected{"/m/a.mp3", std::nullopt, 0}},
      {"/m/a.mp3", Expected{"/m/a.mp3", std::nullopt, 0}},
      {"/spots/*", Expected{"/spots", std::nullopt, 0}},
      {"Hora", Expected{"Hora", std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    ov::ScopedCivilClock clock(c.today);
    const auto got = ov::parse_commercial_line(c.line);
    ASSERT_EQ(got.has_value(), c.item.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->path, c.item->path) << c.line;
    EXPECT_EQ(got->url, c.item->url) << c.line;
    EXPECT_DOUBLE_EQ(got->duration, c.item->duration) << c.line;
    EXPECT_EQ(got->source_line, c.line);
  }
}

class PendingListTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    list = ov::pending_list_path(home(), ov::PendingList::Comerciales);
    fs::create_directories(list.parent_path());
  }
  fs::path list;
  ov::ScopedCivilClock clock{kWednesday};
};

TEST_F(PendingListTest, ListPaths) {
  EXPECT_EQ(list, home() / ".ovtv/data/tmp/comercialeslist4");
  EXPECT_EQ(ov::pending_list_path(home(), ov::PendingList::Eventos), home() / ".ovtv/data/tmp/eventoslist");
  EXPECT_EQ(ov::pending_list_path(home(), ov::PendingList::EventosEspera),
            home() / ".ovtv/data/tmp/eventos-esperalist");
}

TEST_F(PendingListTest, LoadersKeepFileOrderAndLogTheirCount) {
  write_file(list, "\n# break 9:05\n/m/a.mp3\t0:30\r\n/m/b.mp3|2|0|0\nhttp://r.example/s 60\n");
  LogCapture logs;
  const auto items = ov::load_commercials(list);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "/m/a.mp3");
  EXPECT_EQ(items[0].source_line, "/m/a.mp3\t0:30");
  EXPECT_EQ(items[1].url, "http://r.example/s");
  EXPECT_EQ(logs.at(spdlog::level::info, "load_commercials(\"" + list.string() + "\"): 2 items cargados").size(), 1u);

  write_file(list, "\n  \n# only a comment\n");
  EXPECT_TRUE(ov::load_eventos(list).empty());
  EXPECT_EQ(logs.at(spdlog::level::info, "load_eventos(\"" + list.string() + "\"): 0 items cargados").size(), 1u);

  for (const std::string& content : {std::string("/m/\xff.mp3\n"), std::string()}) {
    if (content.empty()) {
      fs::remove(list);
    } else {
      write_file(list, content);
    }
    logs.clear();
    EXPECT_TRUE(ov::load_commercials(list).empty());
    EXPECT_EQ(logs.at(spdlog::level::info, "load_commercials: no se pudo leer \"" + list.string() + "\": ").size(), 1u);
  }
}

// Plays the list the way the break player does: load, take the first item, remove its line.
std::vector<std::string> consume(const fs::path& list) {
  std::vector<std::string> played;
  for (int guard = 0; guard < 10; ++guard) {
    const auto items = ov::load_commercials(list);
    if (items.empty()) break;
    played.push_back(items.front().path);
    EXPECT_TRUE(ov::remove_first_line_from_file(list, items.front()));
  }
  return played;
}

TEST_F(PendingListTest, ConsumingTheListPlaysEachItemOnce) {
  struct Case {
    std::string content;
    std::vector<std::string> played;
  };
  const Case cases[] = {
      {"\n/m/A.mp3\n# x\n/m/B.mp3\n", {"/m/A.mp3", "/m/B.mp3"}},
      {"\n/m/A.mp3\n/m/B.mp3", {"/m/A.mp3", "/m/B.mp3"}},
      {"/m/old.mp3|2|0|0\r\n/m/A.mp3\r\n", {"/m/A.mp3"}},  // inactive today (Tuesday only)
      {"/m/A.mp3\n/m/A.mp3\n", {"/m/A.mp3", "/m/A.mp3"}},
  };
  for (const auto& c : cases) {
    write_file(list, c.content);
    EXPECT_EQ(consume(list), c.played) << c.content;
    EXPECT_EQ(read_file(list), "") << c.content;
  }
}

// The break loads the list once and removes each item as it plays it: every removal must still find its line,
// whatever line ends the file has, and leave the other lines' bytes alone.
TEST_F(PendingListTest, ItemsLoadedOnceAreEachRemovedWhateverTheLineEnds) {
  struct Case {
    std::string content;
    std::string after_first;  // the file once the first item is removed
  };
  const Case cases[] = {
      {"/m/A.mp3\r\r\n/m/B.mp3\r\r\n/m/C.mp3\r\r\n", "/m/B.mp3\r\r\n/m/C.mp3\r\r\n"},
      {"/m/A.mp3\n/m/B.mp3\r\n/m/C.mp3\r", "/m/B.mp3\r\n/m/C.mp3\r"},
      {"/m/A.mp3\r\n# keep\r\r\n/m/B.mp3\n\n/m/C.mp3", "# keep\r\r\n/m/B.mp3\n\n/m/C.mp3"},
  };
  for (const auto& c : cases) {
    write_file(list, c.content);
    const auto items = ov::load_commercials(list);
    ASSERT_EQ(items.size(), 3u) << c.content;
    LogCapture logs;
    ASSERT_TRUE(ov::remove_first_line_from_file(list, items[0]));
    EXPECT_EQ(read_file(list), c.after_first) << c.content;
    ASSERT_TRUE(ov::remove_first_line_from_file(list, items[1]));
    ASSERT_TRUE(ov::remove_first_line_from_file(list, items[2]));
    EXPECT_TRUE(ov::load_commercials(list).empty()) << c.content << " left: " << read_file(list);
    EXPECT_TRUE(logs.at(spdlog::level::info, "la línea ya no está").empty()) << c.content;
  }
}

TEST_F(PendingListTest, RemovalNeverTakesAnotherItem) {
  write_file(list, "/m/A.mp3\n/m/B.mp3\n");
  const auto items = ov::load_commercials(list);
  // The scheduler puts a new item in front while A plays.
  write_file(list, "/m/X.mp3\n\n/m/A.mp3\n/m/B.mp3\n");
  ASSERT_TRUE(ov::remove_first_line_from_file(list, items[0]));
  EXPECT_EQ(read_file(list), "/m/X.mp3\n/m/B.mp3\n");

  // Someone emptied the list meanwhile: nothing to remove, nothing rewritten.
  write_file(list, "/m/Y.mp3\n");
  ASSERT_TRUE(ov::remove_first_line_from_file(list, items[1]));
  EXPECT_EQ(read_file(list), "/m/Y.mp3\n");
}

// The air removes a started item's line on the file worker, which a busy disk can hold for seconds: a read meanwhile
// leaves that line out itself, without waiting, and once the line is gone from the file it is not left out twice.
TEST_F(PendingListTest, ARemovalUnderWayIsLeftOutOfReadsWithoutWaitingForTheDisk) {
  write_file(list, "/m/A.mp3\n/m/A.mp3\n/m/B.mp3\n");
  const auto other = ov::pending_list_path(home(), ov::PendingList::Eventos);
  write_file(other, "/m/A.mp3\n");
  const auto items = ov::load_commercials(list);
  ASSERT_EQ(items.size(), 3u);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ov::post_file_edit([released] { released.wait(); });  // the disk, busy
  ov::remove_line_off_loop(list, items[0]);
  // The disk stays busy until it is let go below: a read that waited for it would be waiting still.
  std::vector<std::string> paths;
  for (const auto& c : ov::load_commercials(list)) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/m/A.mp3", "/m/B.mp3"})) << "one of the two A lines is under removal";
  EXPECT_EQ(read_file(list), "/m/A.mp3\n/m/A.mp3\n/m/B.mp3\n");
  EXPECT_EQ(ov::load_eventos(other).size(), 1u) << "another list's identical line stays";

  release.set_value();
  ASSERT_TRUE(ov::wait_for_line_removals(std::chrono::seconds(60)));
  EXPECT_EQ(read_file(list), "/m/A.mp3\n/m/B.mp3\n");
  EXPECT_EQ(ov::load_commercials(list).size(), 2u) << "a line already removed is not left out again";
}

// A full disk refuses the rewritten list: the removal of an item that already aired is kept and tried again until it
// lands, and every read meanwhile leaves its line out, so the ad is never found (and aired and billed) again.
TEST_F(PendingListTest, ARemovalTheDiskRefusesIsKeptAndLandsOnceItTakesIt) {
  const std::string before = "# 9:05\n/m/A.mp3\n/m/B.mp3\n/m/A.mp3\n/m/C.mp3\n";
  write_file(list, before);
  const auto items = ov::load_commercials(list);
  ASSERT_EQ(items.size(), 4u);
  const auto paths = [this] {
    std::vector<std::string> got;
    for (const auto& c : ov::load_commercials(list)) got.push_back(c.path);
    return got;
  };
  LogCapture logs;
  {
    const ovtest::FileSizeLimit full(8);  // no rewritten list fits
    ov::remove_line_off_loop(list, items[0]);
    ov::remove_line_off_loop(list, items[1]);  // after it: it waits behind the refused one
    ov::wait_for_file_jobs();
    EXPECT_EQ(read_file(list), before) << "the disk took nothing";
    EXPECT_EQ(paths(), (std::vector<std::string>{"/m/A.mp3", "/m/C.mp3"})) << "the aired items came back";
    EXPECT_FALSE(ov::wait_for_line_removals(std::chrono::milliseconds(0)));
  }
  // The disk has room again: the next retry (on the loop) lands both, each taking one line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ov::wait_for_line_removals(std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(list), "/m/A.mp3\n/m/C.mp3\n");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/m/A.mp3", "/m/C.mp3"})) << "a landed removal is not left out again";
  EXPECT_EQ(logs.at(spdlog::level::warn, "esperan y se reintentan").size(), 1u)
      << "one warning when they start waiting";
  EXPECT_EQ(logs.at(spdlog::level::warn, "los cambios que esperaban ya están").size(), 1u) << "one when they land";
}

TEST_F(PendingListTest, UnreadableListIsNotRewritten) {
  const std::string bad = "/m/A.mp3\n/m/\xff.mp3\n";
  write_file(list, bad);
  const auto item = ov::parse_commercial_line("/m/A.mp3");
  ASSERT_TRUE(item);
  LogCapture logs;
  EXPECT_FALSE(ov::remove_first_line_from_file(list, *item));
  EXPECT_EQ(read_file(list), bad);
  EXPECT_EQ(logs.at(spdlog::level::warn, "remove_first_line_from_file").size(), 1u);
  EXPECT_FALSE(ov::remove_first_line_from_file(home() / "missing", *item));
  EXPECT_FALSE(fs::exists(home() / "missing"));
}

TEST_F(PendingListTest, RandomFileOfAFolder) {
  const fs::path dir = home() / "jingles";
  write_file(dir / "x.MP3", "x");
  write_file(dir / "y.m4a", "x");
  fs::create_directories(dir / "z.mp3");
  EXPECT_FALSE(ov::random_file_from_dir(dir));
  EXPECT_FALSE(ov::random_file_from_dir(home() / "missing"));

  write_file(dir / "a.mp3", "x");
  write_file(dir / "b.ogg", "x");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) seen.insert(ov::random_file_from_dir(dir).value_or("none"));
  EXPECT_EQ(seen, (std::set<std::string>{(dir / "a.mp3").string(), (dir / "b.ogg").string()}));
}

}  // namespace
