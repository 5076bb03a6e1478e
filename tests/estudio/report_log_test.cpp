#include "estudio/core/report_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "common/civil_clock.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;

class ReportLogTest : public ovtest::TempHomeTest {
 protected:
  void TearDown() override {
    // A line left waiting would be written into the next test's files.
    EXPECT_TRUE(ovtest::poll_until([] { return ov::report_lines_waiting() == 0; }, 60));
    ovtest::TempHomeTest::TearDown();
  }
  fs::path report(const std::string& name) const { return data() / "reporte" / name; }
};

TEST_F(ReportLogTest, LineAndFileNameMatchTheReportFormat) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  ASSERT_FALSE(fs::exists(data() / "reporte"));
  ov::log_parrilla("/m/musica/tema.mp3", 215.97);
  EXPECT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")),
            "2025-03-07,09:05:00,/m/musica/tema.mp3,215,seg,parrilla\n");
}

TEST_F(ReportLogTest, EachKindGoesToItsOwnFileAndAppends) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 12, 31, 18, 0, 7));
  struct Case {
    std::function<void(const fs::path&, double)> log;
    std::string file, kind;
  };
  const Case cases[] = {
      {ov::log_parrilla, "OV6-parrilla-2025-12-31.txt", "parrilla"},
      {ov::log_comercial, "OV6-comercial-2025-12-31.txt", "comercial"},
      {ov::log_evento, "OV6-evento-2025-12-31.txt", "evento"},
  };
  for (const auto& c : cases) {
    c.log("/a.mp3", 30);
    c.log("/b.mp3", 31);
    EXPECT_EQ(read_file(report(c.file)),
              "2025-12-31,18:00:07,/a.mp3,30,seg," + c.kind + "\n2025-12-31,18:00:07,/b.mp3,31,seg," + c.kind + "\n");
  }
}

TEST_F(ReportLogTest, MidnightSplitsTheDays) {
  int calls = 0;
  ov::ScopedCivilClock clock(
      [&calls] { return calls++ == 0 ? ov::make_civil(2025, 3, 7, 23, 59, 59) : ov::make_civil(2025, 3, 8, 0, 0, 0); });
  ov::log_comercial("/c/spot.mp3", 20);
  ov::log_comercial("/c/spot.mp3", 20);
  EXPECT_EQ(read_file(report("OV6-comercial-2025-03-07.txt")), "2025-03-07,23:59:59,/c/spot.mp3,20,seg,comercial\n");
  EXPECT_EQ(read_file(report("OV6-comercial-2025-03-08.txt")), "2025-03-08,00:00:00,/c/spot.mp3,20,seg,comercial\n");
}

TEST_F(ReportLogTest, SecondsAndPathsAreWrittenAsOneLine) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  struct Case {
    std::string path;
    double seconds;
    std::string line;
  };
  const Case cases[] = {
      {"/m/a, b.mp3", 0.4, "/m/a, b.mp3,0"},
      {"/m/x.mp3", -3, "/m/x.mp3,0"},
      {"/m/x.mp3", std::numeric_limits<double>::quiet_NaN(), "/m/x.mp3,0"},
      {"/m/x.mp3", 3600.999, "/m/x.mp3,3600"},
      {"/m/\xFF\xFE.mp3", 1, "/m/\xEF\xBF\xBD\xEF\xBF\xBD.mp3,1"},
      {"/m/a\nb\r\n.mp3", 2,
       "/m/a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD.mp3,2"},
  };
  std::string expected;
  for (const auto& c : cases) {
    ov::log_evento(c.path, c.seconds);
    expected += "2025-03-07,09:05:00," + c.line + ",seg,evento\n";
  }
  EXPECT_EQ(read_file(report("OV6-evento-2025-03-07.txt")), expected);
}

// Airings while the disk is full: every file stays line-complete, the lines wait in memory in order, and once the
// disk takes them again they are there whole and once, with one error line when writing stopped and one when it
// came back.
TEST_F(ReportLogTest, AiringsWhileTheDiskIsFullAreWrittenWholeAndOnceWhenSpaceReturns) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  ovtest::LogCapture log(spdlog::level::info);
  ov::log_parrilla("/m/antes.mp3", 200);
  const std::string before = "2025-03-07,09:05:00,/m/antes.mp3,200,seg,parrilla\n";
  ASSERT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")), before);
  {
    ovtest::FileSizeLimit full(before.size() + 20);  // room for part of a line only
    ov::log_parrilla("/m/durante-1.mp3", 201);
    ov::log_comercial("/c/spot.mp3", 30);
    ov::log_parrilla("/m/durante-2.mp3", 202);
    EXPECT_EQ(ov::report_lines_waiting(), 3u);
    EXPECT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")), before);
    EXPECT_EQ(log.at(spdlog::level::err).size(), 1u);
  }
  ASSERT_TRUE(ovtest::poll_until([] { return ov::report_lines_waiting() == 0; }, 60));
  ov::log_parrilla("/m/despues.mp3", 203);
  EXPECT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")),
            before +
                "2025-03-07,09:05:00,/m/durante-1.mp3,201,seg,parrilla\n"
                "2025-03-07,09:05:00,/m/durante-2.mp3,202,seg,parrilla\n"
                "2025-03-07,09:05:00,/m/despues.mp3,203,seg,parrilla\n");
  EXPECT_EQ(read_file(report("OV6-comercial-2025-03-07.txt")), "2025-03-07,09:05:00,/c/spot.mp3,30,seg,comercial\n");
  EXPECT_EQ(log.at(spdlog::level::err).size(), 2u);
}

// A folder that cannot be made (a file stands in its place): the airing waits, and is written once it can be.
TEST_F(ReportLogTest, AnAiringWaitsForAFolderThatCannotBeMade) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  write_file(data() / "reporte", "a file where the folder should be");
  ov::log_parrilla("/m/x.mp3", 10);  // must neither throw nor crash
  EXPECT_EQ(read_file(data() / "reporte"), "a file where the folder should be");
  EXPECT_EQ(ov::report_lines_waiting(), 1u);
  fs::remove(data() / "reporte");
  ASSERT_TRUE(ovtest::poll_until([] { return ov::report_lines_waiting() == 0; }, 60));
  EXPECT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")), "2025-03-07,09:05:00,/m/x.mp3,10,seg,parrilla\n");
}

// The player ends while the disk still refuses the log: the lines go to a side file beside the logs, and the next
// writer puts them into their logs whole, once and before any newer airing.
TEST_F(ReportLogTest, LinesWaitingAtExitAreKeptOnDiskAndWrittenOnceWhenSpaceReturns) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  std::string before;
  for (int i = 0; i < 30; ++i) {
    ov::log_parrilla("/m/antes-" + std::to_string(i) + ".mp3", 200);
    before += "2025-03-07,09:05:00,/m/antes-" + std::to_string(i) + ".mp3,200,seg,parrilla\n";
  }
  ASSERT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")), before);
  const fs::path side = data() / "reporte" / ".ov6-pendientes";
  {
    // The log takes no more; a small new file still fits, as the side file does.
    ovtest::FileSizeLimit full(before.size() + 20);
    ov::log_parrilla("/m/durante-1.mp3", 201);
    ov::log_comercial("/c/spot.mp3", 30);
    ov::log_parrilla("/m/durante-2.mp3", 202);
    ASSERT_EQ(ov::report_lines_waiting(), 3u);
    ov::keep_waiting_report_lines();
    EXPECT_EQ(read_file(side),
              "OV6-parrilla-2025-03-07.txt\t2025-03-07,09:05:00,/m/durante-1.mp3,201,seg,parrilla\n"
              "OV6-comercial-2025-03-07.txt\t2025-03-07,09:05:00,/c/spot.mp3,30,seg,comercial\n"
              "OV6-parrilla-2025-03-07.txt\t2025-03-07,09:05:00,/m/durante-2.mp3,202,seg,parrilla\n");
    EXPECT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")), before);
    // Still waiting, on disk now, so the window keeps its warning.
    EXPECT_EQ(ov::report_lines_waiting(), 3u);
  }
  ov::log_parrilla("/m/despues.mp3", 203);
  ASSERT_TRUE(ovtest::poll_until([] { return ov::report_lines_waiting() == 0; }, 60));
  EXPECT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")),
            before +
                "2025-03-07,09:05:00,/m/durante-1.mp3,201,seg,parrilla\n"
                "2025-03-07,09:05:00,/m/durante-2.mp3,202,seg,parrilla\n"
                "2025-03-07,09:05:00,/m/despues.mp3,203,seg,parrilla\n");
  EXPECT_EQ(read_file(report("OV6-comercial-2025-03-07.txt")), "2025-03-07,09:05:00,/c/spot.mp3,30,seg,comercial\n");
  EXPECT_FALSE(fs::exists(side));
}

// At exit with the disk taking the lines again, they go to their logs and no side file is left.
TEST_F(ReportLogTest, TheLastAttemptAtExitWritesLinesTheDiskTakesAgain) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  write_file(data() / "reporte", "a file where the folder should be");
  ov::log_evento("/e/x.mp3", 10);
  ASSERT_EQ(ov::report_lines_waiting(), 1u);
  fs::remove(data() / "reporte");
  ov::keep_waiting_report_lines();
  EXPECT_EQ(ov::report_lines_waiting(), 0u);
  EXPECT_EQ(read_file(report("OV6-evento-2025-03-07.txt")), "2025-03-07,09:05:00,/e/x.mp3,10,seg,evento\n");
  EXPECT_FALSE(fs::exists(data() / "reporte" / ".ov6-pendientes"));
}

// A run that ended after writing a side file's lines but before removing it: they are not written twice, and a
// record that names no report log writes nothing anywhere.
TEST_F(ReportLogTest, ASideFileAlreadyWrittenByAnEndedRunIsNotWrittenTwice) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 8, 10, 0, 0));
  const std::string parrilla =
      "2025-03-07,23:59:00,/m/a.mp3,180,seg,parrilla\n2025-03-07,23:59:30,/m/b.mp3,181,seg,parrilla\n";
  write_file(report("OV6-parrilla-2025-03-07.txt"), "2025-03-07,23:00:00,/m/0.mp3,1,seg,parrilla\n" + parrilla);
  write_file(data() / "reporte" / ".ov6-pendientes",
             "OV6-parrilla-2025-03-07.txt\t2025-03-07,23:59:00,/m/a.mp3,180,seg,parrilla\n"
             "OV6-comercial-2025-03-07.txt\t2025-03-07,23:59:10,/c/s.mp3,20,seg,comercial\n"
             "../../fuera.txt\t2025-03-07,23:59:20,/c/t.mp3,20,seg,comercial\n"
             "OV6-parrilla-2025-03-07.txt\t2025-03-07,23:59:30,/m/b.mp3,181,seg,parrilla\n");
  ov::log_evento("/e/hora.mp3", 5);
  ASSERT_TRUE(ovtest::poll_until([] { return ov::report_lines_waiting() == 0; }, 60));
  EXPECT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")),
            "2025-03-07,23:00:00,/m/0.mp3,1,seg,parrilla\n" + parrilla);
  EXPECT_EQ(read_file(report("OV6-comercial-2025-03-07.txt")), "2025-03-07,23:59:10,/c/s.mp3,20,seg,comercial\n");
  EXPECT_EQ(read_file(report("OV6-evento-2025-03-08.txt")), "2025-03-08,10:00:00,/e/hora.mp3,5,seg,evento\n");
  EXPECT_FALSE(fs::exists(home() / ".ovtv" / "fuera.txt"));
  EXPECT_FALSE(fs::exists(data() / "reporte" / ".ov6-pendientes"));
}

// A replay of the side file cut short: the first log takes its lines, the second refuses them (a size limit it is
// already past). The side file then holds only what is still to be written, so neither the retry nor the exit
// (which adds the airings still waiting) nor the next run writes the first log's lines again.
TEST_F(ReportLogTest, ASideFileReplayCutBetweenTwoLogsWritesEachLineOnce) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  const std::string big(3000, 'x');
  write_file(report("OV6-comercial-2025-03-07.txt"), big + "\n");
  const std::string a1 = "2025-03-07,08:00:00,/m/a1.mp3,180,seg,parrilla\n";
  const std::string c1 = "2025-03-07,08:00:10,/c/c1.mp3,20,seg,comercial\n";
  const fs::path side = data() / "reporte" / ".ov6-pendientes";
  write_file(side, "OV6-parrilla-2025-03-07.txt\t" + a1 + "OV6-comercial-2025-03-07.txt\t" + c1);
  {
    ovtest::FileSizeLimit limit(2000);    // the music log and the side file fit; the commercial log does not
    ov::log_parrilla("/m/new.mp3", 200);  // waits behind the side file
    // The side file is rewritten just after the music log takes its lines: wait for both, not the first alone.
    const std::string left = "OV6-comercial-2025-03-07.txt\t" + c1;
    EXPECT_TRUE(ovtest::poll_until(
        [&] { return read_file(report("OV6-parrilla-2025-03-07.txt")) == a1 && read_file(side) == left; }, 60));
    ASSERT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")), a1);
    EXPECT_EQ(read_file(side), left) << "only what is left";
    // The player ends while the commercial log still refuses.
    ov::keep_waiting_report_lines();
    EXPECT_EQ(read_file(side), "OV6-comercial-2025-03-07.txt\t" + c1 +
                                   "OV6-parrilla-2025-03-07.txt\t2025-03-07,09:05:00,/m/new.mp3,200,seg,parrilla\n");
  }
  ASSERT_TRUE(ovtest::poll_until([] { return ov::report_lines_waiting() == 0; }, 60));
  EXPECT_EQ(read_file(report("OV6-parrilla-2025-03-07.txt")), a1 + "2025-03-07,09:05:00,/m/new.mp3,200,seg,parrilla\n");
  EXPECT_EQ(read_file(report("OV6-comercial-2025-03-07.txt")), big + "\n" + c1);
  EXPECT_FALSE(fs::exists(side));
}

// Held lines that no file takes at exit (a report folder that cannot be made, or a full disk): each goes whole to
// the error log, in the side file's form, and the count is said; no empty side file is left behind.
TEST_F(ReportLogTest, LinesNoFileTakesAtExitGoWholeToTheErrorLog) {
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  const fs::path side = data() / "reporte" / ".ov6-pendientes";
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "full disk" : "no report folder");
    fs::remove_all(data() / "reporte");
    std::optional<ovtest::FileSizeLimit> full;
    if (full_disk) {
      fs::create_directories(data() / "reporte");
      full.emplace(0);
    } else {
      write_file(data() / "reporte", "a file where the folder should be");
    }
    ovtest::LogCapture logs(spdlog::level::info);
    ov::log_parrilla("/m/a.mp3", 200);
    ov::log_comercial("/c/spot, con coma.mp3", 30);
    ov::log_evento("/e/x.mp3", 10);
    ASSERT_EQ(ov::report_lines_waiting(), 3u);
    ov::keep_waiting_report_lines();
    EXPECT_EQ(ov::report_lines_waiting(), 0u);
    const auto errors = logs.at(spdlog::level::err);
    const auto has = [&](const std::string& text) {
      return std::any_of(errors.begin(), errors.end(),
                         [&](const std::string& e) { return e.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("3 report lines cannot be kept"));
    EXPECT_TRUE(has("OV6-parrilla-2025-03-07.txt\t2025-03-07,09:05:00,/m/a.mp3,200,seg,parrilla"));
    EXPECT_TRUE(has("OV6-comercial-2025-03-07.txt\t2025-03-07,09:05:00,/c/spot, con coma.mp3,30,seg,comercial"));
    EXPECT_TRUE(has("OV6-evento-2025-03-07.txt\t2025-03-07,09:05:00,/e/x.mp3,10,seg,evento"));
    full.reset();
    EXPECT_FALSE(fs::exists(side));
  }
  fs::remove_all(data() / "reporte");
}

TEST_F(ReportLogTest, HistoryListsTheFileNameInTheTracksFolder) {
  const fs::path rock = home() / "m" / "rock";
  fs::create_directories(rock);
  ov::log_historico(rock / "tema.mp3");
  ov::log_historico(rock / "tema.mp3");
  ov::log_historico(rock / "otro tema, 2.flac");
  EXPECT_EQ(read_file(rock / ".historico.mus"), "tema.mp3\ntema.mp3\notro tema, 2.flac\n");
}

// A history line the disk takes only in part is cut back whole; the failure and the recovery are one error line each.
TEST_F(ReportLogTest, HistoryOnAFullDiskStaysLineComplete) {
  const fs::path rock = home() / "m" / "rock";
  fs::create_directories(rock);
  ov::log_historico(rock / "tema.mp3");  // a folder that takes lines, before the capture starts
  ovtest::LogCapture log(spdlog::level::info);
  {
    ovtest::FileSizeLimit full(std::string("tema.mp3\n").size() + 4);
    ov::log_historico(rock / "un tema largo.mp3");
    ov::log_historico(rock / "otro tema largo.mp3");
  }
  EXPECT_EQ(read_file(rock / ".historico.mus"), "tema.mp3\n");
  EXPECT_EQ(log.at(spdlog::level::err).size(), 1u);
  ov::log_historico(rock / "tema.mp3");
  EXPECT_EQ(read_file(rock / ".historico.mus"), "tema.mp3\ntema.mp3\n");
  EXPECT_EQ(log.at(spdlog::level::err).size(), 2u);
}

TEST_F(ReportLogTest, HistoryWritesNothingForUnusablePaths) {
  const fs::path dir = home() / "m";
  fs::create_directories(dir);
  const fs::path cases[] = {dir / "mal\xFF.mp3", dir / "dos\nlineas.mp3", dir / "", "tema.mp3"};
  for (const auto& p : cases) ov::log_historico(p);
  EXPECT_FALSE(fs::exists(dir / ".historico.mus"));
  EXPECT_FALSE(fs::exists(".historico.mus"));
  // The folder is not created.
  ov::log_historico(home() / "falta" / "tema.mp3");
  EXPECT_FALSE(fs::exists(home() / "falta"));
}

}  // namespace
