/*
 * Drives ov::edit_shared_file from forked processes and threads to show that no writer's line is
 * lost, and that a refused or failed edit leaves the file as it was. An edit hands its callback
 * the current text, or an empty optional for a missing file; the callback changes that text in
 * place and returns true to have it written. Each child reports through its exit code, since a
 * gtest failure recorded in a child does not reach the parent. The parent must therefore reap the
 * children before it reads the file and compares its lines.
 */
#include "common/shared_file.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class SharedFileTest : public ovtest::TempHomeTest {};

// Builds the new text from what the callback is handed, not from an earlier read, so lines that
// other writers added in the meantime are kept. A missing file counts as empty text, so the first
// append creates it.
ov::Status append_line(const fs::path& path, const std::string& line) {
  return ov::edit_shared_file(path, [&](std::optional<std::string>& text) -> ov::Result<bool> {
    text = text.value_or("") + line + "\n";
    return true;
  });
}

// Order among concurrent writers is not fixed, so lines are compared without it, while a multiset
// still shows a line written twice. The final newline adds no empty entry.
std::multiset<std::string> lines_of(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

// Several programs appending to one list at once (the player, the server, the tools) lose nothing.
TEST_F(SharedFileTest, ConcurrentAppendersLoseNothing) {
  const fs::path list = home() / "eventoslist";
  constexpr int kProcesses = 3;
  constexpr int kThreads = 2;
  constexpr int kAppends = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      // Threads are started only after the fork, because a forked child keeps just the thread that
      // called fork.
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, p, t] {
          for (int i = 0; i < kAppends; ++i) {
            if (!append_line(list, "/m/" + std::to_string(p) + "-" + std::to_string(t) + "-" + std::to_string(i)))
              ok = false;
          }
        });
      }
      // All threads must be done before ok is read, and _exit would end any still running. It also
      // keeps the child from returning into gtest and carrying on with the parent's tests.
      for (auto& th : threads) th.join();
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here too, as WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto got = lines_of(read_file(list));
  std::multiset<std::string> expected;
  for (int p = 0; p < kProcesses; ++p)
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kAppends; ++i)
        expected.insert("/m/" + std::to_string(p) + "-" + std::to_string(t) + "-" + std::to_string(i));
  // 3 processes × 2 threads × 60 appends give 360 distinct lines, from /m/0-0-0 to /m/2-1-59. A
  // lost, doubled or torn line breaks the equality.
  EXPECT_EQ(got, expected);
  auto lock = ov::shared_lock_path(list);
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_TRUE(fs::exists(*lock));
}

// The player, the server and the tools name the same file in different ways (from another working folder,
// through a link to a folder, with "." and ".." in it): all take the one lock, in the one folder of lock
// files under tmp/, and nothing is left beside the station's files.
TEST_F(SharedFileTest, EverySpellingOfAFileTakesTheOneLockAndNoneLiesBesideIt) {
  const fs::path slots = data() / "comerciales" / "9";
  fs::create_directories(slots);
  fs::create_directory_symlink(data() / "comerciales", home() / "enlace");
  const fs::path file = slots / "30.com";
  const fs::path spellings[] = {
      file,
      home() / "enlace" / "9" / "30.com",
      data() / "comerciales" / "." / "9" / ".." / "9" / "30.com",
  };
  constexpr int kAppends = 40;
  std::vector<pid_t> children;
  for (size_t p = 0; p < std::size(spellings); ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      // The append stands to the left of &&, so it still runs after an earlier one has failed.
      for (int i = 0; i < kAppends; ++i)
        ok = append_line(spellings[p], std::to_string(p) + "-" + std::to_string(i)) && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  // A program started elsewhere holds a relative spelling.
  {
    // The working folder belongs to the whole process; the children are already forked and keep
    // their own.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(data() / "comerciales");
    for (int i = 0; i < kAppends; ++i) EXPECT_TRUE(append_line("9/30.com", "r-" + std::to_string(i)));
    // Asked for before the folder is changed back, because a relative name resolves against the
    // working folder of the moment.
    auto relative_lock = ov::shared_lock_path("9/30.com");
    // Restored ahead of the ASSERT, which would return from the test and leave later tests in the
    // wrong folder.
    fs::current_path(old_cwd);
    ASSERT_TRUE(relative_lock.ok());
    EXPECT_EQ(*relative_lock, *ov::shared_lock_path(file));
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Three spellings in children plus the relative one here make 4 × 40 = 160 lines.
  EXPECT_EQ(lines_of(read_file(file)).size(), (std::size(spellings) + 1) * kAppends);
  for (const auto& spelling : spellings) {
    auto lock = ov::shared_lock_path(spelling);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(*lock, *ov::shared_lock_path(file)) << spelling;
    EXPECT_EQ(lock->parent_path(), data() / "tmp" / "locks");
  }
  // Another file of the same name elsewhere has a lock of its own.
  fs::create_directories(data() / "eventos" / "9");
  EXPECT_NE(*ov::shared_lock_path(data() / "eventos" / "9" / "30.com"), *ov::shared_lock_path(file));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(slots)) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"30.com"});
  // A single lock file also shows that asking for the lock path of the other 30.com created
  // nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "tmp" / "locks"), fs::directory_iterator()), 1);
}

TEST_F(SharedFileTest, WhatCannotBeReadIsNeverReplaced) {
  const fs::path bad = write_file("latin1", "can\xe7\xe3o\n");
  const fs::path loop = home() / "loop";
  // The link points to itself, so following it fails with ELOOP. A FIFO with no writer, made next,
  // would block an ordinary open for reading.
  fs::create_symlink(loop, loop);
  const fs::path fifo = home() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {bad, loop, fifo}) {
    bool called = false;
    auto r = ov::edit_shared_file(path, [&](std::optional<std::string>& text) -> ov::Result<bool> {
      // If the editor did run, it would ask for a replacement, so both the flag and the checks
      // after the loop would show it.
      called = true;
      text = "new\n";
      return true;
    });
    EXPECT_FALSE(r.ok()) << path;
    EXPECT_FALSE(called) << path;
  }
  EXPECT_EQ(read_file(bad), "can\xe7\xe3o\n");
  EXPECT_TRUE(fs::is_symlink(loop));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(SharedFileTest, EditorDecidesWhatIsWritten) {
  const fs::path path = home() / "list";
  // Missing: the editor sees nothing and may create it.
  ASSERT_TRUE(append_line(path, "a"));
  EXPECT_EQ(read_file(path), "a\n");
  // Declined: the file is not rewritten.
  const auto inode = [&] {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  };
  // Replacing a file by renaming a new one over it changes the inode, so an equal number means the
  // path still names the same file.
  const auto before = inode();
  ASSERT_TRUE(ov::edit_shared_file(path, [](std::optional<std::string>&) -> ov::Result<bool> { return false; }));
  EXPECT_EQ(inode(), before);
  // An editor's error changes nothing and is returned.
  auto r = ov::edit_shared_file(path, [](std::optional<std::string>& text) -> ov::Result<bool> {
    // The text is changed before the error is returned, to show that the change is dropped with
    // it.
    text = "gone\n";
    return ov::make_error("no");
  });
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(read_file(path), "a\n");
  // A missing folder is an error even though the editor agrees to write, unlike a missing file,
  // which is created.
  EXPECT_FALSE(ov::edit_shared_file(home() / "no" / "list", [](std::optional<std::string>&) -> ov::Result<bool> {
                 return true;
               }).ok());
}

}  // namespace
