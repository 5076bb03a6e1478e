#include "common/files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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
    if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
  return false;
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

TEST_F(FilesTest, AtomicWriteFailureLeavesOldFileIntact) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const auto dir = home() / "ro";
  fs::create_directories(dir);
  const auto p = write_file("ro/file", "precious");
  ::chmod(dir.c_str(), 0555);
  EXPECT_FALSE(ov::write_file_atomic(p, "clobber").ok());
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(read_file(p), "precious");
}

TEST_F(FilesTest, AppendWholeAddsLinesAndCreatesTheFile) {
  const auto p = home() / "log.txt";
  ASSERT_TRUE(ov::append_whole(p, "a\n").ok());
  ASSERT_TRUE(ov::append_whole(p, "b\nc\n").ok());
  EXPECT_EQ(read_file(p), "a\nb\nc\n");
  EXPECT_FALSE(ov::append_whole(home() / "missing" / "log.txt", "x\n").ok());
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
