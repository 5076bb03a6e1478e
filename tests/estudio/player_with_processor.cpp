// The real player, with its processor window opened as soon as its main window is up, as an operator would open
// it; SIGUSR1 closes the main window as its close button does. For the process tests of how the player ends and
// the processor window's cost (bench/compare-processor-window), which also sets:
//   OV_PROCESADOR_ENCENDIDO=1  the processor is switched on before the player starts (its meters then move);
//   OV_SIN_VENTANA_PROCESADOR=1  no processor window: the main window alone, to measure against.
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <csignal>

#include "estudio/processor/processor_config.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/processor_window.hpp"
#include "estudio/ui/startup.hpp"

namespace {

ov::MainWindow* main_window() {
  GApplication* app = g_application_get_default();
  if (app == nullptr || !GTK_IS_APPLICATION(app)) return nullptr;
  for (GList* l = gtk_application_get_windows(GTK_APPLICATION(app)); l != nullptr; l = l->next) {
    if (auto* w = dynamic_cast<ov::MainWindow*>(Glib::wrap(GTK_WINDOW(l->data))); w != nullptr && w->get_visible()) {
      return w;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (g_getenv("OV_PROCESADOR_ENCENDIDO") != nullptr) {
    ov::ProcessorConfig on;
    on.enabled = true;
    if (auto st = on.guardar(); !st) g_printerr("processor.json: %s\n", st.error().c_str());
  }
  if (g_getenv("OV_SIN_VENTANA_PROCESADOR") == nullptr) {
    g_timeout_add(
        100,
        [](gpointer) -> gboolean {
          auto* w = main_window();
          if (w == nullptr) return G_SOURCE_CONTINUE;
          ov::abrir_ventana_procesador(*w, w->state());
          g_printerr("ventana del procesador abierta\n");
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer) -> gboolean {
        if (auto* w = main_window()) w->close();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  return ov::run_estudio(argc, argv);
}
