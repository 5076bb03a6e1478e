// The configuration dialog and the folder list dialog built in-process on the test display: what they
// show, what Save writes, the device list from a stand-in pactl, backup, restore and bad input.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "common/process.hpp"
#include "estudio/core/backup.hpp"
#include "estudio/ui/config_dialog.hpp"
#include "estudio/ui/folder_list_dialog.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/settings.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ovtest::app;
using ovtest::iterate;

using ovtest::LogCapture;

// The visible top-level window with this title, or null.
Gtk::Window* window_titled(const Glib::ustring& title) {
  // GTK lists hidden windows too, so visibility is checked as well as the title. With several
  // matches the first one wins.
  for (auto* w : Gtk::Window::list_toplevels()) {
    if (w->get_visible() && w->get_title() == title) return w;
  }
  return nullptr;
}

// Every label text below `w`, joined by "|" (menus left out).
void collect_labels(Gtk::Widget& w, std::string& out) {
  for (auto* c = w.get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    if (dynamic_cast<Gtk::Popover*>(c) != nullptr) continue;
    if (auto* l = dynamic_cast<Gtk::Label*>(c)) out += l->get_text() + "|";
    // Depth first, so the texts come out in widget order and a test can compare the whole joined
    // string.
    collect_labels(*c, out);
  }
}
std::string labels_of(Gtk::Widget& w) {
  std::string out;
  collect_labels(w, out);
  return out;
}

// Searches depth first and tests each button before its children. Unlike collect_labels it does go
// into popovers, so it can reach the entries of a row's menu.
Gtk::Button* button_labelled(Gtk::Widget& root, const Glib::ustring& label) {
  for (auto* c = root.get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    if (auto* b = dynamic_cast<Gtk::Button*>(c); b != nullptr && b->get_label() == label) return b;
    if (auto* found = button_labelled(*c, label)) return found;
  }
  return nullptr;
}

// Emits the signal directly, so the handlers have run when this returns. It works on an
// insensitive button too, so a test of sensitivity has to ask the button itself.
void click(Gtk::Button& b) { g_signal_emit_by_name(b.gobj(), "clicked"); }

std::vector<std::string> model_strings(Gtk::DropDown& dd) {
  std::vector<std::string> out;
  auto model = dd.get_model();
  for (guint i = 0; i < model->get_n_items(); ++i) {
    auto item = std::dynamic_pointer_cast<Gtk::StringObject>(model->get_object(i));
    // An item of another kind still takes a place as "?", so positions here match the indexes
    // given to set_selected.
    out.push_back(item ? item->get_string() : "?");
  }
  return out;
}

// Lists the archive with Python's zipfile, a reader independent of the code under test. If the
// command cannot be run the list is empty, which makes the caller's search fail.
std::vector<std::string> zip_names(const fs::path& archive) {
  auto out = ov::run_capture({"python3", "-c",
                              "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
                              archive.string()});
  std::vector<std::string> names;
  if (!out) return names;
  std::istringstream in(out->out);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

// Gives each test a temporary home, Spanish texts, a scripted pactl and a parent window. A test
// writes the settings file first, then opens the dialog, works its controls and reads back the
// file.
class ConfigDialogTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app();
    i18n::detail::reset_for_tests();
    // The tests find windows, labels and buttons by their Spanish text, so the language is fixed
    // rather than taken from the environment.
    i18n::init("es");
    fs::create_directories(data() / "tmp");
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    bin_ = home() / "bin";
    // This folder goes in front of the old PATH: pactl resolves to the script written here, while
    // python3 and the rest are still found.
    fs::create_directories(bin_);
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    // Tab-separated rows whose second field is the device name, giving "uno" and "dos". The second
    // row is cut short on purpose: the name must be read without the later columns.
    fake_pactl("printf '0\\tuno\\tmodule-null-sink.c\\ts16le 2ch 44100Hz\\tIDLE\\n1\\tdos\\tm\\n'");
    parent_ = new Gtk::Window();
    parent_->present();
  }
  void TearDown() override {
    // One at a time: closing one window may close another.
    for (int i = 0; i < 20; ++i) {
      // The list is taken afresh on each round, as a pointer kept from an earlier one could belong
      // to a window already destroyed. The limit of 20 rounds keeps a window that refuses to close
      // from hanging the run.
      Gtk::Window* open_window = nullptr;
      for (auto* w : Gtk::Window::list_toplevels()) {
        if (w != parent_ && w->get_visible()) open_window = w;
      }
      if (open_window == nullptr) break;
      open_window->close();
      iterate();
    }
    // Deleted last, once the windows that are transient for it have been closed.
    delete parent_;
    iterate();
    ::setenv("PATH", old_path_.c_str(), 1);
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }

  // Replaces the script for dialogs opened from then on, so a test calls it before opening the
  // dialog it is meant for.
  void fake_pactl(const std::string& body) {
    write_file(bin_ / "pactl", "#!/bin/sh\n" + body + "\n");
    // The script needs its execute bit to be started as a program.
    fs::permissions(bin_ / "pactl", fs::perms::owner_all);
  }
  fs::path config() const { return data() / "tmp" / "ovtv.config"; }

  // Opens the dialog and waits for its device list.
  ov::ConfigDialog& open() {
    auto* d = ov::show_config_dialog(*parent_, {.pactl_timeout = 5000ms});
    // EXPECT, because ASSERT needs a function that returns void. The reference returned must not
    // be used once the dialog has closed.
    EXPECT_TRUE(ovtest::run_until([d] { return d->sinks_loaded(); }));
    return *d;
  }
  void save(ov::ConfigDialog& d) {
    click(*d.controls().save);
    // Lets the closing of the dialog, or the notice that Save raised, take effect before the test
    // looks at the windows.
    iterate();
  }

  Gtk::Window* parent_ = nullptr;
  fs::path bin_;
  std::string old_path_;
};

TEST_F(ConfigDialogTest, DevicesFromPactlAreSavedWithTheVolumesAndShownAgain) {
  write_file(config(), "\n\nRadio Sur\n3\n");
  auto& d = open();
  EXPECT_EQ(d.get_title(), "Configuración OV");
  EXPECT_TRUE(d.get_modal());
  EXPECT_EQ(d.get_transient_for(), parent_);
  const auto& c = d.controls();
  // "(auto)" is always index 0 and pactl's devices follow in their order, so selecting 2 below
  // means "dos".
  EXPECT_EQ(model_strings(*c.audio_main), (std::vector<std::string>{"(auto)", "uno", "dos"}));
  EXPECT_EQ(model_strings(*c.audio_cue), model_strings(*c.audio_main));
  EXPECT_EQ(c.medio_name->get_text(), "Radio Sur");
  EXPECT_EQ(c.upvol->get_value(), 100);  // no volume file yet
  c.audio_main->set_selected(2);
  c.upvol->set_value(85);
  c.downvol->set_value(15);
  save(d);
  EXPECT_EQ(window_titled("Configuración OV"), nullptr);

  const std::string text = read_file(config());
  // The main device is the first line of the settings file and the cue device the second.
  EXPECT_EQ(text.substr(0, text.find('\n')), "dos");
  // The cue row was left on "(auto)", which is stored as no device at all.
  EXPECT_EQ(ov::read_ondivo_config().audio_cue, std::nullopt);
  // The volumes are kept in files of their own beside the settings.
  EXPECT_EQ(read_file(data() / "tmp" / "upvol"), "85");
  EXPECT_EQ(read_file(data() / "tmp" / "downvol"), "15");

  auto& again = open();
  EXPECT_EQ(again.controls().audio_main->get_selected(), 2u);
  EXPECT_EQ(again.controls().audio_cue->get_selected(), 0u);
  EXPECT_EQ(again.controls().upvol->get_value(), 85);
  EXPECT_EQ(again.controls().downvol->get_value(), 15);
  EXPECT_EQ(again.controls().medio_name->get_text(), "Radio Sur");
}

// With the cue output on the main output's device the pre-listen is heard on air: the dialog says so under the
// cue row, for the stored devices and as the rows are changed, "(auto)" being pactl's default device.
TEST_F(ConfigDialogTest, SaysSoWhenTheCueOutputIsTheMainOutput) {
  // Answers "info" with a default sink and any other call with the device list, so "(auto)" can be
  // resolved to "uno".
  fake_pactl(
      "if [ \"$1\" = info ]; then printf 'Server Name: pulseaudio\\nDefault Sink: uno\\nDefault Source: "
      "uno.monitor\\n'; else printf '0\\tuno\\tm\\n1\\tdos\\tm\\n'; fi");
  struct Case {
    std::string main;
    std::string cue;
    bool warned;
  };
  // An empty name means "(auto)", here "uno". So "uno" with "" is the same card and warns, while
  // "dos" with "" compares dos with uno and does not.
  for (const Case& c : {Case{"", "", true}, Case{"uno", "", true}, Case{"", "uno", true}, Case{"dos", "dos", true},
                        Case{"", "dos", false}, Case{"uno", "dos", false}, Case{"dos", "", false}}) {
    SCOPED_TRACE("main \"" + c.main + "\", cue \"" + c.cue + "\"");
    write_file(config(), c.main + "\n" + c.cue + "\nRadio Sur\n");
    auto& d = open();
    Gtk::Label* warning = d.controls().cue_same_output;
    ASSERT_NE(warning, nullptr);
    // The text is there in every case, hidden or not; only the visibility tells whether the
    // warning applies.
    EXPECT_EQ(warning->get_text(),
              "⚠ La salida CUE es la misma tarjeta que la principal: la preescucha se oye al aire.");
    EXPECT_EQ(warning->get_visible(), c.warned);
    d.close();
    // The closed dialog has to be gone before the next case rewrites the file and opens another.
    iterate();
  }

  // Changing the rows updates it at once; it is drawn in its own colour, unlike the row labels.
  write_file(config(), "uno\ndos\n");
  auto& d = open();
  const auto& c = d.controls();
  EXPECT_FALSE(c.cue_same_output->get_visible());
  c.audio_cue->set_selected(1);  // uno
  EXPECT_TRUE(c.cue_same_output->get_visible());
  bool coloured = false;
  // The label may have no attribute list, which leaves coloured false. The iterator starts on the
  // first range of text, and the attributes it hands out are copies, so they are freed along with
  // their list.
  if (PangoAttrList* attrs = gtk_label_get_attributes(c.cue_same_output->gobj())) {
    PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
    GSList* all = pango_attr_iterator_get_attrs(it);
    pango_attr_iterator_destroy(it);
    for (GSList* a = all; a != nullptr; a = a->next) {
      coloured |= static_cast<PangoAttribute*>(a->data)->klass->type == PANGO_ATTR_FOREGROUND;
    }
    g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
  }
  EXPECT_TRUE(coloured) << "the warning looks like any other text";
  c.audio_main->set_selected(0);  // (auto), which is uno
  EXPECT_TRUE(c.cue_same_output->get_visible());
  c.audio_cue->set_selected(2);  // dos
  EXPECT_FALSE(c.cue_same_output->get_visible());
  // Nothing else changes: saving stores the devices as chosen.
  save(d);
  // Index 0 is written as no device, not as the "uno" it stood for when the comparison was made.
  EXPECT_EQ(ov::read_ondivo_config().audio_main, std::nullopt);
  EXPECT_EQ(ov::read_ondivo_config().audio_cue, "dos");
}

TEST_F(ConfigDialogTest, HangingPactlNeitherHoldsTheDialogNorLosesTheStoredDevice) {
  // A first dialog, as in the running player, so the timing below is not GTK's own start-up.
  open().close();
  iterate();
  // exec makes the sleep the very process that was started, so ending it leaves no child behind.
  // Its 30 seconds are far beyond the 3000 ms timeout given below.
  fake_pactl("exec /bin/sleep 30");
  write_file(config(), "ov_main\nov_cue\nRadio Sur\n");
  // Starts before the dialog opens, so the timeout warning cannot slip by, and its absence after
  // the first iterate means something.
  LogCapture logs(spdlog::level::warn);
  auto* d = ov::show_config_dialog(*parent_, {.pactl_timeout = 3000ms});
  iterate();
  // A dialog that waited for pactl would come up only once pactl was given up, its warning already written.
  EXPECT_TRUE(logs.at(spdlog::level::warn, "pactl no respondió").empty()) << "the dialog waited for pactl";
  EXPECT_TRUE(d->get_visible());
  EXPECT_FALSE(d->sinks_loaded());  // shown before pactl answered, whatever the machine's speed
  // The stored "ov_main" is not among the rows while the list is pending, so Save cannot rely on
  // the selected row alone.
  EXPECT_EQ(model_strings(*d->controls().audio_main), std::vector<std::string>{"(auto)"});
  // Saved before the list came: the operator could not choose, so the stored devices stay.
  save(*d);
  const ov::OndivoConfig saved = ov::read_ondivo_config();
  EXPECT_EQ(saved.audio_main, "ov_main");
  EXPECT_EQ(saved.audio_cue, "ov_cue");
  // The late answer reaches a dialog that is gone: it is dropped.
  EXPECT_TRUE(ovtest::run_until([&] { return !logs.at(spdlog::level::warn, "pactl no respondió").empty(); }));
  iterate();
}

TEST_F(ConfigDialogTest, RelayWithBlankTokenIsRefusedAndNothingIsWritten) {
  const std::string before = "\n\nRadio Sur\n3\n0\n\n1\n\n5\n\n\n7777\n\n0\n12345678\n3\n\n";
  write_file(config(), before);
  auto& d = open();
  const auto& c = d.controls();
  c.relay->set_active(true);
  // Spaces only count as blank.
  c.client_token->set_text("   ");
  c.medio_name->set_text("Otra");
  save(d);
  Gtk::Window* notice = window_titled("Token obligatorio");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->get_transient_for(), &d);
  EXPECT_EQ(read_file(config()), before);
  // The token is checked before anything is written, so the volume files are not created either.
  EXPECT_FALSE(fs::exists(data() / "tmp" / "upvol"));
  EXPECT_TRUE(c.client_token->has_css_class("error"));
  EXPECT_TRUE(d.get_visible());
  // A refusal keeps the operator's other edits in the open dialog.
  EXPECT_EQ(c.medio_name->get_text(), "Otra");
  notice->close();
  iterate();

  c.client_token->set_text(" s3creto ");
  // Clicked without the save helper: a good save closes the dialog, and the entry's error class
  // has to be read before iterate lets it go.
  click(*c.save);
  EXPECT_FALSE(c.client_token->has_css_class("error"));
  iterate();
  // Spaces around the token are trimmed before it is stored.
  EXPECT_EQ(ov::read_ondivo_config().client_token, "s3creto");
  EXPECT_TRUE(ov::read_ondivo_config().relay);
}

TEST_F(ConfigDialogTest, TokenIsHiddenAndNeverLogged) {
  write_file(config(), std::string(12, '\n') + "s3creto-largo\n");
  LogCapture logs;
  auto& d = open();
  const auto& c = d.controls();
  EXPECT_EQ(c.client_token->get_text(), "s3creto-largo");
  EXPECT_TRUE(c.client_token->get_show_peek_icon());
  // A password entry shows the text only when the operator asks through its peek icon.
  auto* inner = dynamic_cast<Gtk::Text*>(c.client_token->get_first_child());
  ASSERT_NE(inner, nullptr);
  EXPECT_FALSE(inner->get_visibility());
  save(d);
  // Only the first part of the token is searched for, so a log line that cut it short would be
  // caught as well.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find("s3creto"), std::string::npos) << line.text;
}

TEST_F(ConfigDialogTest, OpensWithStoredValuesBroughtIntoRange) {
  // crossfade 45, pisador every 0 (reads as 1), silence 90, port 0, language fr.
  write_file(config(), "\n\nR\n45\n1\n/p\n0\n\"/x\";\"/y\"\n90\n\n\n0\n\n1\n0042\n3\nfr\n");
  // A volume above 100 is brought down to 100, and one that is not a number reads as 100, the same
  // as a missing file.
  write_file(data() / "tmp" / "upvol", "120");
  write_file(data() / "tmp" / "downvol", "x");
  auto& d = open();
  const auto& c = d.controls();
  // Values are pulled to the nearest limit: crossfade 45 becomes 30, silence 90 becomes 60 and
  // port 0 becomes 1.
  EXPECT_EQ(c.crossfade->get_value(), 30);
  EXPECT_EQ(c.silence->get_value(), 60);
  EXPECT_EQ(c.client_port->get_value(), 1);
  EXPECT_EQ(c.upvol->get_value(), 100);
  EXPECT_EQ(c.downvol->get_value(), 100);
  EXPECT_TRUE(c.pisador_on->get_active());
  EXPECT_TRUE(c.relay->get_active());
  EXPECT_EQ(c.pisador_dir->get_text(), "/p");
  EXPECT_EQ(c.relay_id->get_text(), "0042");
  EXPECT_EQ(c.folder_count[0]->get_text(), "2 carpeta(s)");
  EXPECT_EQ(c.folder_count[1]->get_text(), "0 carpeta(s)");
  EXPECT_EQ(c.language->get_active_id(), "auto");

  click(*c.relay_generate);
  // The generated id fills the entry's whole length, in place of the four characters that were
  // stored.
  EXPECT_EQ(c.relay_id->get_text().size(), 8u);
  EXPECT_EQ(c.relay_id->get_max_length(), 8);
  // The file turned the relay on with an empty token, so without this Save would be refused.
  c.client_token->set_text("t");
  save(d);
  // The unknown language became automatic: a change, so the restart notice stands.
  ASSERT_NE(window_titled("Reiniciar para aplicar"), nullptr);
  const ov::OndivoConfig saved = ov::read_ondivo_config();
  EXPECT_EQ(saved.crossfade, 30);
  EXPECT_EQ(saved.silence, 60);
  EXPECT_EQ(saved.client_port, 1);
  EXPECT_EQ(saved.language, std::nullopt);
  // Save writes what the controls show, so the out-of-range 120 is corrected on disk as well.
  EXPECT_EQ(read_file(data() / "tmp" / "upvol"), "100");
}

TEST_F(ConfigDialogTest, LanguageChangeEndsWithTheRestartNoticeThatClosesTheDialog) {
  auto& d = open();
  ASSERT_TRUE(d.controls().language->set_active_id("en"));
  save(d);
  Gtk::Window* notice = window_titled("Reiniciar para aplicar");
  ASSERT_NE(notice, nullptr);
  EXPECT_NE(labels_of(*notice).find("El idioma se aplicará"), std::string::npos);
  EXPECT_TRUE(d.get_visible());
  // The settings are already on disk while the notice is up; the notice only puts off the closing
  // of the dialog.
  EXPECT_EQ(ov::read_ondivo_config().language, "en");
  notice->close();  // as the window manager does
  iterate();
  EXPECT_EQ(window_titled("Configuración OV"), nullptr);

  // Unchanged language: the dialog closes at once.
  auto& again = open();
  // The file now says "en" and the dialog opened with it, so there is no change to announce.
  save(again);
  EXPECT_EQ(window_titled("Reiniciar para aplicar"), nullptr);
  EXPECT_EQ(window_titled("Configuración OV"), nullptr);
}

TEST_F(ConfigDialogTest, BadInputNeverReachesTheFile) {
  struct Case {
    const char* name;
    // Sets the raw text, as typing without Enter would. A spin button does not take such text as
    // its value until it is updated, so Save has to deal with the text itself.
    std::function<void(const ov::ConfigDialog::Controls&)> edit;
    std::function<void(const ov::OndivoConfig&)> check;
  };
  const Case cases[] = {
      {"port 0", [](auto& c) { c.client_port->set_text("0"); }, [](auto& s) { EXPECT_EQ(s.client_port, 1); }},
      {"port 70000", [](auto& c) { c.client_port->set_text("70000"); },
       [](auto& s) { EXPECT_EQ(s.client_port, 65535); }},
      {"port abc", [](auto& c) { c.client_port->set_text("abc"); }, [](auto& s) { EXPECT_EQ(s.client_port, 8080); }},
      {"station name with line breaks", [](auto& c) { c.medio_name->set_text("Radio\r\nSur\n"); },
       [](auto& s) { EXPECT_EQ(s.medio_name, "RadioSur"); }},
      {"sweeper every 500", [](auto& c) { c.pisador_every->set_text("500"); },
       [](auto& s) { EXPECT_EQ(s.pisador_every, 99u); }},
  };
  // Bad values are corrected, not refused: 0 becomes 1, 70000 becomes 65535, "abc" falls back to
  // the stored 8080, 500 becomes 99, and line breaks are dropped from the name.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write_file(config(), std::string(11, '\n') + "8080\n");
    auto& d = open();
    k.edit(d.controls());
    save(d);
    EXPECT_EQ(window_titled("Configuración OV"), nullptr);
    const std::string text = read_file(config());
    // Settings are found by line number, so a line break let through in a value would push all
    // later ones out of place. Seventeen breaks mean none was added.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    k.check(ov::read_ondivo_config());
  }
}

TEST_F(ConfigDialogTest, WriteFailureIsShownAndTheDialogStays) {
  // A folder in the way stops the write even when the tests run as root, which removing write
  // permission would not.
  fs::create_directories(config());  // a folder where the settings file should be
  auto& d = open();
  save(d);
  Gtk::Window* error = window_titled("Error");
  ASSERT_NE(error, nullptr);
  EXPECT_NE(labels_of(*error).find("No se pudo guardar la configuración"), std::string::npos) << labels_of(*error);
  EXPECT_TRUE(d.get_visible());
}

// A settings file saved by another editor that cannot be read is kept byte for byte: the dialog says why, Save
// leaves it, and only the operator's replace choice writes over it.
TEST_F(ConfigDialogTest, ARefusedSettingsFileIsKeptUntilTheOperatorReplacesIt) {
  // In UTF-8 the byte F3 opens a four-byte sequence, and the plain "n" after it cannot continue
  // one, so the file is invalid.
  const std::string latin1 = "\n\nEstaci\xf3n Sur\n3\n0\n\n1\n\n5\n\n\n27999\nsecreto\n";
  write_file(config(), latin1);
  auto& d = open();
  const auto& c = d.controls();
  ASSERT_TRUE(c.refused_bar->get_visible());
  EXPECT_NE(c.refused_note->get_text().find(config().string() + ": el archivo no es UTF-8 válido"), std::string::npos)
      << c.refused_note->get_text();
  EXPECT_EQ(c.replace->get_label(), "Reemplazar archivo");
  // A refused file gives the dialog nothing, not even the lines that are readable: the name shown
  // is the default.
  EXPECT_EQ(c.medio_name->get_text(), "Ondivo");
  c.medio_name->set_text("Radio Norte");

  save(d);
  Gtk::Window* error = window_titled("Error");
  ASSERT_NE(error, nullptr);
  EXPECT_NE(labels_of(*error).find("no se escribe encima de un archivo que no se pudo leer"), std::string::npos)
      << labels_of(*error);
  EXPECT_TRUE(d.get_visible());
  EXPECT_EQ(read_file(config()), latin1);
  // The refusal comes before the volumes are written, so a failed Save leaves no half of the
  // settings behind.
  EXPECT_FALSE(fs::exists(data() / "tmp" / "upvol"));
  error->close();
  iterate();

  // Replace stores what the controls hold now, with the name typed above, and closes the dialog as
  // a good save does.
  click(*c.replace);
  iterate();
  EXPECT_EQ(window_titled("Configuración OV"), nullptr);
  EXPECT_EQ(ov::read_ondivo_config().medio_name, "Radio Norte");

  // A file that another program breaks while the dialog is open is refused at Save, and the choice comes then.
  write_file(config(), "\n\nRadio Norte\n");
  auto& again = open();
  EXPECT_FALSE(again.controls().refused_bar->get_visible());
  // The length is given because a plain C string would end at the NUL: 2 breaks, 5 letters, the
  // NUL, 5 letters and a break make 14.
  const std::string with_nul("\n\nRadio\0Norte\n", 14);
  write_file(config(), with_nul);
  save(again);
  ASSERT_NE(window_titled("Error"), nullptr);
  EXPECT_TRUE(again.controls().refused_bar->get_visible());
  // The note names the line of the bad byte; two empty lines come before it.
  EXPECT_NE(again.controls().refused_note->get_text().find("línea 3"), std::string::npos)
      << again.controls().refused_note->get_text();
  EXPECT_EQ(read_file(config()), with_nul);
}

TEST_F(ConfigDialogTest, FolderListEditsReachTheFileOnlyOnSave) {
  write_file(config(), "\n\nR\n3\n0\n\n1\n\"/viejo\"\n");
  auto& d = open();
  click(*d.controls().folder_edit[0]);
  iterate();
  auto* fl = dynamic_cast<ov::FolderListDialog*>(window_titled("Carpetas que no se pisan"));
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(fl->get_transient_for(), &d);
  // Four choices add three folders: the second "/m/a" is already in the list and is dropped.
  for (const char* f : {"/m/a", "/m/a", "/m/b", "/m/c"}) fl->on_folder_chosen(f);
  // The dialog's own list follows each edit made in the folder window, though the file does not.
  EXPECT_EQ(*d.folder_list(0), (std::vector<std::string>{"/viejo", "/m/a", "/m/b", "/m/c"}));
  EXPECT_EQ(d.controls().folder_count[0]->get_text(), "4 carpeta(s)");

  // Removing the second of three (after dropping the old one) through the row's menu.
  fl->on_folder_delete_clicked(0);
  iterate();
  // With "/viejo" gone the rows are a, b and c, so menu 1 belongs to "/m/b".
  ASSERT_EQ(fl->row_menus().size(), 3u);
  auto* remove = button_labelled(*fl->row_menus()[1], "🗑  Eliminar");
  ASSERT_NE(remove, nullptr);
  click(*remove);
  iterate();
  EXPECT_EQ(*d.folder_list(0), (std::vector<std::string>{"/m/a", "/m/c"}));
  EXPECT_EQ(d.controls().folder_count[0]->get_text(), "2 carpeta(s)");
  EXPECT_EQ(labels_of(fl->list_box()), "/m/a|/m/c|");
  EXPECT_EQ(fl->row_menus().size(), 2u);  // the rows keep their menus

  // A folder whose name cannot be stored is refused with a message.
  fl->on_folder_chosen("/m/\"citado\"");
  // Paths are stored between double quotes, so a name that contains one could not be told apart
  // from the end of its entry.
  EXPECT_NE(window_titled("Error"), nullptr);
  EXPECT_EQ(d.folder_list(0)->size(), 2u);
  window_titled("Error")->close();
  click(fl->close_button());
  iterate();
  EXPECT_EQ(read_file(config()).find("/m/a"), std::string::npos);  // nothing written yet

  save(d);
  EXPECT_EQ(ov::read_ondivo_config().pisador_excl, (std::vector<std::string>{"/m/a", "/m/c"}));
  auto& again = open();
  EXPECT_EQ(again.controls().folder_count[0]->get_text(), "2 carpeta(s)");

  // Cancelling after an edit keeps the old list, even with the folder dialog still open.
  click(*again.controls().folder_edit[1]);
  iterate();
  auto* nac = dynamic_cast<ov::FolderListDialog*>(window_titled("Carpetas Nacionales"));
  ASSERT_NE(nac, nullptr);
  nac->on_folder_chosen("/m/nacional");
  // The folder window is still open and is called again below, so neither its list nor its count
  // label may depend on the configuration dialog being alive.
  click(*again.controls().cancel);
  iterate();
  nac->on_folder_chosen("/m/otra");  // its count label outlived the dialog that showed it
  iterate();
  EXPECT_TRUE(ov::read_ondivo_config().nacionales.empty());
}

TEST_F(ConfigDialogTest, BackupAddsZipAndNeverReplacesAnArchiveUnasked) {
  write_file(config(), "\n\nRadio Sur\n");
  auto& d = open();
  d.on_backup_file_chosen(home() / "x");
  // The archive is made while the main loop goes on. busy is set before the call returns, and Save
  // is held off until the work ends.
  EXPECT_TRUE(d.busy());
  EXPECT_FALSE(d.controls().save->get_sensitive());
  ASSERT_TRUE(ovtest::run_until([&] { return !d.busy(); }));
  const fs::path zip = home() / "x.zip";
  ASSERT_TRUE(fs::exists(zip));
  EXPECT_FALSE(fs::exists(home() / "x"));
  const auto names = zip_names(zip);
  // Entries are named relative to the home folder, which is where a restore puts them back.
  EXPECT_NE(std::find(names.begin(), names.end(), ".ovtv/data/tmp/ovtv.config"), names.end());
  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  // The archive carries the settings, which can hold the relay token, so only its owner may read
  // it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Gtk::Window* done = window_titled("Respaldo completado");
  ASSERT_NE(done, nullptr);
  EXPECT_NE(labels_of(*done).find(zip.string()), std::string::npos);
  done->close();

  // The fixed name exists: asked first, and a refusal keeps the archive.
  const std::string first = read_file(zip);
  // Different settings make the new archive's bytes differ from the first, which the last check of
  // this test depends on.
  write_file(config(), "\n\nOtra radio con un nombre largo\n");
  // Refusing comes first: it leaves the archive as it was, so both rounds can compare it with the
  // same first copy.
  for (const char* answer : {"Cancelar", "Reemplazar"}) {
    d.on_backup_file_chosen(home() / "x");
    iterate();
    Gtk::Window* ask = window_titled("¿Reemplazar respaldo?");
    ASSERT_NE(ask, nullptr) << answer;
    // No work starts until the question is answered.
    EXPECT_FALSE(d.busy());
    EXPECT_EQ(read_file(zip), first);
    click(*button_labelled(*ask, answer));
    ASSERT_TRUE(ovtest::run_until([&] { return !d.busy(); }));
    iterate();
  }
  EXPECT_NE(read_file(zip), first);
}

TEST_F(ConfigDialogTest, BackupFailureIsShown) {
  auto& d = open();
  // The missing parent folder is not created; the backup fails instead.
  d.on_backup_file_chosen(home() / "no-such-folder" / "x.zip");
  ASSERT_TRUE(ovtest::run_until([&] { return !d.busy(); }));
  Gtk::Window* error = window_titled("Error");
  ASSERT_NE(error, nullptr);
  EXPECT_NE(labels_of(*error).find("Error al crear respaldo"), std::string::npos);
}

TEST_F(ConfigDialogTest, RestoreReloadsTheControlsSoSaveKeepsIt) {
  write_file(config(), "\n\nRadio A\n4\n0\n\n1\n\"/a\"\n");
  ASSERT_TRUE(ov::create_backup_zip(home() / "a.zip", home()));
  // The file changes after the archive was made, so "Radio A" can only come back from the archive.
  write_file(config(), "\n\nRadio B\n2\n");
  auto& d = open();
  EXPECT_EQ(d.controls().medio_name->get_text(), "Radio B");
  LogCapture logs;
  d.on_restore_file_chosen(home() / "a.zip");
  ASSERT_TRUE(ovtest::run_until([&] { return !d.busy(); }));
  Gtk::Window* done = window_titled("Recuperación completada");
  ASSERT_NE(done, nullptr);
  EXPECT_NE(labels_of(*done).find("1 archivos recuperados"), std::string::npos) << labels_of(*done);
  // Without this reload the controls would still say "Radio B", and the next Save would undo the
  // restore.
  EXPECT_EQ(d.controls().medio_name->get_text(), "Radio A");
  EXPECT_EQ(d.controls().crossfade->get_value(), 4);
  EXPECT_EQ(d.controls().folder_count[0]->get_text(), "1 carpeta(s)");
  EXPECT_EQ(logs.at(spdlog::level::info, "Recuperación completada: 1 archivos").size(), 1u);
  done->close();
  save(d);
  EXPECT_EQ(ov::read_ondivo_config().medio_name, "Radio A");
  EXPECT_EQ(ov::read_ondivo_config().pisador_excl, std::vector<std::string>{"/a"});
}

TEST_F(ConfigDialogTest, RestoreOfAHostileArchiveWritesOnlyTheAllowedFiles) {
  const fs::path fixtures = home() / "fixtures";
  // A relative source path is relative to the build folder, the test program's grandparent.
  fs::path source = __FILE__;
  if (source.is_relative()) source = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
  // Two levels up from this source file is the tests folder, which holds fixtures.
  const fs::path script = source.parent_path().parent_path() / "fixtures" / "make_zip_fixtures.py";
  auto made = ov::run_capture({"python3", script.string(), fixtures.string()},
                              {.timeout = std::chrono::seconds(120), .keep_stderr = true});
  ASSERT_TRUE(made && made->exit_code == 0);
  // The archive has an entry of this name, so the contents show whether the restore wrote over it.
  write_file(".bashrc", "mine\n");
  auto& d = open();
  LogCapture logs;
  d.on_restore_file_chosen(fixtures / "hostile.zip");
  ASSERT_TRUE(ovtest::run_until([&] { return !d.busy(); }));
  // Foreign entries are skipped one by one; they do not make the restore fail.
  ASSERT_NE(window_titled("Recuperación completada"), nullptr);
  EXPECT_EQ(read_file(home() / ".bashrc"), "mine\n");
  EXPECT_FALSE(fs::exists(home() / ".ovtv" / "bin"));
  EXPECT_FALSE(fs::exists(data() / "tmp" / "otro"));
  // symlink_status looks at the link itself. A plain exists follows it, and would report a link
  // with a missing target as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "parrilla" / "enlace")));
  // An allowed entry of the same archive does arrive, so the checks above do not pass merely
  // because nothing was restored.
  EXPECT_TRUE(fs::exists(data() / "comerciales" / "8" / "00.com"));
  // Every foreign entry is named in the log.
  const auto skipped = logs.at(spdlog::level::warn, "omitiendo");
  for (const char* name : {"../x", "/etc/x", ".bashrc", "enlace"}) {
    EXPECT_TRUE(std::any_of(skipped.begin(), skipped.end(), [name](const std::string& l) {
      return l.find(name) != std::string::npos;
    })) << name;
  }

  // A broken archive: the error is shown, the controls stay.
  write_file(fixtures / "roto.zip", "not a zip\n");
  // The same dialog takes a second restore, so the first must have cleared busy.
  d.on_restore_file_chosen(fixtures / "roto.zip");
  ASSERT_TRUE(ovtest::run_until([&] { return !d.busy(); }));
  Gtk::Window* error = window_titled("Error");
  ASSERT_NE(error, nullptr);
  EXPECT_NE(labels_of(*error).find("Error al recuperar"), std::string::npos);
}

TEST_F(ConfigDialogTest, ButtonsOpenTheirChoosersAndTheConfigButtonTheDialog) {
  ov::on_config_clicked(*parent_);
  iterate();
  auto* d = dynamic_cast<ov::ConfigDialog*>(window_titled("Configuración OV"));
  ASSERT_NE(d, nullptr);
  // The device list arrives later through the main loop; waiting here keeps it from landing among
  // the choosers below.
  ASSERT_TRUE(ovtest::run_until([d] { return d->sinks_loaded(); }));
  struct Case {
    Gtk::Button* button;
    const char* title;
  };
  for (const Case c :
       {Case{d->controls().backup, "Guardar respaldo OV"}, Case{d->controls().restore, "Seleccionar respaldo OV"},
        Case{d->controls().pisador_browse, "Elegir carpeta de pisadores"}}) {
    click(*c.button);
    iterate();
    auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(window_titled(c.title));
    ASSERT_NE(chooser, nullptr) << c.title;
    EXPECT_TRUE(chooser->get_modal());
    EXPECT_EQ(chooser->get_transient_for(), d);
    if (std::string(c.title) == "Guardar respaldo OV") {
      const std::string name = chooser->get_current_name();
      EXPECT_EQ(name.rfind("ondivo-backup-", 0), 0u) << name;
      // The name carries the current date and time, so only its prefix and length can be fixed: 14
      // + 13 + 4 = 31 characters.
      EXPECT_EQ(name.size(), std::string("ondivo-backup-20250307-0905.zip").size()) << name;
    }
    chooser->response(Gtk::ResponseType::CANCEL);
    iterate();
    EXPECT_EQ(window_titled(c.title), nullptr);
  }
  // Calls the handler straight away, as picking a folder in the chooser would need an operator.
  d->on_pisador_dir_chosen("/m/pisadores");
  EXPECT_EQ(d->controls().pisador_dir->get_text(), "/m/pisadores");
}

}  // namespace
