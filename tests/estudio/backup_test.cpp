/*
 * Exercises ov::create_backup_zip and ov::restore_backup_zip on real files under a temporary home.
 * BackupTest lays out a small station plus files that must stay out of a backup, and each test
 * then writes an archive, restores one, or does both, and compares counts, bytes and folder
 * listings. Archives made here are checked through Python's zipfile, so an error shared by the
 * project's own writer and reader cannot hide. Cases the writer would not produce come from
 * prebuilt fixture archives. Failure tests also check the disk afterwards, because an operation
 * that fails must leave what was there before.
 */
#include "estudio/core/backup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "common/process.hpp"
#include "support/child_usage.hpp"
#include "support/fixtures_dir.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

struct ZipInfo {
  std::string name;
  int method = -1;
  std::string extra;     // hex, "-" when none
  std::string datetime;  // YYYYmmddHHMMSS from the DOS fields
};

// Reads an archive's directory with Python's zipfile, an independent reader.
std::vector<ZipInfo> list_zip(const fs::path& archive) {
  // The doubled backslash leaves \t for Python to interpret. The script prints one line per entry
  // with four tab-separated fields, in the order the loop below reads them; '-' stands in for an
  // empty extra field.
  const char* script =
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.filename, i.compress_type, i.extra.hex() or '-', '%04d%02d%02d%02d%02d%02d' % i.date_time, "
      "sep='\\t')\n";
  // With -c, sys.argv[1] is the first argument after the script, so the archive path needs no
  // quoting inside the Python code.
  auto out = ov::run_capture({"python3", "-c", script, archive.string()});
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
  // compile in a function that returns one. The test is marked as failed and the code goes on,
  // hence the separate check of `out` before it is read.
  EXPECT_TRUE(out && out->exit_code == 0) << archive;
  std::vector<ZipInfo> infos;
  if (!out) return infos;
  std::istringstream in(out->out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ZipInfo i;
    std::string method;
    std::getline(fields, i.name, '\t');
    std::getline(fields, method, '\t');
    std::getline(fields, i.extra, '\t');
    std::getline(fields, i.datetime, '\t');
    i.method = std::stoi(method);
    infos.push_back(i);
  }
  return infos;
}

// Holds each byte value once, NUL, CR and LF included, so text-mode handling or a C-string copy
// anywhere on the way through the archive would change the content.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// The counts expected by the tests follow station_.size(), so adding a file here adjusts them. The
// folder list in the first test and the 7 in BackupTwiceReplacesTheArchive are written by hand and
// must be changed along with any new folder.
class BackupTest : public ovtest::TempHomeTest {
 protected:
  // A station's files (relative to home) and their contents; plus files a backup must not take.
  void SetUp() override {
    TempHomeTest::SetUp();
    // Eight files in six folders. Folder comerciales/8 has two files, which shows that a folder
    // gets one entry and not one per file; the other special cases are a non-ASCII name and a file
    // of zero length.
    station_ = {
        {".ovtv/data/tmp/ovtv.config", "\n\nRadio Sur\n3\n1\n\n1\n\n5\n\n\n7777\nsecreto\n0\n\n3\n\n"},
        {".ovtv/data/botonera/config.json", "{\"tabs\": []}\n"},
        {".ovtv/data/parrilla/lunes/08-09.mus", "/m/a.mp3\n"},
        {".ovtv/data/parrilla/lunes/08-09.pisador", "/m/pisadores\n"},
        {".ovtv/data/comerciales/8/15.com", "/c/spot.mp3|1234567|20250101|20251231\n"},
        {".ovtv/data/comerciales/8/30.com", "/c/otro.mp3|67|20250101|20251231\n"},
        {".ovtv/data/comerciales/9/ñandú.com", all_bytes()},
        {".ovtv/data/eventos-espera/10/00.com", ""},
    };
    for (const auto& [name, content] : station_) write_file(name, content);
    write_file(".bashrc", "alias x=y\n");
    // Lies in the same folder as ovtv.config, which is backed up, so the selection has to work on
    // file names and not only on folders.
    write_file(".ovtv/data/tmp/upvol", "90");
    write_file(".ovtv/data/reporte/OV6-parrilla-2025-03-07.txt", "x\n");
    // Under home but outside .ovtv, so archives written here do not mix with the station's own
    // files.
    out_ = home() / "out";
    fs::create_directories(out_);
  }

  // The fixture archives, made once per build by tests/fixtures/make_zip_fixtures.py; only read here.
  static fs::path fixtures() {
    const fs::path dir = ovtest::built_fixtures_dir("zip");
    EXPECT_TRUE(fs::is_directory(dir)) << dir << " was not made (see the build's output)";
    return dir;
  }

  // Each key serves twice: as the path below home and as the entry name expected in the archive.
  std::map<std::string, std::string> station_;
  fs::path out_;
};

TEST_F(BackupTest, ArchiveHoldsTheStationFilesWithTheirFolders) {
  const fs::path archive = out_ / "ondivo-backup.zip";
  // Local time five hours off UTC, so an entry stamped in local time shows.
  const char* old_tz = std::getenv("TZ");
  // The value is copied because the setenv call below may overwrite or release the memory getenv
  // points to. An unset TZ is kept apart from an empty one, so that it can be unset again
  // afterwards.
  const std::optional<std::string> saved_tz = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  ::setenv("TZ", "OVT-5", 1);
  ::tzset();
  const std::time_t before = std::time(nullptr);
  auto count = ov::create_backup_zip(archive, home());
  const std::time_t after = std::time(nullptr);
  // TZ is put back before the first ASSERT, since a failed ASSERT returns at once and would leave
  // later tests in the altered zone.
  if (saved_tz) {
    ::setenv("TZ", saved_tz->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, station_.size());

  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the archive holds the server token";

  const auto infos = list_zip(archive);
  std::vector<std::string> names, files;
  for (const auto& i : infos) names.push_back(i.name);
  for (const auto& [name, content] : station_) files.push_back(name);
  std::vector<std::string> expected = files;
  // Only folders that directly hold a file get an entry: .ovtv/data/parrilla/lunes/ is listed,
  // .ovtv/data/parrilla/ is not. Eight files and these six folders make 14 names.
  for (const char* folder :
       {".ovtv/data/tmp/", ".ovtv/data/botonera/", ".ovtv/data/parrilla/lunes/", ".ovtv/data/comerciales/8/",
        ".ovtv/data/comerciales/9/", ".ovtv/data/eventos-espera/10/"}) {
    expected.push_back(folder);
  }
  EXPECT_THAT(names, UnorderedElementsAreArray(expected));
  // Guards the iterator arithmetic below, which would run past the end of a shorter list.
  ASSERT_GE(names.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 4),
              ElementsAre(".ovtv/data/tmp/", ".ovtv/data/tmp/ovtv.config", ".ovtv/data/botonera/",
                          ".ovtv/data/botonera/config.json"));

  // Each folder entry comes before the files in it; file entries are Deflate with no extra
  // fields; the DOS time is UTC (two-second resolution).
  for (size_t k = 0; k < infos.size(); ++k) {
    const auto& i = infos[k];
    EXPECT_EQ(i.extra, "-") << i.name;
    std::tm tm{};
    ASSERT_NE(::strptime(i.datetime.c_str(), "%Y%m%d%H%M%S", &tm), nullptr) << i.datetime;
    // timegm reads the fields as UTC whatever TZ says. In POSIX notation OVT-5 is five hours ahead
    // of UTC, so a local stamp would come out 18000 seconds late and break the upper bound.
    const std::time_t stamped = ::timegm(&tm);
    // DOS time counts seconds in steps of two, so a file stamped at 12:00:07 may read 12:00:06,
    // earlier than `before`. The margin of 2 allows for that.
    EXPECT_GE(stamped, before - 2) << i.name << " " << i.datetime;
    EXPECT_LE(stamped, after) << i.name << " " << i.datetime;
    if (i.name.back() == '/') continue;
    EXPECT_EQ(i.method, 8) << i.name;
    // The + 1 keeps the slash, as folder entries end in one: .ovtv/data/tmp/ovtv.config gives
    // .ovtv/data/tmp/.
    const std::string parent = i.name.substr(0, i.name.rfind('/') + 1);
    bool folder_before = false;
    for (size_t j = 0; j < k; ++j) folder_before |= infos[j].name == parent;
    EXPECT_TRUE(folder_before) << i.name;
  }
}

TEST_F(BackupTest, RestoreIntoAnEmptyHomeGivesTheSameBytes) {
  const fs::path archive = out_ / "b.zip";
  auto made = ov::create_backup_zip(archive, home());
  ASSERT_TRUE(made) << made.error();

  const fs::path dest = home() / "otra";
  fs::create_directories(dest);
  auto restored = ov::restore_backup_zip(archive, dest);
  ASSERT_TRUE(restored) << restored.error();
  // Both counts cover files only. The six folder entries are in neither, so the two numbers can be
  // compared directly.
  EXPECT_EQ(*restored, *made);
  for (const auto& [name, content] : station_) EXPECT_EQ(read_file(dest / name), content) << name;
  EXPECT_FALSE(fs::exists(dest / ".bashrc"));
  EXPECT_FALSE(fs::exists(dest / ".ovtv/data/tmp/upvol"));
  struct stat st {};
  ASSERT_EQ(::stat((dest / ".ovtv/data/tmp/ovtv.config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A station's backup holds thousands of small slot files: waiting for the disk once per file made a restore
// take minutes. The staged files are made durable together, then each folder once.
TEST_F(BackupTest, ARestoreOfManyFilesWaitsForTheDiskPerFolderNotPerFile) {
  const fs::path station = home() / "grande";
  constexpr int kHours = 4;
  constexpr int kMinutes = 60;
  for (int h = 0; h < kHours; ++h) {
    for (int m = 0; m < kMinutes; ++m) {
      // h * 60 + m runs from 0 to 239 without repeating, so each file has its own content and two
      // files swapped during the restore would be noticed.
      write_file(station / ".ovtv/data/comerciales" / std::to_string(h) / (std::to_string(m) + ".com"),
                 "/m/cuña-" + std::to_string(h * kMinutes + m) + ".mp3|1234567|20260101|20261231\n");
    }
  }
  const fs::path archive = out_ / "grande.zip";
  auto made = ov::create_backup_zip(archive, station);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(*made, static_cast<size_t>(kHours * kMinutes));

  const fs::path dest = home() / "dest";
  // One target already exists, so the comparison at the end also proves that a restore replaces an
  // older file.
  write_file(dest / ".ovtv/data/comerciales/0/0.com", "old\n");
  // Read after the backup and just before the restore, so that only the difference is charged to
  // the restore.
  const std::uint64_t fsyncs_before = ovtest::fsync_calls();
  auto restored = ov::restore_backup_zip(archive, dest);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, *made);
  // One per hour folder and a few for the folders above them; never one per file.
  EXPECT_LE(ovtest::fsync_calls() - fsyncs_before, kHours + 4u);
  for (int h = 0; h < kHours; ++h) {
    for (int m = 0; m < kMinutes; ++m) {
      const fs::path rel = fs::path(".ovtv/data/comerciales") / std::to_string(h) / (std::to_string(m) + ".com");
      ASSERT_EQ(read_file(dest / rel), read_file(station / rel)) << rel;
    }
  }
}

// config.json is the only file in botonera, so removing it must also make the folder's entry
// disappear. The link points from parrilla/lunes back to parrilla, and a walk that followed it
// blindly would descend through lunes/bucle/lunes/bucle without end.
TEST_F(BackupTest, MissingFilesAreLeftOutAndLinkLoopsEnd) {
  fs::remove(home() / ".ovtv/data/botonera/config.json");
  fs::create_directory_symlink(home() / ".ovtv/data/parrilla", home() / ".ovtv/data/parrilla/lunes/bucle");
  const fs::path archive = out_ / "b.zip";
  auto count = ov::create_backup_zip(archive, home());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, station_.size() - 1);
  for (const auto& i : list_zip(archive)) {
    EXPECT_EQ(i.name.find("botonera"), std::string::npos);
    EXPECT_EQ(i.name.find("bucle"), std::string::npos) << "a folder already walked is not walked again";
  }
}

TEST_F(BackupTest, FailedBackupKeepsThePreviousArchive) {
  const fs::path archive = out_ / "b.zip";
  ASSERT_TRUE(ov::create_backup_zip(archive, home()));
  const std::string first = read_file(archive);

  // Something in a schedule folder that cannot be read as a file ends the backup with an error.
  ASSERT_EQ(::mkfifo((home() / ".ovtv/data/comerciales/8/45.com").c_str(), 0644), 0);
  auto failed = ov::create_backup_zip(archive, home());
  EXPECT_FALSE(failed);
  EXPECT_EQ(read_file(archive), first);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(out_)) left.push_back(e.path());
  EXPECT_THAT(left, ElementsAre(archive)) << "no temporary file is left behind";

  // The target's parent folder does not exist, and this is an error too.
  EXPECT_FALSE(ov::create_backup_zip(home() / "falta" / "b.zip", home()));
}

TEST_F(BackupTest, BackupTwiceReplacesTheArchive) {
  const fs::path archive = out_ / "b.zip";
  ASSERT_TRUE(ov::create_backup_zip(archive, home()));
  write_file(".ovtv/data/eventos/7/00.com", "/e/x.mp3|1|20250101|20251231\n");
  auto second = ov::create_backup_zip(archive, home());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, station_.size() + 1);
  // Eight files plus the new one, and six folders plus eventos/7: 9 + 7 = 16 entries.
  EXPECT_EQ(list_zip(archive).size(), station_.size() + 1 + 7);
}

TEST_F(BackupTest, EmptyStationGivesAValidEmptyArchive) {
  const fs::path empty_home = home() / "vacia";
  fs::create_directories(empty_home);
  const fs::path archive = out_ / "vacio.zip";
  auto count = ov::create_backup_zip(archive, empty_home);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(list_zip(archive).empty());
  // An archive without entries restores successfully with a count of 0, which callers must not
  // mistake for a failure.
  auto restored = ov::restore_backup_zip(archive, empty_home);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, 0u);
}

TEST_F(BackupTest, RestoresEveryCompressionMethodOfTheReader) {
  const fs::path dir = fixtures();
  std::string text;
  for (int i = 0; i < 20; ++i) text += "/m/musica/tema uno.mp3\t215\n/m/musica/tema dos.mp3\t180\n";
  for (const std::string method : {"stored", "bzip2", "lzma", "xz", "zstd"}) {
    // The destination is not created beforehand, so the restore has to make it, and each method
    // gets its own so that no result can come from an earlier round.
    const fs::path dest = home() / ("dest-" + method);
    auto restored = ov::restore_backup_zip(dir / ("method-" + method + ".zip"), dest);
    ASSERT_TRUE(restored) << method << ": " << restored.error();
    EXPECT_EQ(*restored, 1u) << method;
    EXPECT_EQ(read_file(dest / ".ovtv/data/parrilla/1" / (method + ".mus")), text) << method;
  }
}

TEST_F(BackupTest, Deflate64EntriesFromSevenZipAreRead) {
  // 7-Zip's Deflate64 alone, and beside a plain Deflate entry.
  const std::pair<const char*, const char*> archives[] = {{"deflate64.zip", ".ovtv/data/parrilla/1/08-09.pisador"},
                                                          {"mixed.zip", ".ovtv/data/parrilla/1/00-01.mus"}};
  for (const auto& [archive, other] : archives) {
    SCOPED_TRACE(archive);
    const fs::path dest = home() / "dest" / archive;
    auto restored = ov::restore_backup_zip(fixtures() / archive, dest);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, 2u);
    for (const char* name : {".ovtv/data/parrilla/1/grande.mus", other}) {
      const std::string original = read_file(fixtures() / "d64-src" / name);
      // Two empty strings would compare equal below and prove nothing, so the original must have
      // content first.
      EXPECT_FALSE(original.empty());
      EXPECT_TRUE(read_file(dest / name) == original) << name;  // not EXPECT_EQ: 342 000 bytes
    }
  }
  const fs::path dest = home() / "dest";

  auto damaged = ov::restore_backup_zip(fixtures() / "deflate64-damaged.zip", dest / "otra");
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.error(), ::testing::HasSubstr("grande.mus"));
  // Only `otra` is checked, because the loop above has already created its parent.
  EXPECT_FALSE(fs::exists(dest / "otra"));
}

TEST_F(BackupTest, BadCrcChangesNothing) {
  const fs::path dest = home() / "dest";
  write_file(dest / ".ovtv/data/eventos/8/00.com", "old\n");
  auto restored = ov::restore_backup_zip(fixtures() / "bad-crc.zip", dest);
  ASSERT_FALSE(restored);
  EXPECT_THAT(restored.error(), ::testing::HasSubstr("15.com"));
  // The good entry precedes the damaged one, so a restore that wrote entries as it read them would
  // already have replaced this file.
  EXPECT_EQ(read_file(dest / ".ovtv/data/eventos/8/00.com"), "old\n") << "the good entry before it is not written";
  EXPECT_FALSE(fs::exists(dest / ".ovtv/data/eventos/8/15.com"));
}

TEST_F(BackupTest, OnlyNamesOfOurBackupsAreRestored) {
  // The destination sits two levels below home, so an entry that climbs out with ".." lands where
  // the checks below look: in home()/a, which is listed in full, or in home() itself.
  const fs::path dest = home() / "a" / "dest";
  auto restored = ov::restore_backup_zip(fixtures() / "hostile.zip", dest);
  ASSERT_TRUE(restored) << restored.error();
  // Foreign names are passed over without making the restore fail, and they are not counted.
  EXPECT_EQ(*restored, 1u);
  EXPECT_EQ(read_file(dest / ".ovtv/data/comerciales/8/00.com"), "/c/spot.mp3|1234567|20250101|20251231\n");

  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(home() / "a")) {
    if (!e.is_directory()) written.push_back(fs::relative(e.path(), home() / "a").string());
  }
  EXPECT_THAT(written, ElementsAre("dest/.ovtv/data/comerciales/8/00.com"));
  EXPECT_FALSE(fs::exists(home() / "x"));
  EXPECT_FALSE(fs::exists("/etc/x"));
}

// Everything is written as temporaries first; a failure on the last entry leaves no trace of the
// first one, no temporary and no folder made for them.
TEST_F(BackupTest, AFailedRestoreChangesNothing) {
  struct Case {
    const char* archive;
    const char* error;
    bool block_folder;  // a file stands where the last entry needs a folder
  };
  const Case cases[] = {
      {"blocked.zip", "comerciales/9/00.com", true},
      {"long-name.zip", "nnnn.com", false},
      {"dup-names.zip", "nombre repetido", false},
      {"file-and-folder.zip", "su carpeta es otro archivo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path dest = home() / "dest";
    fs::remove_all(dest);
    write_file(dest / ".ovtv/data/eventos/8/00.com", "old\n");
    // The entry comerciales/9/00.com needs a folder where this file stands, so it cannot be put in
    // place.
    if (c.block_folder) write_file(dest / ".ovtv/data/comerciales/9", "a file, not a folder\n");
    auto restored = ov::restore_backup_zip(fixtures() / c.archive, dest);
    ASSERT_FALSE(restored);
    EXPECT_THAT(restored.error(), ::testing::HasSubstr(c.error));
    EXPECT_EQ(read_file(dest / ".ovtv/data/eventos/8/00.com"), "old\n");
    std::vector<std::string> left;
    // The listing includes folders as well as files, so a leftover temporary or a folder created
    // for one makes the comparison fail.
    for (const auto& e : fs::recursive_directory_iterator(dest)) left.push_back(fs::relative(e.path(), dest).string());
    std::vector<std::string> expected = {".ovtv", ".ovtv/data", ".ovtv/data/eventos", ".ovtv/data/eventos/8",
                                         ".ovtv/data/eventos/8/00.com"};
    // Two paths are added because placing the blocking file also creates its parent folder
    // comerciales.
    if (c.block_folder) expected.insert(expected.end(), {".ovtv/data/comerciales", ".ovtv/data/comerciales/9"});
    EXPECT_THAT(left, UnorderedElementsAreArray(expected));
  }
}

TEST_F(BackupTest, TemporariesOfInterruptedWritesAreNotBackedUp) {
  write_file(".ovtv/data/comerciales/8/.ovtmp-x7Kq2a", "half of a slot file");
  const fs::path archive = out_ / "b.zip";
  auto count = ov::create_backup_zip(archive, home());
  ASSERT_TRUE(count) << count.error();
  // The leftover shares a folder with real slot files, so it must be skipped by its name, without
  // an error and without being counted.
  EXPECT_EQ(*count, station_.size());
  for (const auto& i : list_zip(archive)) EXPECT_EQ(i.name.find(".ovtmp-"), std::string::npos) << i.name;
}

// Hostile archives: each is refused, or its foreign entries passed over, in well under a second
// of CPU and with flat memory, measured in a child process of its own.
TEST_F(BackupTest, HostileArchivesAreBoundedInTimeAndMemory) {
  struct Case {
    const char* archive;
    bool restores;      // the one good entry is restored, the foreign ones skipped
    const char* error;  // otherwise: part of the error
  };
  const Case cases[] = {
      {"bomb-foreign.zip", true, ""},
      {"bomb-foreign-three.zip", true, ""},
      {"bomb-declared.zip", false, "el límite es 16777216"},
      {"bomb-lying.zip", false, "superan el tamaño declarado"},
      {"bomb-lying-cap.zip", false, "superan el tamaño declarado"},
      {"bomb-deflate64.zip", false, "superan el tamaño declarado"},
      {"big-config.zip", false, "el límite es 65536"},
      {"big-total.zip", false, "más de 256 MiB"},
      {"many-entries.zip", false, "20001 entradas"},
  };
  const fs::path dir = fixtures();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path dest = home() / "dest";
    // Clears what an earlier case restored; otherwise the checks on this folder could pass or fail
    // because of the previous archive.
    fs::remove_all(dest);
    const auto usage = ovtest::measure_in_child([&] {
      auto r = ov::restore_backup_zip(dir / c.archive, dest);
      // The outcome is turned into text so that success with its count, or the error message, can
      // be checked in the parent through usage.result.
      return r ? "ok " + std::to_string(*r) : "error " + r.error();
    });
    ASSERT_TRUE(usage.ran);
    std::cout << c.archive << ": peak +" << usage.peak_growth_mib << " MiB, cpu " << usage.cpu_seconds << " s, wall "
              << usage.wall_seconds << " s\n";
    // The limits on memory and CPU apply only where the build allows a meaningful measurement; the
    // outcome of the restore is checked in either case.
    if (ovtest::kCostsAreMeasurable) {
      EXPECT_LT(usage.peak_growth_mib, 64.0);
      EXPECT_LT(usage.cpu_seconds, 1.0);
    }
    if (c.restores) {
      EXPECT_EQ(usage.result, "ok 1");
      EXPECT_EQ(read_file(dest / ".ovtv/data/comerciales/8/00.com"), "/c/spot.mp3|1|20250101|20251231\n");
    } else {
      EXPECT_THAT(usage.result, ::testing::StartsWith("error "));
      EXPECT_THAT(usage.result, ::testing::HasSubstr(c.error));
      // A refused archive must not even leave the destination folder behind.
      EXPECT_FALSE(fs::exists(dest));
    }
  }
}

TEST_F(BackupTest, UnreadableArchiveIsAnError) {
  write_file(out_ / "texto.zip", "this is not a zip archive\n");
  // One file exists but is not a zip, the other is missing. Both must fail before the destination
  // is created, which the last check confirms for the two calls together.
  EXPECT_FALSE(ov::restore_backup_zip(out_ / "texto.zip", home() / "dest"));
  EXPECT_FALSE(ov::restore_backup_zip(out_ / "falta.zip", home() / "dest"));
  EXPECT_FALSE(fs::exists(home() / "dest"));
}

}  // namespace
