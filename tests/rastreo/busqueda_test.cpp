/*
 * Checks which audio files a search returns and in what order, starting with the two helpers that
 * judge and sort paths. The search has two sources, and PATH decides which one a test reaches.
 * Without `locate` it walks the folders named in the music grid, or a few fixed ones; with it, it
 * filters the lines `locate` prints and falls back to the walk when none is usable. The last test
 * runs the real programs and is skipped where they or root rights are missing.
 */
#include "rastreo/busqueda.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "ovpautaje/updatedb.hpp"
#include "rastreo/stand_in.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

TEST(IsAudio, ByTheNamesExtensionOnly) {
  struct Case {
    const char* path;
    bool audio;
  };
  // Case is ignored and only the last extension counts. A name such as ".mp3" is all stem and has
  // no extension, while ".hidden.ogg" has one. A stray byte that is not UTF-8 simply makes the
  // answer false.
  const Case cases[] = {
      {"/m/a.mp3", true},       {"/m/Night Drive.MP3", true},
      {"/m/a.FlAc", true},      {"a.mkv", true},
      {"/m/x.tar.avi", true},   {"/m/.hidden.ogg", true},
      {"/m/.mp3", false},       {"/m/mp3", false},
      {"/m/drive.opus", false}, {"/m/a.mp3.txt", false},
      {"/m.mp3/a", false},      {"/m/a.", false},
      {"/m/a.m\xe9p3", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::is_audio(c.path), c.audio) << c.path;
}

TEST(PathLess, ComponentByComponent) {
  EXPECT_TRUE(ov::path_less("/a/b", "/a b"));  // "/" would sort after " " byte by byte
  // A folder sorts before what it contains.
  EXPECT_TRUE(ov::path_less("/a", "/a/b"));
  EXPECT_TRUE(ov::path_less("/a/Z", "/a/b"));
  // The comparison within a component is by bytes: "á" begins with 0xC3, above "z", just as "Z"
  // sorts before "b".
  EXPECT_TRUE(ov::path_less("/a/z", "/a/\xc3\xa1"));
  // A final slash makes no difference: neither path is less than the other, so they count as
  // equal.
  EXPECT_FALSE(ov::path_less("/a/", "/a"));
  EXPECT_FALSE(ov::path_less("/a", "/a/"));
}

// The walk, with no `locate` on PATH.
class WalkTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    path_.emplace(home() / "empty-bin", true);
  }
  // Reverse order of SetUp: PATH is restored before the home it points into is removed.
  void TearDown() override {
    path_.reset();
    TempHomeTest::TearDown();
  }
  std::string h(const std::string& rel) const { return (home() / rel).string(); }
  void grid(const std::string& text) const { write_file(data() / "parrilla" / "1" / "8-9.mus", text); }

 private:
  std::optional<ovtest::PathGuard> path_;
};

TEST_F(WalkTest, GridFoldersAreWalkedOnceAndMatchOnTheStem) {
  write_file("music/rock/a.mp3", "");
  write_file("music/rock/Night Drive.MP3", "");
  write_file("music/rock/drive.opus", "");
  write_file("music/rock/sub/deep drive.flac", "");
  write_file("music/rock/drive/b.wav", "");  // the folder's name does not count
  write_file("elsewhere/drive.mp3", "");
  grid(h("music/rock") + "/*\n" + h("music/rock/a.mp3") + "\r\nHora\n\n  " + h("music/rock") + "/  \n");
  struct Case {
    std::string query;
    Paths found;
  };
  // Spaces in the query count: " drive" needs one before the word, and "drive " finds nothing
  // because the stems end there. "a" does not find "deep drive.flac", whose only "a" is in the
  // extension.
  const Case cases[] = {
      {"DRIVE", {h("music/rock/Night Drive.MP3"), h("music/rock/sub/deep drive.flac")}},
      {" drive", {h("music/rock/Night Drive.MP3"), h("music/rock/sub/deep drive.flac")}},
      {"drive ", {}},
      {"a", {h("music/rock/a.mp3")}},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::search_files(c.query), c.found) << '"' << c.query << '"';
}

TEST_F(WalkTest, AFolderListedWithItsSubFolderGivesPairs) {
  write_file("music/a.mp3", "");
  write_file("music/sub/b.mp3", "");
  write_file("music/sub/c.mp3", "");
  // A file entry brings in its whole folder, so b.mp3 is found through it as well. Together with
  // the entry for the parent folder, everything in music/sub is listed twice.
  write_file(data() / "parrilla" / "2" / "x.mus", h("music/sub/c.mp3") + "\n");
  write_file(data() / "parrilla" / "3" / "deeper" / "y.mus", h("music") + "/*\n");
  // The extension of grid files is matched by case, so this one is not read and z.mp3 never
  // appears.
  write_file(data() / "parrilla" / "3" / "ignored.MUS", h("elsewhere") + "\n");
  write_file("elsewhere/z.mp3", "");
  // Every file name here has a dot, but none has one in its stem. The empty query matches every
  // stem.
  EXPECT_EQ(ov::search_files("."), Paths{});
  EXPECT_EQ(ov::search_files(""), (Paths{h("music/a.mp3"), h("music/sub/b.mp3"), h("music/sub/b.mp3"),
                                         h("music/sub/c.mp3"), h("music/sub/c.mp3")}));
}

TEST_F(WalkTest, FixedFoldersWhenTheGridNamesNone) {
  EXPECT_EQ(ov::search_files("x"), Paths{});  // no grid, no fixed folders
  write_file("Music/x1.mp3", "");
  write_file("001 emisora/x2.ogg", "");
  write_file("Otros/x3.mp3", "");
  // "Hora" and a stream address name no folder, so the fixed folders are still used. "Otros" is
  // not one of them, and the results are sorted by path, digits before letters.
  grid("Hora\nhttp://radio.example/live\n");
  EXPECT_EQ(ov::search_files("x"), (Paths{h("001 emisora/x2.ogg"), h("Music/x1.mp3")}));
}

TEST_F(WalkTest, LinkLoopsEnd) {
  write_file("Musica/a.mp3", "");
  write_file("Musica/sub/b.mp3", "");
  // Both links lead back to a folder above them. Following them without remembering the folders
  // already visited would never end or would repeat files.
  fs::create_directory_symlink(home() / "Musica", home() / "Musica/loop");
  fs::create_directory_symlink(home() / "Musica", home() / "Musica/sub/back");
  EXPECT_EQ(ov::search_files(""), (Paths{h("Musica/a.mp3"), h("Musica/sub/b.mp3")}));
}

TEST_F(WalkTest, KernelFileSystemsAreNeverEntered) {
  write_file("Musica/a.mp3", "");
  // Reached through a link, these would be missed by a check on the written path alone.
  fs::create_directory_symlink("/proc", home() / "Musica/proc");
  fs::create_directory_symlink("/sys", home() / "Musica/sys");
  EXPECT_EQ(ov::search_files(""), Paths{h("Musica/a.mp3")});
}

// `locate` as a stand-in that prints the file `out` and records its arguments.
class LocateTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // The script ignores the query and prints the same lines each time, so whatever is missing
    // from a result was removed by the search itself.
    ovtest::write_stand_in(home() / "bin", "locate", calls(),
                           "[ \"$1\" = --version ] && exit 0\ncat '" + (home() / "out").string() + "'\n");
    path_.emplace(home() / "bin", false);
  }
  void TearDown() override {
    path_.reset();
    TempHomeTest::TearDown();
  }
  fs::path calls() const { return home() / "calls"; }
  std::string h(const std::string& rel) const { return (home() / rel).string(); }

 private:
  std::optional<ovtest::PathGuard> path_;
};

TEST_F(LocateTest, KeepsExistingAudioInLocatesOrder) {
  write_file("m/b.mp3", "");
  write_file("m/a.flac", "");
  write_file("m/notes.txt", "");
  fs::create_directories(home() / "m/folder.mp3");
  write_file("Musica/walked.mp3", "");  // the walk is not needed
  // The lines cover a file that is not audio, one that is gone, spaces and a carriage return
  // around a path, a repeat, and a last line without its end.
  write_file("out", h("m/b.mp3") + "\n" + h("m/notes.txt") + "\n" + h("m/gone.mp3") + "\n  " + h("m/a.flac") + " \r\n" +
                        h("m/folder.mp3") + "\n" + h("m/b.mp3") + "\n" + h("m") + "\n" + h("m/a.flac"));
  // Hits are not matched against the query again, so a.flac stays. Repeats stay too, and so does
  // folder.mp3, because only the name and existence are checked.
  EXPECT_EQ(ov::search_files(" b "),
            (Paths{h("m/b.mp3"), h("m/a.flac"), h("m/folder.mp3"), h("m/b.mp3"), h("m/a.flac")}));
  // No index yet: locate's own database.
  // One program started per search: nothing probes for `locate` first.
  EXPECT_EQ(ovtest::read_lines(calls()), (std::vector<std::string>{"-i|--| b "}));

  write_file(data() / "locatedb", "");
  // Clears the record so that the next check sees only the second search.
  fs::remove(calls());
  (void)ov::search_files("-d");
  // With the station's index present its path is passed with -d. The "--" keeps a query that looks
  // like an option, here "-d", from being read as one.
  EXPECT_EQ(ovtest::read_lines(calls()),
            (std::vector<std::string>{"-i|-d|" + (data() / "locatedb").string() + "|--|-d"}));
}

TEST_F(LocateTest, NothingUsableFallsBackToTheWalk) {
  write_file("Musica/song.mp3", "");
  // The only hit does not exist, which leaves nothing usable although `locate` itself succeeded.
  write_file("out", h("m/gone.mp3") + "\n");
  EXPECT_EQ(ov::search_files("song"), Paths{h("Musica/song.mp3")});
}

TEST_F(LocateTest, BatchesComeInOrderBeforeTheEnd) {
  std::string out;
  Paths expected;
  for (int i = 0; i < 1130; ++i) {
    const std::string p = h("m/t" + std::to_string(i) + ".mp3");
    write_file(p, "");
    out += p + "\n";
    // Missing paths are mixed in so that they fall inside batches, where they must neither appear
    // nor count towards the size.
    if (i % 7 == 0) out += h("m/gone.mp3") + "\n";
    expected.push_back(p);
  }
  write_file("out", out);
  std::vector<Paths> batches;
  const Paths result = ov::search_files("t", [&](const Paths& batch) { batches.push_back(batch); });
  EXPECT_EQ(result, expected);
  ASSERT_GE(batches.size(), 2u);
  // The first batch is exactly full. The batches joined must equal the returned list, so nothing
  // is lost or repeated where one ends and the next begins.
  EXPECT_EQ(batches[0].size(), ov::kFirstBatch);
  Paths joined;
  for (const auto& b : batches) joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(joined, expected);
}

// The real `updatedb` and `locate`: the index is built as an unprivileged user over a fixture home, then searched.
class RealIndexTest : public ovtest::TempHomeTest {
 protected:
  std::string h(const std::string& rel) const { return (home() / rel).string(); }
};

TEST_F(RealIndexTest, SearchesTheStationsOwnIndex) {
  if (::geteuid() != 0) GTEST_SKIP() << "setpriv needs root to change user";
  const auto updatedb = ov::buscar_updatedb();
  if (!updatedb || !ov::run_capture({"locate", "--version"}) || !ov::run_capture({"setpriv", "--version"})) {
    GTEST_SKIP() << "updatedb, locate or setpriv missing";
  }
  // `locate` matches the whole path, so one.mp3 is found through its folder "Rock Clasico". The
  // walk, which looks only at the stem, would not find it.
  const std::string keep[] = {"Musica/Rock Clasico/one.mp3", "Musica/Rock Clasico/two.FLAC", "Musica/hardrock.ogg",
                              "Musica/otros/ROCKABILLY.wav"};
  for (const auto& k : keep) write_file(k, "");
  fs::create_directories(home() / "Musica/rock video.mp3");
  write_file("Musica/Rock Clasico/notes.txt", "");
  write_file("Musica/rock gone.mp3", "");
  write_file("Musica/pop.mp3", "");
  // Readable and writable by the unprivileged user.
  fs::permissions(home(), fs::perms::all);
  for (const auto& e : fs::recursive_directory_iterator(home())) {
    fs::permissions(e.path(), e.is_directory()
                                  ? fs::perms::all
                                  : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read | fs::perms::others_write);
  }
  const fs::path idx = data() / "locatedb";
  const auto version = ov::run_capture({updatedb->string(), "--version"});
  ASSERT_TRUE(version);
  const auto args = ov::argumentos_updatedb(version->out, idx, home());
  ASSERT_TRUE(args) << args.error();
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", updatedb->string()};
  argv.insert(argv.end(), args->begin(), args->end());
  const auto run = ov::run_capture(argv, ov::RunOptions{std::chrono::seconds(60), true});
  ASSERT_TRUE(run);
  ASSERT_EQ(run->exit_code, 0);
  // Deleted after the index was built, so `locate` still prints it and the search has to drop it.
  fs::remove(home() / "Musica/rock gone.mp3");

  const Paths found = ov::search_files("rock");
  std::set<std::string> expected;
  for (const auto& k : keep) expected.insert(h(k));
  expected.insert(h("Musica/rock video.mp3"));
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
  // The set above would hide repeats; the count reveals them.
  EXPECT_EQ(found.size(), expected.size());
  // In locate's own order.
  const auto raw = ov::run_capture({"locate", "-i", "-d", idx.string(), "--", "rock"});
  ASSERT_TRUE(raw);
  Paths in_order;
  // The raw output reduced to the expected paths gives the order that the search must keep.
  for (const auto& line : ovtest::read_lines_of(raw->out)) {
    if (expected.count(line)) in_order.push_back(line);
  }
  EXPECT_EQ(found, in_order);
}

}  // namespace
