#include "common/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/line_text.hpp"
#include "common/shared_file.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ovtest::TempHomeTest {};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

bool temporaries_left(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (ov::is_temp_file_name(e.path().filename().string())) return true;
  return false;
}

void set_age(const fs::path& p, std::chrono::system_clock::time_point now, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::to_time_t(now - age);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(FilesTest, ReadTextRefusesWhatIsNotUtf8Text) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"plain", "línea 1\nlínea 2\n", true}, {"empty", "", true},
      {"latin1", "can\xe7\xe3o\n", false},   {"truncated multibyte", "abc\xc3", false},
      {"surrogate", "\xed\xa0\x80", false},
  };
  for (const auto& c : cases) {
    const auto p = write_file(c.name, c.bytes);
    auto r = ov::read_text_file(p);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (r.ok()) {
      EXPECT_EQ(*r, c.bytes);
    }
  }
  EXPECT_FALSE(ov::read_text_file(home() / "missing").ok());
  EXPECT_FALSE(ov::read_text_file(home()).ok()) << "a folder is not a file";
}

// Text from other editors: what each line reader gets, and which lines the read tells about.
TEST_F(FilesTest, ForeignTextGivesTheLinesAsMeantAndNamesNulLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<size_t> nul_lines;
  };
  const Case cases[] = {
      {"bom", "\xEF\xBB\xBF/m/a.mp3\n/m/b.mp3\n", {"/m/a.mp3", "/m/b.mp3"}, {}},
      {"bom alone", "\xEF\xBB\xBF", {}, {}},
      {"only the first mark goes", "\xEF\xBB\xBF\xEF\xBB\xBFx\n", {"\xEF\xBB\xBFx"}, {}},
      {"crlf, no final line feed", "/m/a.mp3\r\n/m/b.mp3", {"/m/a.mp3", "/m/b.mp3"}, {}},
      {"nul in the first line", std::string("/m/a.mp3\0x\n/m/b.mp3\n", 20), {"/m/b.mp3"}, {1}},
      {"nul in blank-separated lines", std::string("a\n\nb\0\n\0\nc", 9), {"a", "", "c"}, {3, 4}},
      {"bom then nul", std::string("\xEF\xBB\xBF\0\n", 5), {}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = write_file(c.name, c.bytes);
    ovtest::LogCapture log(spdlog::level::warn);
    auto text = ov::read_text_file(p, 1 << 20);
    ASSERT_TRUE(text.ok()) << text.error();
    const auto lines = ov::line_text::split_lines(*text);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
    EXPECT_EQ(ov::line_text::lines_with_nul(*text), c.nul_lines);
    const auto warned = log.at(spdlog::level::err, p.string() + ": línea ");
    ASSERT_EQ(warned.size(), c.nul_lines.size());
    for (size_t i = 0; i < warned.size(); ++i) {
      EXPECT_NE(warned[i].find("línea " + std::to_string(c.nul_lines[i]) + ":"), std::string::npos) << warned[i];
    }
    // A reader that reads the same file again is told nothing new.
    log.clear();
    ASSERT_TRUE(ov::read_text_file(p).ok());
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
  }
  // An edit under the lock keeps a NUL line's bytes: only the reader leaves it out.
  const std::string with_nul("a\0b\nc\n", 6);
  const auto p = write_file("edited", with_nul);
  ASSERT_TRUE(ov::edit_shared_file(p, [](std::optional<std::string>& text) -> ov::Result<bool> {
                *text += "d\n";
                return true;
              }).ok());
  EXPECT_EQ(*ov::read_binary_file(p), with_nul + "d\n");
}

TEST_F(FilesTest, AtomicWriteReplacesContentAndKeepsMode) {
  const auto p = write_file("data.txt", "old");
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(ov::write_file_atomic(p, "new content").ok());
  EXPECT_EQ(read_file(p), "new content");
  EXPECT_EQ(mode_of(p), 0640u);
  EXPECT_FALSE(temporaries_left(home()));
}

TEST_F(FilesTest, PrivateWriteIsOwnerOnlyEvenOverAnOpenFile) {
  const auto p = write_file("secret", "token=1");
  ::chmod(p.c_str(), 0644);
  ASSERT_TRUE(ov::write_file_atomic(p, "token=2", ov::private_file()).ok());
  EXPECT_EQ(mode_of(p), 0600u);
  const auto fresh = home() / "fresh";
  ASSERT_TRUE(ov::write_file_atomic(fresh, "x", ov::private_file()).ok());
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST_F(FilesTest, AtomicWriteIntoMissingFolderFailsAndWritesNothing) {
  auto r = ov::write_file_atomic(home() / "no" / "such" / "file", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("file"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(home() / "no"));
}

// A disk that fills while the new content is written: the old file stays whole and no temporary is left.
TEST_F(FilesTest, AtomicWriteFailureLeavesOldFileIntact) {
  const auto p = write_file("file", "precious");
  ov::Status st;
  {
    const ovtest::FileSizeLimit full(4);
    st = ov::write_file_atomic(p, "clobber with more than four bytes");
  }
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find(p.string()), std::string::npos) << st.error();
  EXPECT_EQ(read_file(p), "precious");
  EXPECT_FALSE(temporaries_left(home()));
}

// The temporary's name must not grow with the target's: a 255-byte name is still written and replaced, so our
// own backup of such a file can be restored.
TEST_F(FilesTest, AtomicWriteHandlesTheLongestNames) {
  for (const size_t length : {243u, 244u, 255u}) {
    const auto p = home() / std::string(length, 'n');
    ASSERT_TRUE(ov::write_file_atomic(p, "first").ok()) << length;
    ASSERT_TRUE(ov::write_file_atomic(p, "second").ok()) << length;
    EXPECT_EQ(read_file(p), "second");
  }
  EXPECT_FALSE(temporaries_left(home()));
}

// Another thread's file must never be created while the mask is briefly 0 (world-writable).
TEST_F(FilesTest, UmaskIsReadWithoutChangingIt) {
  const mode_t old = ::umask(027);
  EXPECT_EQ(ov::current_umask(), 027u);
  const auto fresh = home() / "fresh";
  ASSERT_TRUE(ov::write_file_atomic(fresh, "x").ok());
  EXPECT_EQ(mode_of(fresh), 0640u);

  ::umask(022);
  std::atomic<bool> stop{false};
  int world_writable = 0;
  std::thread creator([&] {
    for (int i = 0; !stop; ++i) {
      const auto p = home() / ("other-" + std::to_string(i % 50));
      ::unlink(p.c_str());
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      struct stat st {};
      if (::fstat(fd, &st) == 0 && (st.st_mode & S_IWOTH)) ++world_writable;
      ::close(fd);
    }
  });
  // What every new file's mode is computed from; reading it must never open a window.
  for (int i = 0; i < 20000; ++i) EXPECT_EQ(ov::current_umask(), 022u);
  stop = true;
  creator.join();
  ::umask(old);
  EXPECT_EQ(world_writable, 0);
}

TEST_F(FilesTest, StartUpCleanUpRemovesOnlyStaleTemporaries) {
  const auto now = std::chrono::system_clock::now();
  const fs::path root = data();
  struct Entry {
    fs::path path;
    std::chrono::seconds age;
    bool removed;
  };
  const Entry entries[] = {
      {root / ".ovtmp-Ab12Cd", std::chrono::hours(2), true},
      {root / "comerciales" / "9" / ".ovtmp-Zz99Yy", std::chrono::hours(30), true},
      {root / "tmp" / ".ovtmp-Qq11Ww", std::chrono::minutes(10), false},  // a writer may still be at it
      // Lock files once lay beside the files they guarded; nothing takes those any more.
      {root / "comerciales" / "9" / ".ovtmp-lock-30.com", std::chrono::hours(5), true},
      {root / "tmp" / "locks" / "0123456789abcdef-playlist4", std::chrono::hours(5), false},
      {root / "tmp" / "playlist4", std::chrono::hours(5), false},
      {root / "tmp" / ".playlist4.tmp-AbCdEf", std::chrono::hours(5), false},  // not ours
      // The scheduler's: it may be down for hours with one its record names; it removes its own.
      {root / "tmp" / ".ovtmp-agenda-Ab12Cd", std::chrono::hours(5), false},
  };
  for (const auto& e : entries) {
    write_file(e.path, "x");
    set_age(e.path, now, e.age);
  }
  // A link named like a temporary is not followed nor removed; neither is a folder.
  fs::create_directory_symlink(home(), root / ".ovtmp-link");
  fs::create_directories(root / ".ovtmp-dir");

  auto removed = ov::remove_stale_temporaries(root, now);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, 3u);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(e.path), !e.removed) << e.path;
  EXPECT_TRUE(fs::is_symlink(root / ".ovtmp-link"));
  EXPECT_TRUE(fs::is_directory(root / ".ovtmp-dir"));

  EXPECT_FALSE(ov::remove_stale_temporaries(home() / "missing", now).ok());
}

TEST_F(FilesTest, AppendWholeAddsLinesAndCreatesTheFile) {
  const auto p = home() / "log.txt";
  ASSERT_TRUE(ov::append_whole(p, "a\n").ok());
  ASSERT_TRUE(ov::append_whole(p, "b\nc\n").ok());
  EXPECT_EQ(read_file(p), "a\nb\nc\n");
  EXPECT_FALSE(ov::append_whole(home() / "missing" / "log.txt", "x\n").ok());
}

// A disk that takes only part of an append (here a size limit one line and a half past the start) must leave the
// file as it was: a torn line would swallow the next one.
TEST_F(FilesTest, AppendThatDoesNotFitLeavesTheFileAsItWas) {
  const auto p = home() / "log.txt";
  const std::string first = "2025-03-07,09:05:00,/m/a.mp3,215,seg,parrilla\n";
  ASSERT_TRUE(ov::append_whole(p, first).ok());
  const std::string two_lines = first + first;
  {
    ovtest::FileSizeLimit limit(first.size() + first.size() + first.size() / 2);
    const auto full = ov::append_whole(p, two_lines);
    ASSERT_FALSE(full.ok());
    EXPECT_NE(full.error().find(p.string()), std::string::npos) << full.error();
    EXPECT_EQ(read_file(p), first);
    ASSERT_TRUE(ov::append_whole(p, first).ok());  // what fits still goes in whole
  }
  ASSERT_TRUE(ov::append_whole(p, first).ok());
  EXPECT_EQ(read_file(p), first + first + first);
}

// A writer killed at any moment must never leave a reader with half a file: the reader sees
// either the complete old content or the complete new one.
TEST_F(FilesTest, AtomicWriteKilledHalfWayNeverShowsAPartialFile) {
  const auto p = home() / "playlist4";
  const std::string a(256 * 1024, 'a');
  const std::string b(300 * 1024, 'b');
  ASSERT_TRUE(ov::write_file_atomic(p, a).ok());

  int partial = 0;
  int reads = 0;
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) (void)ov::write_file_atomic(p, (i % 2) ? b : a);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150 + 37 * round);
    while (std::chrono::steady_clock::now() < until) {
      const std::string got = read_file(p);
      ++reads;
      if (got != a && got != b) ++partial;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string after = read_file(p);
    EXPECT_TRUE(after == a || after == b) << "file size after kill: " << after.size();
  }
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

}  // namespace
