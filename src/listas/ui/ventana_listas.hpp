#pragma once
// The playlist editor's window: the list of tracks with their lengths and the total, the toolbar (move, delete,
// pre-listen, measure again), drops of files, file lists and folders, and loading and saving `.ondivo` files.
// thread: main loop. Folder listings, length measurements and file reads and writes run on the editor's worker
// and come back to the window, so a folder of hundreds of tracks never freezes it.

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "listas/lista.hpp"
#include "listas/trabajador.hpp"

namespace ov::listas {

// The style sheet of the editor, for the whole display, with the dark theme preferred.
void aplicar_estilo_listas();

// The GTK application "com.ovtv.playlist" (single instance): the first activation builds the window, loading
// `argumento` when it names something that exists; later ones present it.
Glib::RefPtr<Gtk::Application> crear_aplicacion_listas(std::optional<std::filesystem::path> argumento);

class VentanaListas : public Gtk::ApplicationWindow {
 public:
  // `build_ui`: the window, and the list of `argumento` when it names something that exists.
  explicit VentanaListas(std::optional<std::filesystem::path> argumento = std::nullopt);
  ~VentanaListas() override;
  VentanaListas(const VentanaListas&) = delete;
  VentanaListas& operator=(const VentanaListas&) = delete;

  // The widgets the handlers work on (and the tests drive).
  struct Controles {
    Gtk::Button* subir = nullptr;
    Gtk::Button* bajar = nullptr;
    Gtk::Button* borrar = nullptr;
    Gtk::Button* preescuchar = nullptr;
    Gtk::Button* detener = nullptr;
    Gtk::Button* reloj = nullptr;
    Gtk::Label* total = nullptr;
    Gtk::ListBox* lista = nullptr;
    Gtk::ScrolledWindow* desplazable = nullptr;
    Gtk::Button* limpiar = nullptr;
    Gtk::Button* cargar = nullptr;
    Gtk::Button* guardar = nullptr;
    GtkGesture* doble_clic = nullptr;  // owned by the list
  };
  const Controles& controles() const { return c_; }

  const std::vector<Entry>& entries() const { return entries_; }
  const std::optional<std::filesystem::path>& current_file() const { return current_file_; }
  const ChildProcess& cue_process() const { return cue_process_; }
  // The file chooser of a load or save while it is open.
  Gtk::FileChooserDialog* dialogo() const { return dialogo_.get(); }
  // Work handed to the worker (listings, measurements, reads, writes) has not all come back yet.
  bool ocupada() const { return pendientes_ > 0; }

  // Reads the file on the worker and replaces the list with its entries; an unreadable file changes nothing.
  void load_ondivo_file(const std::filesystem::path& path);
  // Takes the paths of one drop in order (see the drop targets); false when the drop is refused.
  bool ingest_paths(const std::vector<std::string>& paths);

 private:
  struct Fila;
  Gtk::Box* construir_barra();
  Gtk::Box* construir_cabecera();
  Gtk::Box* construir_pie();
  void install_drop_targets(Gtk::Widget& widget);
  Gtk::ListBoxRow* build_row(std::size_t numero, const Entry& entry);
  void rebuild_list();
  void append_row(const Entry& entry);
  void update_total();
  void refrescar_tiempo(std::size_t indice);
  std::optional<std::size_t> seleccionada() const;

  void mover(int paso);
  void eliminar();
  void medir_de_nuevo();
  void limpiar();
  void abrir_carga();
  void abrir_guardado();
  void guardar_en(const std::filesystem::path& path);
  void preescuchar();
  void detener();
  void al_soltar_clic(int pulsaciones);
  void al_realizar();

  // Work on the worker that ends in `resultado` on the main loop; counted until it comes back.
  void encargar(Trabajador::Trabajo trabajo);
  // Runs `accion` now, or once every piece of work handed out has come back.
  void cuando_libre(std::function<void()> accion);
  void medir(const Entry& entry);
  void agregar(std::vector<std::string> archivos);
  bool agregar_lote();
  void terminar_encargo();
  Entry nueva_entrada(std::string path);

  Controles c_;
  std::vector<Entry> entries_;
  std::optional<std::filesystem::path> current_file_;
  ChildProcess cue_process_;
  std::unique_ptr<Gtk::FileChooserDialog> dialogo_;
  std::uint64_t siguiente_id_ = 1;
  int pendientes_ = 0;
  std::deque<std::function<void()>> diferidas_;
  std::deque<std::string> por_agregar_;  // dropped files whose rows are still to come, a batch per main-loop turn
  sigc::connection lotes_;
  Glib::RefPtr<Gdk::Texture> icono_;
  Trabajador trabajador_;
};

}  // namespace ov::listas
