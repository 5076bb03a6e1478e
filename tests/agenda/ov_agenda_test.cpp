// The real ov-agenda binary, started once as a process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/civil_clock.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

class OvAgenda : public ovtest::TempHomeTest {
 protected:
  int correr(const std::string& args) {
    const std::string cmd = "HOME='" + home().string() + "' OV_LOG=info '" + std::string(OV_BIN_DIR) + "/ov-agenda' " +
                            args + " 2>'" + (home() / "stderr").string() + "'";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(OvAgenda, OnAnEmptyHomeItSaysTheDataFolderIsMissing) {
  fs::remove_all(home() / ".ovtv");
  EXPECT_EQ(correr("--una-vez"), 1);
  EXPECT_NE(read_file(home() / "stderr").find("no existe la carpeta de datos"), std::string::npos)
      << read_file(home() / "stderr");
  EXPECT_FALSE(fs::exists(home() / ".ovtv"));
}

TEST_F(OvAgenda, OnePassFillsTheSlotOfTheMinute) {
  const ov::CivilTime t = ov::civil_now();
  // The minute on the clock; a minute turning meanwhile is within the grace.
  write_file(data() / "eventos" / std::to_string(t.hour) / (std::to_string(t.minute) + ".com"), "/e/1.mp3|0|0|0\n");
  EXPECT_EQ(correr("--una-vez"), 0) << read_file(home() / "stderr");
  EXPECT_EQ(read_file(data() / "tmp" / "eventoslist"), "/e/1.mp3|0|0|0\n") << read_file(home() / "stderr");
  EXPECT_TRUE(fs::exists(data() / "agenda" / "registro"));
  EXPECT_EQ(correr("--una-vez"), 0);
  EXPECT_EQ(read_file(data() / "tmp" / "eventoslist"), "/e/1.mp3|0|0|0\n");
  EXPECT_EQ(correr("--bad"), 2);
}

}  // namespace
