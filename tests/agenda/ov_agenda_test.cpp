// The real ov-agenda binary, started once as a process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/civil_clock.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the built ov-agenda binary through the shell on a temporary home and judges it by its exit
// code, its stderr text and the files it leaves under the data folder. The tests prepare that
// folder first, then call correr, which sends stderr to one file in the home. Each run overwrites
// that file, so a test reads it before the next call.
class OvAgenda : public ovtest::TempHomeTest {
 protected:
  int correr(const std::string& args, const std::string& ov_log = "info") {
    const std::string cmd = "HOME='" + home().string() + "' OV_LOG='" + ov_log + "' '" + std::string(OV_BIN_DIR) +
                            "/ov-agenda' " + args + " 2>'" + (home() / "stderr").string() + "'";
    const int st = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code; a shell ended by a signal gives -1,
    // which no test expects.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(OvAgenda, OnAnEmptyHomeItSaysTheDataFolderIsMissing) {
  fs::remove_all(home() / ".ovtv");
  EXPECT_EQ(correr("--una-vez"), 1);
  EXPECT_NE(read_file(home() / "stderr").find("no existe la carpeta de datos"), std::string::npos)
      << read_file(home() / "stderr");
  // The failed run must not create the folder it reported as missing.
  EXPECT_FALSE(fs::exists(home() / ".ovtv"));
}

TEST_F(OvAgenda, OnePassFillsTheSlotOfTheMinute) {
  // Hour and minute go into the path without padding: 9:05 gives eventos/9/5.com.
  const ov::CivilTime t = ov::civil_now();
  // The minute on the clock; a minute turning meanwhile is within the grace.
  write_file(data() / "eventos" / std::to_string(t.hour) / (std::to_string(t.minute) + ".com"), "/e/1.mp3|0|0|0\n");
  EXPECT_EQ(correr("--una-vez"), 0) << read_file(home() / "stderr");
  EXPECT_EQ(read_file(data() / "tmp" / "eventoslist"), "/e/1.mp3|0|0|0\n") << read_file(home() / "stderr");
  EXPECT_TRUE(fs::exists(data() / "agenda" / "registro"));
  // A second pass leaves the slot holding its single line, not two.
  EXPECT_EQ(correr("--una-vez"), 0);
  EXPECT_EQ(read_file(data() / "tmp" / "eventoslist"), "/e/1.mp3|0|0|0\n");
  EXPECT_EQ(correr("--bad"), 2);
}

// As `make run` starts it, without OV_LOG: what goes wrong with the grid is said.
TEST_F(OvAgenda, WithoutOvLogAGridFolderGoneIsSaid) {
  const ov::CivilTime t = ov::civil_now();
  // Two grids, so an hour that turns before the process reads its clock still finds one; % 24
  // wraps 23 to 0.
  for (int h : {t.hour, (t.hour + 1) % 24}) {
    write_file(
        data() / "parrilla" / std::to_string(t.weekday) / (std::to_string(h) + "-" + std::to_string(h + 1) + ".mus"),
        (home() / "ya_no_esta").string() + "/*\nHora\n");
  }
  EXPECT_EQ(correr("--una-vez", ""), 0);
  const std::string err = read_file(home() / "stderr");
  EXPECT_NE(err.find("error ov-agenda: el elemento \"" + (home() / "ya_no_esta").string() + "/*\""), std::string::npos)
      << err;
  EXPECT_EQ(err.find(" info "), std::string::npos) << err;
  EXPECT_EQ(read_file(data() / "tmp" / "playlist4"), "") << "no announcement on its own";
}

}  // namespace
