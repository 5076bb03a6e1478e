#pragma once
// The operator's editor of the player's settings: the settings file, the two volume files, the
// three folder lists, the relay identifier, and the backup and restore of the station's settings.
// Nothing is written until Save; then the whole settings file and both volume files are rewritten.
// thread: GTK main thread (the device list, the backup and the restore run on worker threads and
// come back through the main loop).

#include <gtkmm.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/off_loop.hpp"
#include "estudio/ui/folder_list_dialog.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {

struct ConfigDialogOptions {
  // How long `pactl` may take to list the output devices before the lists stay at "(auto)".
  std::chrono::milliseconds pactl_timeout{5000};
};

class ConfigDialog : public Gtk::Window {
 public:
  ConfigDialog(Gtk::Window& parent, ConfigDialogOptions options);
  ~ConfigDialog() override;
  ConfigDialog(const ConfigDialog&) = delete;
  ConfigDialog& operator=(const ConfigDialog&) = delete;

  // The controls, for the handlers and for tests.
  struct Controls {
    Gtk::DropDown* audio_main = nullptr;
    Gtk::DropDown* audio_cue = nullptr;
    // Shown while the chosen cue output plays on the main output's device.
    Gtk::Label* cue_same_output = nullptr;
    Gtk::Entry* medio_name = nullptr;
    Gtk::SpinButton* crossfade = nullptr;
    Gtk::Switch* pisador_on = nullptr;
    Gtk::Entry* pisador_dir = nullptr;
    Gtk::Button* pisador_browse = nullptr;
    Gtk::SpinButton* pisador_every = nullptr;
    std::array<Gtk::Button*, 3> folder_edit{};  // pisador_excl, nacionales, intercultural
    std::array<Gtk::Label*, 3> folder_count{};  // the same order
    Gtk::SpinButton* silence = nullptr;
    Gtk::SpinButton* upvol = nullptr;
    Gtk::SpinButton* downvol = nullptr;
    Gtk::SpinButton* client_port = nullptr;
    Gtk::PasswordEntry* client_token = nullptr;
    Gtk::Switch* relay = nullptr;
    Gtk::Entry* relay_id = nullptr;
    Gtk::Button* relay_generate = nullptr;
    Gtk::SpinButton* no_repeat = nullptr;
    Gtk::ComboBoxText* language = nullptr;
    Gtk::Button* backup = nullptr;
    Gtk::Button* restore = nullptr;
    Gtk::Button* cancel = nullptr;
    Gtk::Button* save = nullptr;
    // Shown while the settings file is refused: why, and the operator's choice to replace it.
    Gtk::Box* refused_bar = nullptr;
    Gtk::Label* refused_note = nullptr;
    Gtk::Button* replace = nullptr;
  };
  const Controls& controls() const { return c_; }

  // The shared folder list of a folder-list row (0 pisador_excl, 1 nacionales, 2 intercultural).
  const SharedFolderList& folder_list(size_t row) const { return folders_[row]; }
  // The entries of both device lists: "(auto)" until `pactl` has answered.
  const std::vector<std::string>& sinks() const { return sinks_; }
  bool sinks_loaded() const { return sinks_loaded_; }
  // A backup or restore is running: the buttons that could race it are off.
  bool busy() const { return busy_; }

  // Handlers (the buttons' and the choosers' answers).
  void on_config_save_clicked();
  // Saves over a settings file that the reader refuses (Save keeps such a file as it is).
  void on_replace_clicked();
  void on_relay_id_generate_clicked();
  void on_pisador_dir_browse_clicked();
  void on_pisador_dir_chosen(const std::string& path);
  void on_folder_list_edit_clicked(size_t row);
  void on_backup_clicked();
  void on_backup_file_chosen(const std::filesystem::path& chosen);
  void on_restore_clicked();
  void on_restore_file_chosen(const std::filesystem::path& archive);

 private:
  struct GridRows;
  void build_grid(Gtk::Grid& grid);
  void build_playback_rows(GridRows& rows);
  void build_remote_rows(GridRows& rows);
  Gtk::Box* build_button_bar();
  Gtk::Box* build_refused_bar();
  void show_refused(const std::optional<std::string>& reason);
  void save_form(RefusedConfig refused);
  void connect_handlers();
  void read_sinks_off_loop();
  void load_values();
  void set_sinks(std::vector<std::string> sinks, std::optional<std::string> default_sink);
  void update_cue_warning();
  void start_backup(const std::filesystem::path& archive);
  void set_busy(bool busy);

  Controls c_;
  ConfigDialogOptions options_;
  std::filesystem::path home_;
  // The settings as last read (at opening or after a restore): the stored devices are kept while
  // the device list is still loading.
  OndivoConfig read_config_;
  std::vector<std::string> sinks_;
  bool sinks_loaded_ = false;
  // The device an automatic output plays on, once `pactl` named it.
  std::optional<std::string> default_sink_;
  bool busy_ = false;
  std::array<SharedFolderList, 3> folders_;
  // Answers of worker threads reach this dialog only while it lives.
  Liveness alive_;
};

// Builds the dialog transient for `parent` and presents it at once; the device list fills in when
// `pactl` answers. The dialog deletes itself once closed.
ConfigDialog* show_config_dialog(Gtk::Window& parent, ConfigDialogOptions options = {});

}  // namespace ov
