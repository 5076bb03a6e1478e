// When the main tick starts an emergent-event run, and the names the television break shows.
#include "estudio/automation/eventos.hpp"

#include <gtest/gtest.h>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "estudio/automation/tv_break.hpp"
#include "estudio/ui/break_panel.hpp"
#include "support/log_capture.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary home, so the list it writes can't carry over into another test.
class EventosDueTest : public ovtest::TempHomeTest {
 protected:
  std::filesystem::path list() const { return ov::pending_list_path(home(), ov::PendingList::Eventos); }
};

// A run needs two separate answers, tested here in turn: the file check says whether the list
// holds an item, and the state check says whether the air is free. The tick reads the file before
// it takes the state lock and passes the result in.
TEST_F(EventosDueTest, OnlyAListWithAnItemStartsARunAndOnlyWhenNothingRuns) {
  struct Case {
    const char* content;
    bool due;
  };
  const Case cases[] = {
      {"", false},
      {"  \n\t\n", false},
      {"# nota\n", false},
      {"# nota\r\n/ev/aviso.wav\t10\r\n", true},
      {"/ev/missing.wav\n", true},  // the run removes it with its warn line
      {"http://127.0.0.1:9/live 30\n", true},
      {"/ev/a.wav|0|2000-01-01|2000-01-02\n", false},  // a slot line not active today
  };
  const ov::AppState idle;
  for (const auto& c : cases) {
    write_file(list(), c.content);
    EXPECT_EQ(ov::eventos_waiting(list()), c.due) << c.content;
  }
  std::filesystem::remove(list());
  EXPECT_FALSE(ov::eventos_waiting(list())) << "a missing list";

  write_file(list(), "/ev/aviso.wav\n");
  // Pointers to members let one loop set each flag alone, which proves that any one of them is
  // enough to hold a run back.
  bool ov::SequencerRecord::*const running[] = {
      &ov::SequencerRecord::events_running, &ov::SequencerRecord::break_running, &ov::SequencerRecord::sequence_running,
      &ov::SequencerRecord::tv_break_running};
  // Without this positive case, a check that always refused would pass the loop below.
  EXPECT_TRUE(ov::eventos_may_start(ov::AppState{})) << "nothing runs";
  for (auto flag : running) {
    // A fresh state each pass keeps the flags from adding up.
    ov::AppState st;
    st.sequencer.*flag = true;
    EXPECT_FALSE(ov::eventos_may_start(st));
  }
}

// The event that just aired is no longer waiting while its line is still on its way out of the list: a file worker
// busy with a slow queue file took seconds to land it, and the air began an empty event run at every tick.
TEST_F(EventosDueTest, AnEventWhoseLineIsLeavingIsNotWaiting) {
  write_file(list(), "/ev/aviso.wav\n");
  const auto items = ov::load_eventos(list());
  ASSERT_EQ(items.size(), 1u);
  // The delay is there to keep the removal unfinished during the next check, so the false answer
  // has to come from the pending removal and not from a file already emptied.
  ovtest::slow_open({"eventoslist"}, 1000ms);
  ov::remove_line_off_loop(list(), items[0]);
  EXPECT_FALSE(ov::eventos_waiting(list()));
  ovtest::slow_open({}, 0ms);
  // The removal runs off this thread; reading the list before its job ends could still find the
  // line.
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(list()), "");
}

TEST_F(EventosDueTest, AListThatIsNotUtf8IsWarnedOncePerVersionAndLeftAsItIs) {
  const std::string bytes = "/ev/a\xff.wav\n";
  write_file(list(), bytes);
  ovtest::LogCapture logs;
  const ov::AppState idle;
  // Five checks of an unchanged file stand for five ticks, which together may log one line.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(ov::eventos_waiting(list()));
  EXPECT_EQ(logs.at(spdlog::level::warn, "no es UTF-8").size(), 1u);
  EXPECT_EQ(read_file(list()), bytes);
  write_file(list(), bytes + "/ev/b\xfe.wav\n");  // a new version is warned again
  EXPECT_FALSE(ov::eventos_waiting(list()));
  // The capture spans the whole test, so the count is cumulative: one warning for the first
  // content and one for the second.
  EXPECT_EQ(logs.at(spdlog::level::warn, "no es UTF-8").size(), 2u);
}

// Both conditions must hold for a stop: the emptied list is the emergent one and an event run is
// under way. Only the last row meets both.
TEST(PendingListEmptied, OnlyTheEmergentListStopsAndOnlyAnEventRun) {
  struct Case {
    ov::PendingList list;
    bool events_running;
    bool break_running;
    bool stops;
  };
  const Case cases[] = {
      {ov::PendingList::EventosEspera, false, true, false},  // a commercial break plays on
      {ov::PendingList::EventosEspera, true, false, false}, {ov::PendingList::Comerciales, false, true, false},
      {ov::PendingList::Eventos, false, true, false},       {ov::PendingList::Eventos, true, false, true},
  };
  for (const auto& c : cases) {
    ov::AppState initial;
    initial.sequencer.events_running = c.events_running;
    initial.sequencer.break_running = c.break_running;
    // Set in every row, so a running sequence alone can't be what decides the stop.
    initial.sequencer.sequence_running = true;
    auto state = ov::make_shared_app_state(std::move(initial));
    // Taken before the call, as a run would hold it, so it shows whether that run was cancelled
    // whatever the state holds afterwards.
    const ov::CancelToken run_stop = state->lock()->sequencer.automation_stop;
    ov::on_pending_list_emptied(state, c.list);
    EXPECT_EQ(run_stop.cancelled(), c.stops) << static_cast<int>(c.list) << c.events_running << c.break_running;
    // With the commercials row, false and true give no stop, so the break flag must still be true.
    EXPECT_EQ(state->lock()->sequencer.break_running, c.break_running && !c.stops);
  }
}

// The panel's "Vaciar" menu: the waiting events go, the break under way plays on; a list that
// cannot be written stops nothing.
TEST_F(EventosDueTest, EmptyingAListFromThePanelKeepsABreakOnAir) {
  const auto waiting = ov::pending_list_path(home(), ov::PendingList::EventosEspera);
  std::filesystem::create_directories(waiting.parent_path());
  ASSERT_TRUE(ov::write_file_atomic(waiting, "/ev/a.wav\n/ev/b.wav\n"));
  ov::AppState initial;
  initial.sequencer.break_running = true;
  initial.sequencer.sequence_running = true;
  auto state = ov::make_shared_app_state(std::move(initial));
  const ov::CancelToken run_stop = state->lock()->sequencer.automation_stop;
  EXPECT_TRUE(ov::vaciar_lista_pendiente(home(), ov::PendingList::EventosEspera, state));
  EXPECT_EQ(*ov::read_text_file(waiting), "");
  EXPECT_FALSE(run_stop.cancelled());
  EXPECT_TRUE(state->lock()->sequencer.break_running);

  // With an event run marked, a successful emptying of the emergent list would cancel it. Removing
  // the directory makes the write fail, so the token must stay uncancelled.
  state->lock()->sequencer.events_running = true;
  std::filesystem::remove_all(waiting.parent_path());
  ovtest::LogCapture logs;
  EXPECT_FALSE(ov::vaciar_lista_pendiente(home(), ov::PendingList::Eventos, state));
  EXPECT_FALSE(run_stop.cancelled());
  EXPECT_EQ(logs.at(spdlog::level::warn, "No se pudo vaciar").size(), 1u);
}

// Only the last extension is dropped, so "dos.puntos.wav" keeps its inner dot. An empty path or a
// name that isn't UTF-8 falls back to the generic word, with the position still shown.
TEST(TvItemLabel, NamesTheFileOrSaysComercial) {
  struct Case {
    std::string path;
    std::size_t i, n;
    const char* label;
  };
  const Case cases[] = {
      {"/spots/Aviso.mp4", 2, 5, "Aviso (2/5)"},
      {"/spots/dos.puntos.wav", 1, 1, "dos.puntos (1/1)"},
      {"", 1, 3, "Comercial (1/3)"},  // a stream
      {"/spots/\xff\xfe.wav", 3, 3, "Comercial (3/3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::tv_item_label(c.path, c.i, c.n), c.label) << c.path;
}

// The last extension of the file path decides: a bare "ondivo" has none, and "a.ondivo.wav" counts
// as audio. A stream address ending in .ondivo doesn't qualify, because its path is empty.
TEST(PlaylistItem, TheOndivoExtensionInAnyCase) {
  EXPECT_TRUE(ov::is_playlist_item({"/l/mañana.ONDIVO", std::nullopt, 0, ""}));
  EXPECT_TRUE(ov::is_playlist_item({"/l/a.ondivo", std::nullopt, 0, ""}));
  EXPECT_FALSE(ov::is_playlist_item({"/l/ondivo", std::nullopt, 0, ""}));
  EXPECT_FALSE(ov::is_playlist_item({"/l/a.ondivo.wav", std::nullopt, 0, ""}));
  EXPECT_FALSE(ov::is_playlist_item({"", std::string("http://x/a.ondivo"), 0, ""}));
}

}  // namespace
