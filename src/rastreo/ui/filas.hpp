#pragma once
// What one result row shows, and the texts and sizes of the finder window that follow from plain values.

#include <glibmm/object.h>
#include <sigc++/signal.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::ui {

// The row title: the file stem, "Audio" when the path has none or it is not valid UTF-8.
std::string titulo_fila(std::string_view ruta);

// The row folder text: the parent folder, invalid UTF-8 replaced; empty when the path has no parent.
std::string carpeta_fila(std::string_view ruta);

// `plantilla` with every "{n}" replaced by `n`, then every "{q}" by `consulta`.
std::string texto_estado(std::string_view plantilla, std::size_t n, std::string_view consulta);

struct TamanioBuscador {
  int ancho = 0;
  int alto = 0;
  bool operator==(const TamanioBuscador&) const = default;
};

// Width: monitor width − 20 held within 600…950; height: monitor height − 90 held within 400…680.
TamanioBuscador tamanio_buscador(int ancho_monitor, int alto_monitor);

// One found file. The length arrives later from a worker; bound rows follow `signal_duracion`.
// thread: GTK main thread.
class FilaResultado : public Glib::Object {
 public:
  static Glib::RefPtr<FilaResultado> create(std::size_t numero, std::string ruta);

  std::size_t numero() const { return numero_; }
  const std::string& ruta() const { return ruta_; }
  const std::string& titulo() const { return titulo_; }
  const std::string& carpeta() const { return carpeta_; }
  // Nothing while it is being measured.
  const std::optional<std::string>& duracion() const { return duracion_; }
  void poner_duracion(std::string texto);
  sigc::signal<void()>& signal_duracion() { return signal_duracion_; }

 protected:
  FilaResultado(std::size_t numero, std::string ruta);

 private:
  std::size_t numero_;
  std::string ruta_;
  std::string titulo_;
  std::string carpeta_;
  std::optional<std::string> duracion_;
  sigc::signal<void()> signal_duracion_;
};

}  // namespace ov::ui
