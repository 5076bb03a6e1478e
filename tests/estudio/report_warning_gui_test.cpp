// The player's warning while airings wait because the report logs cannot be written, or edits of the queue and the
// lists because the disk refuses them: it shows, with the count, as long as they wait, and goes once they are in
// their files.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "common/civil_clock.hpp"
#include "common/file_jobs.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/report_log.hpp"
#include "estudio/ui/report_warning.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "window_test_support.hpp"

namespace {

namespace fs = std::filesystem;

class ReportWarning : public ovtest::TempHomeTest {};

TEST_F(ReportWarning, ShowsWhileAiringsWaitAndGoesWhenTheyAreWritten) {
  (void)ovtest::app();
  Gtk::Window window;
  Gtk::Label* warning = ov::make_report_warning();
  window.set_child(*warning);
  window.present();
  ovtest::run_for(0.1);
  EXPECT_FALSE(warning->get_visible());

  // A report folder the player cannot write (a file stands where it should be; chmod would not stop root).
  ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
  write_file(data() / "reporte", "not a folder");
  ov::log_parrilla("/m/a.mp3", 200);
  ov::log_comercial("/c/spot.mp3", 30);
  ASSERT_TRUE(ovtest::run_until([&] { return warning->get_visible(); }, 60));
  EXPECT_EQ(warning->get_text().raw(), ov::report_warning_text(2));
  EXPECT_NE(warning->get_text().raw().find("2 "), std::string::npos) << warning->get_text().raw();

  fs::remove(data() / "reporte");
  ASSERT_TRUE(ovtest::run_until([&] { return !warning->get_visible(); }, 60));
  EXPECT_EQ(ov::report_lines_waiting(), 0u);
  EXPECT_EQ(read_file(data() / "reporte" / "OV6-parrilla-2025-03-07.txt"),
            "2025-03-07,09:05:00,/m/a.mp3,200,seg,parrilla\n");
}

// An aired ad's line the disk does not let go of: the operator sees it waiting, as the queue's edits, until it lands.
TEST_F(ReportWarning, ShowsWhileAListRemovalWaitsForTheDisk) {
  (void)ovtest::app();
  Gtk::Window window;
  Gtk::Label* warning = ov::make_report_warning();
  window.set_child(*warning);
  window.present();
  const fs::path list = ov::pending_list_path(home(), ov::PendingList::Comerciales);
  write_file(list, "/m/a.mp3\n/m/b.mp3\n");
  const auto items = ov::load_commercials(list);
  ASSERT_EQ(items.size(), 2u);
  {
    const ovtest::FileSizeLimit full(4);
    ov::remove_line_off_loop(list, items[0]);
    ov::wait_for_file_jobs();
    ASSERT_TRUE(ovtest::run_until([&] { return warning->get_visible(); }, 60));
    EXPECT_EQ(warning->get_text().raw(), ov::queue_edits_warning_text(1));
  }
  ASSERT_TRUE(ovtest::run_until([&] { return !warning->get_visible(); }, 60));
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(list), "/m/b.mp3\n");
}

}  // namespace
