// Edits of shared line files posted to the file worker: each file's edits land in the order they were posted, one
// the disk refuses holds back only its own file's edits, and a read never sees an edit twice or not at all.
#include "common/line_file_edits.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_jobs.hpp"
#include "common/reserved_room.hpp"
#include "support/log_capture.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class LineFileEditsTest : public ovtest::TempHomeTest {
 protected:
  // For the life of the process, as a retry may still be set when a test ends.
  static ov::LineFileEdits& make_edits() {
    return *new ov::LineFileEdits({"de la prueba", "Prueba"}, g_main_context_default);
  }

  static ov::LineFileEdit append(std::string line) {
    return [line](std::optional<std::string>& text) {
      text = text.value_or(std::string()) + line + "\n";
      return true;
    };
  }
  static ov::LineFileEdit remove(std::string line) {
    return [line](std::optional<std::string>& text) {
      if (!text) return false;
      const std::size_t at = text->find(line + "\n");
      if (at == std::string::npos) return false;
      text->erase(at, line.size() + 1);
      return true;
    };
  }

  // Turns the loop that runs the retries until every edit has landed.
  static bool land_all(ov::LineFileEdits& edits) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!edits.wait_until_landed(std::chrono::milliseconds(0))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
    }
    ov::wait_for_file_jobs();
    return true;
  }
};

// A file the worker cannot edit (here: not UTF-8, as another editor left it) keeps its edits, in order, until it
// can; the other file's edits, posted between them, land at once.
TEST_F(LineFileEditsTest, ARefusedFileHoldsBackOnlyItsOwnEditsAndTheyLandInOrder) {
  auto& edits = make_edits();
  const fs::path a = write_file(home() / "a", "\xff\n");
  const fs::path b = write_file(home() / "b", "b0\n");
  ovtest::LogCapture logs;
  edits.post(a, append("a1"), "Prueba A");
  edits.post(b, append("b1"), "Prueba B");
  edits.post(a, remove("a0"), "Prueba A");
  edits.post(a, append("a2"), "Prueba A");
  edits.post(b, remove("b0"), "Prueba B");
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(b), "b1\n");
  EXPECT_EQ(read_file(a), "\xff\n");
  EXPECT_EQ(edits.waiting(), 3u);
  EXPECT_EQ(edits.posted(), 5u);
  EXPECT_EQ(logs.at(spdlog::level::warn, "los cambios de la prueba esperan y se reintentan").size(), 1u);
  EXPECT_EQ(logs.at(spdlog::level::warn, "Prueba A: no se edita \"" + a.string()).size(), 1u) << "names the file";

  // Another editor mends the file: the retry lands the three, in the order they were posted.
  write_file(a, "a0\n");
  ASSERT_TRUE(land_all(edits));
  EXPECT_EQ(read_file(a), "a1\na2\n");
  EXPECT_EQ(edits.waiting(), 0u);
  const auto landed = logs.at(spdlog::level::warn, "Prueba: los cambios que esperaban ya están en");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_NE(landed[0].find(a.string()), std::string::npos);
  EXPECT_TRUE(logs.at(spdlog::level::warn, b.string()).empty()) << "the file the disk took is never warned about";
}

// An edit of a file that is not there: nothing to take out is nothing to write, even without its folder; a line
// to add makes the file.
TEST_F(LineFileEditsTest, AFileThatIsNotThere) {
  struct Case {
    const char* what;
    fs::path file;
    bool add;
    std::optional<std::string> after;  // nothing: still no file
  };
  const Case cases[] = {
      {"removal", home() / "missing", false, std::nullopt},
      {"removal, no folder", home() / "no" / "missing", false, std::nullopt},
      {"addition", home() / "new", true, "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto& edits = make_edits();
    std::optional<bool> changed;
    edits.post(c.file, c.add ? append("x") : remove("x"), "Prueba", [&changed](bool ch) { changed = ch; });
    ov::wait_for_file_jobs();
    EXPECT_TRUE(edits.wait_until_landed(std::chrono::milliseconds(0)));
    EXPECT_EQ(changed, c.add);
    EXPECT_EQ(fs::exists(c.file), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(read_file(c.file), *c.after);
    }
  }
}

// Reads while identical lines are taken out one by one: whatever moment of a write a read falls on (before the new
// text is in place, after it but before the edit counts as landed), each removal posted is in it exactly once.
TEST_F(LineFileEditsTest, AReadDuringTheWritesSeesEachEditOnce) {
  auto& edits = make_edits();
  constexpr int kLines = 80;
  constexpr int kRemovals = 60;
  std::string text;
  for (int i = 0; i < kLines; ++i) text += "/m/A.mp3\n";
  const fs::path list = write_file(home() / "list", text);
  for (int i = 0; i < kRemovals; ++i) edits.post(list, remove("/m/A.mp3"), "Prueba");
  int reads = 0;
  while (!edits.wait_until_landed(std::chrono::milliseconds(0))) {
    const auto read = edits.read(list);
    if (!read) continue;  // edits kept landing: read again, as the callers do
    ASSERT_TRUE(read->text.ok()) << read->text.error();
    ASSERT_EQ(std::count(read->text->begin(), read->text->end(), '\n'), kLines - kRemovals);
    ++reads;
  }
  ov::wait_for_file_jobs();
  EXPECT_GT(reads, 0);
  const std::string after = read_file(list);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), kLines - kRemovals);
}

// On a slow disk (each open of the file takes 200 ms) edits posted faster than one lands go in together: each
// write then carries all that waited, in order, and every edit's own report comes once, saying what it changed.
// One at a time, a player that takes a line out of its queue at each start fell minutes behind. So do edits the disk
// refused for a while (here the file is unreadable until another editor mends it): once it takes them again, they
// land together, not one per write.
TEST_F(LineFileEditsTest, EditsThatWaitTogetherLandInOneWrite) {
  for (const bool refused_first : {false, true}) {
    SCOPED_TRACE(refused_first ? "refused first" : "taken as they come");
    auto& edits = make_edits();
    const fs::path list = write_file(home() / "slowlist", "a\nb\nc\n");
    ovtest::slow_open({"slowlist"}, std::chrono::milliseconds(200));
    std::vector<std::string> landed;
    const auto note = [&landed](std::string what) {
      return [&landed, what](bool changed) { landed.push_back(what + (changed ? "+" : "-")); };
    };
    // What one edit's landing costs in opens of the file.
    std::uint64_t held = ovtest::slow_opens_held();
    edits.post(list, remove("a"), "Prueba", note("a"));
    ASSERT_TRUE(land_all(edits));
    const std::uint64_t one = ovtest::slow_opens_held() - held;
    ASSERT_GT(one, 0u);
    if (refused_first) write_file(list, "\xff\n");
    constexpr int kEdits = 12;
    for (int i = 0; i < kEdits; ++i) {
      edits.post(list, append("n" + std::to_string(i)), "Prueba", note(std::to_string(i)));
    }
    edits.post(list, remove("b"), "Prueba", note("b"));
    edits.post(list, remove("zz"), "Prueba", note("zz"));
    if (refused_first) {
      ov::wait_for_file_jobs();
      ASSERT_GT(edits.waiting(), 0u) << "the unreadable file refuses them";
      write_file(list, "b\nc\n");
    }
    held = ovtest::slow_opens_held();
    ASSERT_TRUE(land_all(edits));
    ovtest::slow_open({}, std::chrono::milliseconds(0));
    // The first write may take only the first edit (the others were not posted yet, or it is the retry that finds
    // the file mended); the rest go in the next.
    EXPECT_LE(ovtest::slow_opens_held() - held, 2 * one) << "one write per edit: " << one << " opens each";
    std::string expected = "c\n";
    std::vector<std::string> expected_landed = {"a+"};
    for (int i = 0; i < kEdits; ++i) {
      expected += "n" + std::to_string(i) + "\n";
      expected_landed.push_back(std::to_string(i) + "+");
    }
    expected_landed.push_back("b+");
    expected_landed.push_back("zz-");
    EXPECT_EQ(read_file(list), expected);
    EXPECT_EQ(landed, expected_landed);
  }
}

// A read that a slow disk held while later edits were posted is brought up to date with them, landed since or not;
// one so old that some of them are no longer remembered is refused (the caller reads again), never half updated.
TEST_F(LineFileEditsTest, AnOldReadIsBroughtUpToDateOrRefused) {
  auto& edits = make_edits();
  const fs::path list = write_file(home() / "list", "a\n");
  const auto read = edits.read(list);
  ASSERT_TRUE(read && read->text.ok());
  edits.post(list, append("b"), "Prueba");
  ASSERT_TRUE(land_all(edits));
  edits.post(home() / "other", append("x"), "Prueba");
  edits.post(list, append("c"), "Prueba");
  EXPECT_EQ(edits.apply_since(list, *read->text, read->posted), "a\nb\nc\n");
  ASSERT_TRUE(land_all(edits));
  EXPECT_EQ(edits.apply_since(list, *read->text, read->posted), "a\nb\nc\n");
  for (int i = 0; i < 300; ++i) edits.post(home() / "other", append("y"), "Prueba");
  ASSERT_TRUE(land_all(edits));
  EXPECT_EQ(edits.apply_since(list, *read->text, read->posted), std::nullopt);
  const auto now = edits.read(list);
  ASSERT_TRUE(now && now->text.ok());
  EXPECT_EQ(edits.apply_since(list, *now->text, now->posted), "a\nb\nc\n");
}

// Edits the disk refused are kept in the reserved room; the room also names the edits a write is carrying, so a
// start after a kill right after that write does not make them twice. Here the room says the write carried the first
// three kept edits of the list and the list holds what they make: only the fourth, and the other file's, are made.
TEST_F(LineFileEditsTest, AStartAfterAKillMidWriteMakesNoCarriedEditTwice) {
  const fs::path list = write_file(home() / "list", "x\nx\nx\n");
  const fs::path other = write_file(home() / "other", "y\n");
  const fs::path room = home() / "room";
  const auto hash = [](const std::string& text) { return std::to_string(ov::content_hash(text)); };
  std::string content;
  for (const std::string& field :
       {std::string("2"), list.string(), hash("x\nx\nx\nx\nx\nx\n"), hash("x\nx\nx\n"), std::string("3")}) {
    ov::put_field(content, field);
  }
  for (const auto& [file, record] : std::vector<std::pair<fs::path, std::string>>{
           {list, "x"}, {other, "y"}, {list, "x"}, {list, "x"}, {list, "x"}}) {
    ov::put_field(content, file.string());
    ov::put_field(content, record);
  }
  {
    auto opened = ov::ReservedRoom::open(room, 4096);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE((*opened)->store(content));
  }
  auto& edits = make_edits();
  edits.keep_in(room, 4096,
                [](std::string_view record) -> std::optional<ov::LineFileEdit> { return remove(std::string(record)); });
  ASSERT_TRUE(land_all(edits));
  EXPECT_EQ(read_file(list), "x\nx\n") << "only the edit the write did not carry";
  EXPECT_EQ(read_file(other), "");
}

// A reserved room doctored as a stop or a person may leave it. A kept insertion lands, then the room's newest copy
// fails its checks: the copy before it is the one a kill right after the write leaves, naming the write in flight.
// Another writer appends before the restart. Whatever the file then holds, the insertion is made at most once: made
// when its line is not at its place, not made when it is, and not made (but said) when the file no longer tells.
TEST_F(LineFileEditsTest, AKeptEditIsMadeAtMostOnceWhateverTheFileHoldsAtTheRestart) {
  const fs::path list = home() / "list";
  const fs::path room = home() / "room";
  constexpr std::size_t kRoom = 4096;
  // Puts "x" after the line "a".
  const auto insert_x = [](std::optional<std::string>& text) {
    if (!text) return false;
    const std::size_t at = text->find("a\n");
    if (at == std::string::npos) return false;
    text->insert(at + 2, "x\n");
    return true;
  };
  const auto rebuild = [&](std::string_view record) -> std::optional<ov::LineFileEdit> {
    if (record != "x tras a") return std::nullopt;
    return insert_x;
  };
  // The room's newest copy fails its checks (its checksum changed).
  const auto tear = [&](bool both) {
    std::string bytes = read_file(room);
    const std::size_t half = kRoom + 32;
    std::uint64_t count[2] = {0, 0};
    for (int h = 0; h < 2; ++h) std::memcpy(&count[h], bytes.data() + h * half + 8, 8);
    for (int h = 0; h < 2; ++h) {
      if (both || count[h] > count[1 - h]) bytes[h * half + 24] ^= 0x5a;
    }
    write_file(room, bytes);
  };
  struct Case {
    const char* name;
    bool both_torn;
    std::string at_restart;  // the list as the other writers left it ("" keeps what the write made)
    std::string expected;
    bool said_unsure;
  };
  const Case cases[] = {
      {"landed, then another writer's append", false, "a\nx\nb\nc\n", "a\nx\nb\nc\n", false},
      {"landed, nothing else", false, "", "a\nx\nb\n", false},
      {"not landed (the rename never made), another writer's append", false, "a\nb\nc\n", "a\nx\nb\nc\n", false},
      {"landed, then the lines around it changed", false, "z\nx\nb\n", "z\nx\nb\n", true},
      {"both copies torn", true, "a\nb\nc\n", "a\nb\nc\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(room);
    write_file(list, "\xff\n");  // refused until mended: the edit is kept in the room
    {
      auto& first = make_edits();
      first.keep_in(room, kRoom, rebuild);
      first.post(list, insert_x, "Prueba", {}, "x tras a");
      ov::wait_for_file_jobs();
      ASSERT_EQ(first.waiting(), 1u);
      write_file(list, "a\nb\n");
      ASSERT_TRUE(land_all(first));
      ASSERT_EQ(read_file(list), "a\nx\nb\n");
    }
    tear(c.both_torn);
    if (!c.at_restart.empty()) write_file(list, c.at_restart);
    ovtest::LogCapture logs;
    auto& next = make_edits();
    next.keep_in(room, kRoom, rebuild);
    ASSERT_TRUE(land_all(next));
    EXPECT_EQ(read_file(list), c.expected);
    EXPECT_EQ(logs.at(spdlog::level::err, "una copia del lugar reservado").size(), c.both_torn ? 2u : 1u)
        << "the damage is said, copy by copy";
    EXPECT_EQ(logs.at(spdlog::level::err, "ya no dice si").size(), c.said_unsure ? 1u : 0u);
    if (c.both_torn) {
      EXPECT_FALSE(logs.at(spdlog::level::err, "x tras a").empty()) << "what was lost is said";
    }
  }
}

}  // namespace
