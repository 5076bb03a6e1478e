// First-start installation, the relay start rule and the tool launchers of the player.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "estudio/ui/install.hpp"
#include "estudio/ui/startup.hpp"
#include "estudio/ui/tool_launchers.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::LogCapture;

// Gives the permission bits of a path, or 0 when stat fails. A missing path therefore fails a
// comparison with 0700 or 0600 instead of stopping the test.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  // The mask drops the file type bits: a directory's 040700 becomes 0700. Set-id and sticky bits
  // stay in, so an unexpected one also fails the comparison.
  return st.st_mode & 07777;
}

class InstallTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // A truly empty home: no data folder yet.
    fs::remove_all(home() / ".ovtv");
    program_ = home() / "opt";
    fs::create_directories(program_ / "data" / "Time");
  }
  fs::path time_dir() const { return home() / ".ovtv" / "data" / "panel" / "Time"; }
  fs::path source() const { return program_ / "data" / "Time"; }
  fs::path config() const { return home() / ".ovtv" / "data" / "tmp" / "ovtv.config"; }
  fs::path program_;
};

TEST_F(InstallTest, FirstStartCreatesFoldersPrivateDataTemplateIconsAndVolumes) {
  write_file(source() / "HRS00.mp3", "a");
  write_file(source() / "MIN07.mp3", "b");
  ov::instalar_inicio(home(), program_);

  for (const char* dir : {"inicio-espacio-pub", "fin-espacio-pub", "pisadores", "Intercultural"}) {
    EXPECT_TRUE(fs::is_directory(home() / "Ondivo" / dir)) << dir;
  }
  for (const fs::path& dir : {home() / ".ovtv", home() / ".ovtv" / "data", home() / ".ovtv" / "data" / "tmp"}) {
    // The comparison is exact, so one extra bit for group or others is enough to fail.
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_EQ(mode_of(config()), 0600u);
  const std::string h = home().string();
  // The whole text is compared, so blank lines and their positions count. The pisadores path is
  // written bare, while the Intercultural path is in double quotes.
  EXPECT_EQ(read_file(config()),
            "\n\nOndivo\n3\n1\n" + h + "/Ondivo/pisadores\n5\n\n5.0\n\n\"" + h + "/Ondivo/Intercultural\"\n");
  EXPECT_EQ(read_file(time_dir() / "HRS00.mp3"), "a");
  EXPECT_EQ(read_file(time_dir() / "MIN07.mp3"), "b");
  for (const char* size : {"48x48", "256x256"}) {
    const auto icon = home() / ".local/share/icons/hicolor" / size / "apps/ondivo-player.png";
    // Characters 1 to 3 of a PNG file spell its name; byte 0 is a non-text signature byte and is
    // skipped. On an empty file substr(1, 3) throws, which also fails the test.
    EXPECT_EQ(read_file(icon).substr(1, 3), "PNG") << size;
  }
  EXPECT_EQ(read_file(home() / ".ovtv/data/tmp/upvol"), "90");
  EXPECT_EQ(read_file(home() / ".ovtv/data/tmp/downvol"), "20");
}

TEST_F(InstallTest, ExistingFilesAreNeverRewritten) {
  write_file(config(), "");  // an empty settings file stays empty
  write_file(home() / ".ovtv/data/tmp/upvol", "55");
  write_file(source() / "HRS00.mp3", "new");
  write_file(time_dir() / "HRS00.mp3", "old");
  write_file(source() / "MIN01.mp3", "x");  // HRS00 present: the set counts as installed
  // Both icon sizes are put in place beforehand, which is why the install_desktop_icon call at the
  // end has nothing to do and returns false.
  for (const char* size : {"48x48", "256x256"}) {
    write_file(home() / ".local/share/icons/hicolor" / size / "apps/ondivo-player.png", "mine");
  }
  ov::instalar_inicio(home(), program_);

  EXPECT_EQ(read_file(config()), "");
  EXPECT_EQ(read_file(home() / ".ovtv/data/tmp/upvol"), "55");
  // This file was not written beforehand, so it gets its default although upvol beside it is kept:
  // each volume file is decided on its own.
  EXPECT_EQ(read_file(home() / ".ovtv/data/tmp/downvol"), "20");
  EXPECT_EQ(read_file(time_dir() / "HRS00.mp3"), "old");
  EXPECT_FALSE(fs::exists(time_dir() / "MIN01.mp3"));
  EXPECT_FALSE(ov::install_desktop_icon(home()));
}

// Calls install_time_files directly with HRS01 in place rather than HRS00. Here the choice is made
// file by file: the present one is kept and the absent one is copied.
TEST_F(InstallTest, OnlyMissingLowerCaseMp3TimeFilesAreCopied) {
  write_file(source() / "HRS01.mp3", "new");
  write_file(time_dir() / "HRS01.mp3", "kept");
  write_file(source() / "MIN02.mp3", "m");
  write_file(source() / "MIN03.MP3", "caps");
  write_file(source() / "README", "none");
  LogCapture logs;
  ov::install_time_files(home(), program_);
  EXPECT_EQ(read_file(time_dir() / "HRS01.mp3"), "kept");
  EXPECT_EQ(read_file(time_dir() / "MIN02.mp3"), "m");
  EXPECT_FALSE(fs::exists(time_dir() / "MIN03.MP3"));
  EXPECT_FALSE(fs::exists(time_dir() / "README"));
  // The logged number counts copies, not candidates. Of four source files only MIN02.mp3 is new
  // and has the accepted extension, hence 1.
  ASSERT_EQ(logs.at(spdlog::level::info, "install_time_files: 1 archivos instalados").size(), 1u);
}

TEST_F(InstallTest, MissingSourceOrProgramFolderLeavesTimeFolderAndLogs) {
  fs::remove_all(source());
  LogCapture logs;
  ov::install_time_files(home(), program_);
  EXPECT_EQ(logs.at(spdlog::level::warn, "install_time_files: carpeta fuente no encontrada").size(), 1u);
  // No program folder at all is logged as an error, whereas a known program folder without
  // recordings gave a warning. The error count of 1 also shows that the first call logged none.
  ov::install_time_files(home(), std::nullopt);
  EXPECT_EQ(logs.at(spdlog::level::err, "install_time_files:").size(), 1u);
  // Neither call may leave an empty destination folder behind.
  EXPECT_FALSE(fs::exists(time_dir()));
}

TEST(RelayRule, StartsOnlyWhenOnWithEightAsciiDigitsAndAToken) {
  // After the first row, which starts the relay, each row breaks one condition. The last two ids
  // are eight bytes long, so a length check alone would accept them; the leading space and the
  // non-ASCII final byte must be refused as non-digits.
  struct Case {
    bool relay;
    const char* id;
    const char* token;
    bool starts;
  };
  const Case cases[] = {
      {true, "12345678", "secreto", true},
      {true, "1234567", "secreto", false},
      {true, "123456789", "secreto", false},
      {true, "1234a678", "secreto", false},
      {true, "", "secreto", false},
      {false, "12345678", "secreto", false},
      {true, "12345678", "", false},
      {true, " 1234567", "secreto", false},
      {true, "1234567\xd9", "secreto", false},
  };
  for (const auto& c : cases) {
    ov::OndivoConfig cfg;
    cfg.relay = c.relay;
    cfg.relay_id = c.id;
    cfg.client_token = c.token;
    EXPECT_EQ(ov::relay_should_start(cfg), c.starts) << c.relay << " '" << c.id << "' '" << c.token << "'";
  }
}

TEST(LocaleCode, LanguageIndexGivesTwoLetterCode) {
  EXPECT_EQ(ov::locale_code(0), "es");
  EXPECT_EQ(ov::locale_code(1), "en");
  EXPECT_EQ(ov::locale_code(2), "pt");
}

class LauncherTest : public ovtest::TempHomeTest {};

TEST_F(LauncherTest, ToolPathIsBesideThePlayerAndNeverTheWorkingFolder) {
  EXPECT_EQ(ov::tool_program_path("ov-anuncios", fs::path("/opt/estudio")), "/opt/estudio/ov-anuncios");
  // Without a known program folder the answer depends on the tool: ov-listas has no path at all,
  // while ov-captura falls back to its bare name.
  EXPECT_EQ(ov::tool_program_path("ov-listas", std::nullopt), std::nullopt);
  EXPECT_EQ(ov::tool_program_path("ov-captura", std::nullopt), "ov-captura");
}

TEST_F(LauncherTest, MissingToolLogsExactlyOneLineWithQuotedPath) {
  LogCapture logs;
  // No bin folder is made in this test, so starting the tool fails with the "no such file" error
  // that the expected line ends with.
  ov::launch_tool("ov-mirador", home() / "bin");
  const auto lines = logs.at(spdlog::level::err);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "No se pudo lanzar ov-mirador (\"" + (home() / "bin" / "ov-mirador").string() +
                          "\"): No such file or directory");
}

TEST_F(LauncherTest, PresentToolStartsWithoutArgumentsAndLeavesNoZombie) {
  const auto bin = home() / "bin";
  const auto marker = home() / "ran";
  // The script writes its argument count to the marker file, so "0" proves that it ran and that
  // nothing was passed to it.
  write_file(bin / "ov-informes", "#!/bin/sh\necho \"$#\" > '" + marker.string() + "'\n");
  // The execute bit is required; without it the script could not be started directly.
  fs::permissions(bin / "ov-informes", fs::perms::owner_all);
  LogCapture logs;
  ov::launch_tool("ov-informes", bin);
  // The tool runs on its own, so the result must be awaited. The shell creates the marker empty
  // before echo fills it, so the wait is for content, not for existence.
  ovtest::poll_until([&] { return !read_file(marker).empty(); }, 60);
  EXPECT_EQ(read_file(marker), "0\n");
  EXPECT_TRUE(logs.at(spdlog::level::err).empty());
  // The launcher double-forks, so no child of ours is left to reap.
  errno = 0;
  // With WNOHANG, waitpid would return 0 for a child still running and a process id for one that
  // has ended. Only -1 with ECHILD means that there is no child at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The temporary home holds no operator program, so the click must end in a single error line.
TEST_F(LauncherTest, MissingOperatorProgramLogsOneLine) {
  LogCapture logs;
  ov::on_operator_launch_clicked(home());
  const auto lines = logs.at(spdlog::level::err, "No se pudo lanzar Operador: ");
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
