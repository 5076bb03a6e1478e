/*
 * Builds the modal settings window, fills its controls from the stored configuration and writes
 * them back on Save. The constructor creates the widgets, connects the handlers and loads the
 * values; the output devices arrive later from a worker, and until then the stored devices stand
 * in for the two output rows. Backup and restore also run off the main loop, and a busy flag
 * blocks the bottom buttons and closing until they report back. A successful restore reloads the
 * controls, so a later Save does not put the old settings back. Folder lists are edited in place
 * through shared vectors and reach the file with the next Save.
 */
#include "estudio/ui/config_dialog.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <system_error>
#include <utility>

#include "common/home.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "estudio/core/backup.hpp"
#include "estudio/ui/config_form.hpp"
#include "estudio/ui/cue_window.hpp"
#include "estudio/ui/file_choosers.hpp"
#include "estudio/ui/info_dialogs.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

using i18n::tr;

// The adjustment starts at the lower end and a page step is ten steps: spin(0, 30, 0.5, 1) moves
// by 0.5 or by 5 and shows one decimal. The input handler is connected ahead of GTK's own (the
// final false), and its TRUE tells GTK to take `value` instead of parsing the text itself.
Gtk::SpinButton* spin(double lower, double upper, double step, unsigned digits) {
  auto adj = Gtk::Adjustment::create(lower, lower, upper, step, step * 10, 0);
  auto* s = Gtk::make_managed<Gtk::SpinButton>(adj, 1.0, digits);
  s->set_numeric(true);
  // A cleared or unreadable field keeps the value it had: GTK alone would read it as 0 and store the
  // range's lower end (a port of 1). Out-of-range numbers are still brought to the nearest end.
  s->signal_input().connect(
      [s](double& value) -> int {
        // from_chars ignores the locale and knows just the dot as decimal sign, so "2,5" is turned
        // into "2.5" first. Grouped digits are not understood: "1.000,5" becomes "1.000.5",
        // parsing stops at the second dot, and the old value stays.
        std::string text(trim_unicode(s->get_text().raw()));
        std::replace(text.begin(), text.end(), ',', '.');  // the display follows the user's locale
        const char* first = text.data();
        // from_chars rejects a leading plus sign, which a user may well type, so it is stepped
        // over.
        if (!text.empty() && text.front() == '+') ++first;
        double parsed = 0;
        const auto [end, ec] = std::from_chars(first, text.data() + text.size(), parsed);
        // The whole text has to be a number: with "12x" the parse ends before the end of the text,
        // and the field goes back to the value it had.
        value = (text.empty() || ec != std::errc() || end != text.data() + text.size()) ? s->get_value() : parsed;
        return TRUE;
      },
      false);
  return s;
}

Glib::RefPtr<Gtk::StringList> string_list(const std::vector<std::string>& items) {
  std::vector<Glib::ustring> strings(items.begin(), items.end());
  return Gtk::StringList::create(strings);
}

// Asks before a backup replaces an archive the chooser did not confirm (the name the extension fix
// made). `on_yes` runs only on the replace button.
void confirm_overwrite(Gtk::Window& parent, const fs::path& path, std::function<void()> on_yes) {
  // No widget owns this top-level window, so it is created with new and handed to
  // borrar_al_ocultar, which deletes it after it hides. Any way of closing it must therefore end
  // in a hide.
  auto* window = new Gtk::Window();
  window->set_title(tr("dlg.overwrite_title"));
  window->set_transient_for(parent);
  window->set_modal(true);
  window->set_hide_on_close(true);
  window->set_default_size(400, -1);
  // Hiding the parent takes the question away too. The cleanup passed to borrar_al_ocultar cuts
  // this link; without that, a later hide of the parent would call into a deleted window.
  auto with_parent = std::make_shared<sigc::connection>(parent.signal_hide().connect([window] { window->hide(); }));
  ui::borrar_al_ocultar(window, [with_parent] { with_parent->disconnect(); });

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_margin_top(20);
  box->set_margin_bottom(16);
  box->set_margin_start(20);
  box->set_margin_end(20);
  // File names are plain bytes while GTK text must be UTF-8, so the path is converted for display.
  // The path the backup writes to is not changed.
  auto* label =
      Gtk::make_managed<Gtk::Label>(i18n::fill(tr("dlg.overwrite_body"), "{path}", to_valid_utf8(path.native())));
  label->set_wrap(true);
  label->set_max_width_chars(50);
  label->set_xalign(0);
  label->add_css_class("status-label");
  box->append(*label);
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  bar->set_halign(Gtk::Align::END);
  auto* no = Gtk::make_managed<Gtk::Button>(tr("btn.cancel"));
  auto* yes = Gtk::make_managed<Gtk::Button>(tr("dlg.btn_replace"));
  for (auto* b : {no, yes}) {
    b->add_css_class("control-btn");
    bar->append(*b);
  }
  box->append(*bar);
  window->set_child(*box);
  no->signal_clicked().connect([window] { on_close_window_clicked(*window); });
  // The question is closed before the action starts, so anything `on_yes` opens does not appear
  // beneath a modal window. Closing just hides; the deletion comes later from the main loop, so
  // `on_yes` is still alive when it is called.
  yes->signal_clicked().connect([window, on_yes = std::move(on_yes)] {
    on_close_window_clicked(*window);
    on_yes();
  });
  window->present();
}

// The position is the row number used throughout for the folder lists: 0 is pisador_excl, 1
// nacionales, 2 intercultural. `folder_keys`, `lists` in load_values and the folders_ reads in
// save_form follow the same order; changing one alone would show or save a list under another's
// name.
constexpr const char* kFolderTitles[3] = {"Carpetas que no se pisan", "Carpetas Nacionales", "Carpetas Intercultural"};

}  // namespace

// The order matters: sinks_ and folders_ are filled before the grid and load_values use them, the
// widgets exist before connect_handlers reaches for them, and the device query starts last, when
// set_sinks has controls and stored values to work with.
ConfigDialog::ConfigDialog(Gtk::Window& parent, ConfigDialogOptions options) : options_(options) {
  set_title(tr("win.config"));
  set_transient_for(parent);
  set_modal(true);
  // Closing hides; the hidden dialog is deleted from the main loop (show_config_dialog).
  set_hide_on_close(true);
  set_default_size(1180, 540);
  set_resizable(true);

  // Without a home the backup has nowhere to read from; the buttons then report the error.
  if (auto h = home_dir()) home_ = *h;
  // The drop-downs need a row to show before the device list comes, so the list begins with the
  // automatic entry alone.
  sinks_ = {std::string(kAutoSink)};
  // The vectors are allocated once and later changed through the pointer. load_values dereferences
  // them, so they must exist by then.
  for (auto& list : folders_) list = std::make_shared<std::vector<std::string>>();

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No horizontal scrolling: the window has to be as wide as the two columns, and just the height
  // may scroll.
  scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroll->set_vexpand(true);
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_margin_top(16);
  grid->set_margin_bottom(8);
  grid->set_margin_start(16);
  grid->set_margin_end(16);
  grid->set_row_spacing(10);
  grid->set_column_spacing(12);
  build_grid(*grid);
  scroll->set_child(*grid);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  content->append(*build_refused_bar());
  content->append(*scroll);
  content->append(*build_button_bar());
  set_child(*content);
  ui::nombrar_botones(*this);

  connect_handlers();
  load_values();
  read_sinks_off_loop();
}

// The left half expands and so pushes Cancel and Save to the far end. The buttons are managed by
// their boxes; `c_` holds plain pointers that are valid as long as the dialog's widget tree.
Gtk::Box* ConfigDialog::build_button_bar() {
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  bar->set_margin_top(4);
  bar->set_margin_bottom(16);
  bar->set_margin_start(16);
  bar->set_margin_end(16);
  auto* left = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  left->set_hexpand(true);
  auto* right = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  right->set_halign(Gtk::Align::END);
  c_.backup = Gtk::make_managed<Gtk::Button>("📦 Respaldar OV");
  c_.restore = Gtk::make_managed<Gtk::Button>("📂 Recuperar OV");
  c_.cancel = Gtk::make_managed<Gtk::Button>(tr("btn.cancel"));
  c_.save = Gtk::make_managed<Gtk::Button>("💾 " + tr("btn.save"));
  for (auto* b : {c_.backup, c_.restore}) left->append(*b);
  for (auto* b : {c_.cancel, c_.save}) right->append(*b);
  for (auto* b : {c_.backup, c_.restore, c_.cancel, c_.save}) b->add_css_class("control-btn");
  bar->append(*left);
  bar->append(*right);
  return bar;
}

// The bar starts hidden and is shown by show_refused, when the stored configuration was refused on
// load or on save. Its button is the way to a save that may replace that file.
Gtk::Box* ConfigDialog::build_refused_bar() {
  c_.refused_bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  c_.refused_bar->set_margin_top(12);
  c_.refused_bar->set_margin_start(16);
  c_.refused_bar->set_margin_end(16);
  c_.refused_note = Gtk::make_managed<Gtk::Label>();
  c_.refused_note->set_wrap(true);
  c_.refused_note->set_xalign(0);
  c_.refused_note->set_hexpand(true);
  c_.refused_note->add_css_class("error");
  c_.replace = Gtk::make_managed<Gtk::Button>(tr("cfg.replace"));
  c_.replace->add_css_class("control-btn");
  c_.replace->set_valign(Gtk::Align::CENTER);
  c_.refused_bar->append(*c_.refused_note);
  c_.refused_bar->append(*c_.replace);
  c_.refused_bar->set_visible(false);
  return c_.refused_bar;
}

// Without a reason the bar is hidden and the old note stays in it unseen. load_values passes
// whatever the load reported, so a good reload after a restore also takes the bar away.
void ConfigDialog::show_refused(const std::optional<std::string>& reason) {
  if (reason) c_.refused_note->set_text(i18n::fill(tr("cfg.refused"), "{err}", to_valid_utf8(*reason)));
  c_.refused_bar->set_visible(reason.has_value());
}

void ConfigDialog::connect_handlers() {
  c_.pisador_browse->signal_clicked().connect(sigc::mem_fun(*this, &ConfigDialog::on_pisador_dir_browse_clicked));
  for (size_t i = 0; i < 3; ++i) {
    // The row number is captured by value, because the handler runs long after the loop variable
    // is gone.
    c_.folder_edit[i]->signal_clicked().connect([this, i] { on_folder_list_edit_clicked(i); });
  }
  c_.relay_generate->signal_clicked().connect(sigc::mem_fun(*this, &ConfigDialog::on_relay_id_generate_clicked));
  c_.cancel->signal_clicked().connect([this] { on_close_window_clicked(*this); });
  c_.backup->signal_clicked().connect(sigc::mem_fun(*this, &ConfigDialog::on_backup_clicked));
  c_.restore->signal_clicked().connect(sigc::mem_fun(*this, &ConfigDialog::on_restore_clicked));
  c_.save->signal_clicked().connect(sigc::mem_fun(*this, &ConfigDialog::on_config_save_clicked));
  c_.replace->signal_clicked().connect(sigc::mem_fun(*this, &ConfigDialog::on_replace_clicked));
  // A running backup or restore reports into this dialog; it stays until that answer comes.
  signal_close_request().connect([this] { return busy_; }, false);
}

void ConfigDialog::read_sinks_off_loop() {
  // The device list comes from an outside program that may hang: it is read off the main loop and
  // the lists fill in when it answers.
  const auto timeout = options_.pactl_timeout;
  struct Devices {
    std::vector<std::string> sinks;
    std::optional<std::string> default_sink;
  };
  // The worker gets a copy of the timeout and not `this`, since the dialog may be deleted while
  // the program is still running. The second function does touch the dialog, which is why the
  // watch on alive_ is handed over with it.
  run_off_loop<Devices>(
      alive_.watch(),
      [timeout] {
        Devices found{read_sink_list(timeout), std::nullopt};
        // A pactl that did not list the devices will not name the default either.
        if (found.sinks.size() > 1) found.default_sink = read_default_sink(timeout);
        return found;
      },
      [this](Devices found) { set_sinks(std::move(found.sinks), std::move(found.default_sink)); });
}

ConfigDialog::~ConfigDialog() = default;

// Rows of a label and its control, one under the other in the grid's current pair of columns.
struct ConfigDialog::GridRows {
  // `column` is where the labels go and `column + 1` where the controls go. The builders share one
  // GridRows by reference, so the position carries over from one to the next.
  Gtk::Grid& grid;
  int row = 0;
  int column = 0;

  void add(const char* key, Gtk::Widget& control) {
    auto* label = Gtk::make_managed<Gtk::Label>(tr(key));
    label->set_halign(Gtk::Align::END);
    label->add_css_class("config-label");
    grid.attach(*label, column, row);
    grid.attach(control, column + 1, row);
    ui::etiquetar_fila(*label, control);
    ++row;
  }
  // A control under the one before it, with no label of its own.
  void value_only(Gtk::Widget& control) { grid.attach(control, column + 1, row++); }
  // A pair of columns takes three grid columns: label, control and separator. The first pair uses
  // 0 and 1 with the line in 2, so the next starts at column 3 and again at row 0.
  void next_column() {
    auto* gap = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
    gap->set_margin_start(8);
    gap->set_margin_end(8);
    grid.attach(*gap, column + 2, 0, 1, 10);
    row = 0;
    column += 3;
  }
};

namespace {

void tip(Gtk::Widget& w, const char* key) { w.set_tooltip_text(tr(key)); }

}  // namespace

void ConfigDialog::build_grid(Gtk::Grid& grid) {
  // Two columns of settings: the nineteen rows one under the other are taller than a 768-pixel screen,
  // and a scrolled form hid the remote-control rows below the dialog's foot. Playback and folders on the
  // left, levels, remote control and language on the right.
  GridRows rows{grid};
  build_playback_rows(rows);
  rows.next_column();
  build_remote_rows(rows);
}

// Outputs, station name, crossfade, the sweeper and the folder lists.
void ConfigDialog::build_playback_rows(GridRows& rows) {
  // Pointers to the fields, because the loop creates the widgets that the fields will point to.
  // Both lists hold just the automatic entry until set_sinks replaces their models.
  for (Gtk::DropDown** dd : {&c_.audio_main, &c_.audio_cue}) {
    *dd = Gtk::make_managed<Gtk::DropDown>(string_list(sinks_));
    (*dd)->set_hexpand(true);
  }
  rows.add("cfg.audio_main", *c_.audio_main);
  rows.add("cfg.audio_cue", *c_.audio_cue);
  // Pre-listening on the main output's device is heard on air: said under the row where it is chosen.
  c_.cue_same_output = make_cue_same_output_label();
  rows.value_only(*c_.cue_same_output);
  // Connected after both lists and the label exist. The signal also fires for changes made by
  // code, so load_values and set_sinks can trigger the check halfway through; each of them calls
  // it again at its end, when both rows are settled.
  for (Gtk::DropDown* dd : {c_.audio_main, c_.audio_cue}) {
    dd->property_selected().signal_changed().connect([this] { update_cue_warning(); });
  }

  c_.medio_name = Gtk::make_managed<Gtk::Entry>();
  c_.medio_name->set_hexpand(true);
  rows.add("cfg.medio_name", *c_.medio_name);

  c_.crossfade = spin(0, 30, 0.5, 1);
  rows.add("cfg.crossfade", *c_.crossfade);

  c_.pisador_on = Gtk::make_managed<Gtk::Switch>();
  c_.pisador_on->set_halign(Gtk::Align::START);
  rows.add("cfg.pisador_on", *c_.pisador_on);

  auto* dir_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  dir_box->set_hexpand(true);
  c_.pisador_dir = Gtk::make_managed<Gtk::Entry>();
  c_.pisador_dir->set_hexpand(true);
  c_.pisador_browse = Gtk::make_managed<Gtk::Button>("📂");
  tip(*c_.pisador_browse, "btn.choose_folder");
  dir_box->append(*c_.pisador_dir);
  dir_box->append(*c_.pisador_browse);
  rows.add("cfg.pisador_dir", *dir_box);

  c_.pisador_every = spin(1, 99, 1, 0);
  rows.add("cfg.pisador_every", *c_.pisador_every);

  const char* folder_keys[3] = {"cfg.pisador_excl", "cfg.nacionales", "cfg.intercultural"};
  for (size_t i = 0; i < 3; ++i) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    c_.folder_edit[i] = Gtk::make_managed<Gtk::Button>(tr("btn.edit_list"));
    c_.folder_edit[i]->add_css_class("control-btn");
    c_.folder_edit[i]->set_hexpand(false);
    c_.folder_count[i] = Gtk::make_managed<Gtk::Label>();
    c_.folder_count[i]->add_css_class("time-label");
    box->append(*c_.folder_edit[i]);
    box->append(*c_.folder_count[i]);
    rows.add(folder_keys[i], *box);
  }
}

// Silence, levels, remote control, relay, repetition and language.
void ConfigDialog::build_remote_rows(GridRows& rows) {
  c_.silence = spin(0, 60, 1, 0);
  tip(*c_.silence, "tip.silence");
  rows.add("cfg.silence", *c_.silence);
  c_.upvol = spin(0, 100, 1, 0);
  tip(*c_.upvol, "tip.upvol");
  rows.add("cfg.upvol", *c_.upvol);
  c_.downvol = spin(0, 100, 1, 0);
  tip(*c_.downvol, "tip.downvol");
  rows.add("cfg.downvol", *c_.downvol);
  // The range is that of a usable TCP port, and its upper end is also the largest uint16_t, so the
  // conversion in save_form loses nothing.
  c_.client_port = spin(1, 65535, 1, 0);
  tip(*c_.client_port, "tip.client_port");
  rows.add("cfg.client_port", *c_.client_port);

  // The token guards the remote control: hidden while typed, shown only on the operator's demand.
  c_.client_token = Gtk::make_managed<Gtk::PasswordEntry>();
  c_.client_token->set_hexpand(true);
  c_.client_token->set_show_peek_icon(true);
  c_.client_token->property_placeholder_text() = tr("cfg.client_token_ph");
  tip(*c_.client_token, "tip.client_token");
  rows.add("cfg.client_token", *c_.client_token);

  c_.relay = Gtk::make_managed<Gtk::Switch>();
  c_.relay->set_halign(Gtk::Align::START);
  tip(*c_.relay, "tip.relay");
  rows.add("cfg.relay", *c_.relay);

  auto* id_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  c_.relay_id = Gtk::make_managed<Gtk::Entry>();
  c_.relay_id->set_hexpand(true);
  c_.relay_id->set_max_length(8);
  c_.relay_id->set_placeholder_text("12345678");
  tip(*c_.relay_id, "tip.relay_id");
  c_.relay_generate = Gtk::make_managed<Gtk::Button>(tr("btn.generate"));
  tip(*c_.relay_generate, "tip.gen_id");
  id_box->append(*c_.relay_id);
  id_box->append(*c_.relay_generate);
  rows.add("cfg.relay_id", *id_box);

  c_.no_repeat = spin(1, 30, 1, 0);
  tip(*c_.no_repeat, "tip.no_repeat");
  rows.add("cfg.no_repeat", *c_.no_repeat);

  c_.language = Gtk::make_managed<Gtk::ComboBoxText>();
  // The ids, not the visible names, pass between the form and the configuration, through
  // language_id in load_values and language_from_id in save_form. A new language needs an id that
  // both of them know.
  c_.language->append("auto", tr("lang.auto"));
  c_.language->append("es", "Español");
  c_.language->append("en", "English");
  c_.language->append("pt", "Português");
  rows.add("lang.label", *c_.language);
}

// Runs at construction and again after a restore, and overwrites whatever was typed but not saved.
// The spin buttons bring stored numbers into their range: a stored port of 0 shows as 1, and the
// next Save writes 1.
void ConfigDialog::load_values() {
  const ConfigForm form = load_config_form();
  const OndivoConfig& cfg = form.config;
  // The whole configuration is kept because the output lists cannot show a stored device before it
  // is listed: set_sinks chooses the rows from this copy, and save_form writes its devices back if
  // the list has not come.
  read_config_ = cfg;
  show_refused(form.refused);
  c_.audio_main->set_selected(sink_position(sinks_, cfg.audio_main));
  c_.audio_cue->set_selected(sink_position(sinks_, cfg.audio_cue));
  c_.medio_name->set_text(cfg.medio_name);
  c_.crossfade->set_value(cfg.crossfade);
  c_.pisador_on->set_active(cfg.pisador_on);
  c_.pisador_dir->set_text(cfg.pisador_dir);
  c_.pisador_every->set_value(cfg.pisador_every);
  const std::vector<std::string>* lists[3] = {&cfg.pisador_excl, &cfg.nacionales, &cfg.intercultural};
  for (size_t i = 0; i < 3; ++i) {
    // In place: a folder list dialog still open on the list keeps editing the same one.
    *folders_[i] = *lists[i];
    c_.folder_count[i]->set_text(folders_count_text(folders_[i]->size()));
  }
  c_.silence->set_value(cfg.silence);
  c_.upvol->set_value(form.upvol);
  c_.downvol->set_value(form.downvol);
  c_.client_port->set_value(cfg.client_port);
  c_.client_token->set_text(cfg.client_token);
  c_.relay->set_active(cfg.relay);
  c_.relay_id->set_text(cfg.relay_id);
  c_.no_repeat->set_value(cfg.no_repeat);
  c_.language->set_active_id(language_id(cfg.language));
  // Called explicitly because selecting the row that is already selected emits no signal, although
  // the stored devices behind the check may have changed.
  update_cue_warning();
}

// The parameters are taken by value, so the call after a restore can pass the dialog's own sinks_
// and default_sink_. The members are replaced before the models, because a model change may run
// update_cue_warning, which looks rows up in sinks_.
void ConfigDialog::set_sinks(std::vector<std::string> sinks, std::optional<std::string> default_sink) {
  sinks_ = std::move(sinks);
  default_sink_ = std::move(default_sink);
  // From here on the selected rows count, both for the warning and for Save, instead of the stored
  // devices.
  sinks_loaded_ = true;
  for (auto [dd, device] :
       {std::pair{c_.audio_main, &read_config_.audio_main}, std::pair{c_.audio_cue, &read_config_.audio_cue}}) {
    // The model goes first: a selection is a position in the current model, so one made before the
    // exchange would not hold for the new list.
    dd->set_model(string_list(sinks_));
    dd->set_selected(sink_position(sinks_, *device));
  }
  update_cue_warning();
}

// Runs on a change of either output row, after loading and after the device list arrives.
// default_sink_ is empty until that list has come, and stays so when the default could not be
// read.
void ConfigDialog::update_cue_warning() {
  if (c_.cue_same_output == nullptr || c_.audio_main == nullptr || c_.audio_cue == nullptr) return;
  // Until the list comes the rows cannot be chosen: the stored devices are what would be saved.
  const std::optional<std::string> main =
      sinks_loaded_ ? sink_at(sinks_, c_.audio_main->get_selected()) : read_config_.audio_main;
  const std::optional<std::string> cue =
      sinks_loaded_ ? sink_at(sinks_, c_.audio_cue->get_selected()) : read_config_.audio_cue;
  c_.cue_same_output->set_visible(cue_shares_main_output(main, cue, default_sink_));
}

// Disabled buttons and the close-request handler work together: with busy_ set, neither Cancel nor
// the window's close button ends the dialog. Save is blocked too, so the form cannot be written
// over files a restore is replacing. Whoever sets it must clear it on both success and failure, or
// the dialog can no longer be closed.
void ConfigDialog::set_busy(bool busy) {
  busy_ = busy;
  for (auto* b : {c_.backup, c_.restore, c_.save, c_.cancel, c_.replace}) b->set_sensitive(!busy);
}

// The ordinary Save does not replace a refused file; it gets kFileRefused back, and save_form then
// offers the bar whose button leads to on_replace_clicked.
void ConfigDialog::on_config_save_clicked() { save_form(RefusedConfig::Keep); }

void ConfigDialog::on_replace_clicked() { save_form(RefusedConfig::Replace); }

// The form is built anew from the controls, so a setting added to the dialog must be read here as
// well as shown in load_values. Any failure leaves the dialog open with what was typed.
void ConfigDialog::save_form(RefusedConfig refused) {
  // A value typed but not yet committed (no Enter) counts, brought into the spin button's range.
  for (auto* s : {c_.crossfade, c_.pisador_every, c_.silence, c_.upvol, c_.downvol, c_.client_port, c_.no_repeat}) {
    // update() goes through the input handler set in spin(): a cleared port field that held 8080
    // stays 8080, while 70000 becomes 65535.
    s->update();
  }
  ConfigForm form;
  OndivoConfig& cfg = form.config;
  if (sinks_loaded_) {
    cfg.audio_main = sink_at(sinks_, c_.audio_main->get_selected());
    cfg.audio_cue = sink_at(sinks_, c_.audio_cue->get_selected());
  } else {
    // The list has not come yet, so the operator could not have chosen: the stored devices stay.
    cfg.audio_main = read_config_.audio_main;
    cfg.audio_cue = read_config_.audio_cue;
  }
  cfg.medio_name = c_.medio_name->get_text();
  cfg.crossfade = c_.crossfade->get_value();
  cfg.pisador_on = c_.pisador_on->get_active();
  cfg.pisador_dir = c_.pisador_dir->get_text();
  // A plain cast of a double outside the target type's range is undefined in C++, so the counts go
  // through saturating_count. After update() they already lie within their spin ranges, here 1 to
  // 99.
  cfg.pisador_every = saturating_count<uint32_t>(c_.pisador_every->get_value());
  cfg.pisador_excl = *folders_[0];
  cfg.silence = c_.silence->get_value();
  cfg.nacionales = *folders_[1];
  cfg.intercultural = *folders_[2];
  cfg.client_port = saturating_count<uint16_t>(c_.client_port->get_value());
  cfg.client_token = c_.client_token->get_text();
  cfg.relay = c_.relay->get_active();
  cfg.relay_id = c_.relay_id->get_text();
  cfg.no_repeat = saturating_count<uint32_t>(c_.no_repeat->get_value());
  cfg.language = language_from_id(c_.language->get_active_id().raw());
  form.upvol = c_.upvol->get_value();
  form.downvol = c_.downvol->get_value();

  // The form is moved away here; the code below works from `outcome` and the controls.
  const SaveOutcome outcome = save_config_form(std::move(form), refused);
  // Just kSaved leaves the switch and reaches the closing steps; the other outcomes return with
  // the dialog still open.
  switch (outcome.kind) {
    case SaveOutcome::Kind::kTokenMissing:
      show_info_dialog(*this, tr("dlg.token_title"), tr("dlg.token_body"));
      // The mark stays on the field until a save succeeds; the focus puts the operator where the
      // token is typed.
      c_.client_token->add_css_class("error");
      c_.client_token->grab_focus();
      return;
    case SaveOutcome::Kind::kWriteFailed:
      show_info_dialog(*this, tr("dlg.error"), i18n::fill(tr("dlg.save_err"), "{err}", outcome.error));
      return;
    case SaveOutcome::Kind::kFileRefused:
      // The file may have been refused only since the dialog opened: the choice to replace it is offered now.
      show_refused(outcome.error);
      show_info_dialog(*this, tr("dlg.error"), i18n::fill(tr("dlg.save_err"), "{err}", to_valid_utf8(outcome.error)));
      return;
    case SaveOutcome::Kind::kSaved:
      break;
  }
  c_.client_token->remove_css_class("error");
  log().info("Configuración guardada en ovtv.config");
  if (outcome.language_changed) {
    // The notice has this dialog as its parent, so the dialog is handed over with it and not
    // closed here, which would hide the parent under the message.
    show_info_dialog_then(*this, tr("lang.restart_title"), tr("lang.restart_body"), *this);
  } else {
    // close() passes through the close-request handler, which lets it by because busy_ is false,
    // and the hide that follows leads to the deletion.
    close();
  }
}

// Just the field changes; the new ID is stored with the next Save, and Cancel drops it.
void ConfigDialog::on_relay_id_generate_clicked() { c_.relay_id->set_text(random_relay_id()); }

void ConfigDialog::on_pisador_dir_browse_clicked() {
  ChooserSetup setup;
  setup.title = tr("cfg.pick_pisador");
  setup.action = Gtk::FileChooser::Action::SELECT_FOLDER;
  setup.cancel_label = tr("btn.cancel");
  setup.accept_label = tr("btn.select");
  setup.start_folder = c_.pisador_dir->get_text();
  open_chooser(*this, setup, [this](const std::string& path) { on_pisador_dir_chosen(path); });
}

void ConfigDialog::on_pisador_dir_chosen(const std::string& path) { c_.pisador_dir->set_text(to_valid_utf8(path)); }

// The list dialog receives the shared vector itself and the label with its count. Edits reach the
// configuration when save_form copies the vectors, so cancelling this window discards them.
void ConfigDialog::on_folder_list_edit_clicked(size_t row) {
  show_excluded_dirs_dialog(*this, folders_[row], *c_.folder_count[row], kFolderTitles[row]);
}

void ConfigDialog::on_backup_clicked() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct; plain localtime uses a buffer shared by the whole
  // process, and other threads run here.
  localtime_r(&now, &local);
  ChooserSetup setup;
  setup.title = "Guardar respaldo OV";
  setup.action = Gtk::FileChooser::Action::SAVE;
  setup.cancel_label = "Cancelar";
  setup.accept_label = "Guardar";
  setup.filter_name = tr("dlg.filter_zip");
  setup.filter_pattern = "*.zip";
  setup.current_name = default_backup_name(local);
  open_chooser(*this, setup, [this](const std::string& path) { on_backup_file_chosen(path); });
}

void ConfigDialog::on_backup_file_chosen(const fs::path& chosen) {
  const fs::path archive = backup_archive_path(chosen);
  // symlink_status does not follow links, so a link whose target is gone still counts as an
  // existing name and is asked about. With `ec` a failed check does not throw and counts as not
  // existing.
  std::error_code ec;
  // The chooser asked about the name it was given, not about the one the extension fix made.
  if (archive != chosen && fs::exists(fs::symlink_status(archive, ec))) {
    // The answer comes later from another window, so the watch is locked before `this` is touched;
    // if the dialog has gone meanwhile, the yes does nothing.
    confirm_overwrite(*this, archive, [alive = alive_.watch(), this, archive] {
      if (alive.lock()) start_backup(archive);
    });
    return;
  }
  start_backup(archive);
}

void ConfigDialog::start_backup(const fs::path& archive) {
  // The buttons are disabled during a run, but a chooser or an overwrite question opened earlier
  // can still answer. This check keeps a second run from starting then.
  if (busy_) return;
  set_busy(true);
  // The worker gets its own copies of the home and the archive path, so it does not read the
  // dialog from another thread.
  const fs::path home = home_;
  run_off_loop<Result<size_t>>(
      alive_.watch(),
      [archive, home]() -> Result<size_t> {
        // A missing home travels back as an ordinary error, so it clears the busy state and shows
        // its message the same way as a failed backup.
        if (home.empty()) return Error{"no se encontró la carpeta personal"};
        return create_backup_zip(archive, home);
      },
      [this, archive](Result<size_t> result) {
        set_busy(false);
        const std::string path = to_valid_utf8(archive.native());
        if (result) {
          log().info("Respaldo creado: \"{}\" ({} archivos)", path, *result);
          std::string body = i18n::fill(tr("dlg.backup_body"), {{"{n}", std::to_string(*result)}, {"{path}", path}});
          show_info_dialog(*this, tr("dlg.backup_title"), body);
        } else {
          log().error("Error creando respaldo: {}", result.error());
          show_info_dialog(*this, tr("dlg.error"), i18n::fill(tr("dlg.backup_err"), "{err}", result.error()));
        }
      });
}

void ConfigDialog::on_restore_clicked() {
  ChooserSetup setup;
  setup.title = tr("dlg.sel_backup");
  setup.action = Gtk::FileChooser::Action::OPEN;
  setup.cancel_label = tr("btn.cancel");
  setup.accept_label = tr("dlg.btn_restore");
  setup.filter_name = tr("dlg.filter_zip");
  setup.filter_pattern = "*.zip";
  open_chooser(*this, setup, [this](const std::string& path) { on_restore_file_chosen(path); });
}

// Starts as soon as an archive is chosen, under the same busy rule as start_backup. On failure the
// controls keep what they showed; on success they are reloaded, and unsaved edits are lost.
void ConfigDialog::on_restore_file_chosen(const fs::path& archive) {
  if (busy_) return;
  set_busy(true);
  const fs::path home = home_;
  run_off_loop<Result<size_t>>(
      alive_.watch(),
      [archive, home]() -> Result<size_t> {
        if (home.empty()) return Error{"no se encontró la carpeta personal"};
        return restore_backup_zip(archive, home);
      },
      [this](Result<size_t> result) {
        set_busy(false);
        if (result) {
          log().info("Recuperación completada: {} archivos", *result);
          // The controls now show the restored settings, so a following Save keeps them.
          load_values();
          // Skipped while the device list is still on its way: set_sinks would mark the list as
          // loaded with just the automatic entry. The pending answer will pick its rows from the
          // read_config_ that load_values has just renewed.
          if (sinks_loaded_) set_sinks(sinks_, default_sink_);
          show_info_dialog(*this, tr("dlg.recovery_title"),
                           i18n::fill(tr("dlg.recovery_body"), "{n}", std::to_string(*result)));
        } else {
          log().error("Error en recuperación: {}", result.error());
          show_info_dialog(*this, tr("dlg.error"), i18n::fill(tr("dlg.recovery_err"), "{err}", result.error()));
        }
      });
}

// The dialog deletes itself after hiding, so the caller must not delete the returned pointer or
// use it once the dialog has closed.
ConfigDialog* show_config_dialog(Gtk::Window& parent, ConfigDialogOptions options) {
  auto* dialog = new ConfigDialog(parent, options);
  ui::borrar_al_ocultar(dialog);
  dialog->present();
  return dialog;
}

}  // namespace ov
