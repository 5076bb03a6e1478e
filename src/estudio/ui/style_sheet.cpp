/*
 * Holds the window's look as one constant text and hands it to GTK. Installing it parses the text
 * into a new provider while a temporary handler logs and counts what the parser rejects. The
 * provider is then attached to the display when one is given, and the count goes back to the
 * caller. No state is kept between calls, so each call parses the sheet afresh and, with a
 * display, adds another provider.
 */
#include "estudio/ui/style_sheet.hpp"

#include "common/log.hpp"

namespace ov {
namespace {

// Raw string: the sheet as one text, kept in the order its rules must win (state colours after the
// button they colour).
constexpr std::string_view kSheet = R"css(
window { background-color: #1c1c1c; color: #e0e0e0; }

scale trough { background-color: #3a3a3a; min-height: 8px; border-radius: 4px; }
scale highlight { background-color: #1a6496; border-radius: 4px; }
scale slider { background-color: #00aaff; min-width: 14px; min-height: 14px; border-radius: 7px;
  border: 2px solid #0077cc; }

.header-bar { background-color: #111111; border-bottom: 2px solid #3a3a3a; padding: 6px 12px; min-height: 56px; }
.clock-label { color: #00e676; font-family: "Liberation Mono", "DejaVu Sans Mono", monospace; font-size: 33px;
  font-weight: bold; }
.now-playing-label { color: #00e676; font-family: "Liberation Mono", monospace; font-size: 18px; font-weight: bold; }
.station-name-lbl { color: #cc88ff; font-size: 15px; font-weight: bold; margin-left: 6px; margin-right: 6px; }
.version-lbl { color: #8899bb; font-size: 9px; font-style: italic; }
.status-label { color: #aaaaaa; font-size: 16px; font-style: italic; }
.vu-row { background-color: #0d0d0d; padding: 2px 8px; border-bottom: 1px solid #222222; }
.vu-ch-label { font-family: monospace; font-size: 10px; color: #888888; min-width: 10px; }
.vu-ondivo-label { font-family: sans-serif; font-size: 16px; font-weight: bold; color: #ff2222; padding-left: 12px; }
.vu-vamir-label { font-family: sans-serif; font-size: 11px; font-weight: bold; color: #9933cc; padding-left: 12px; }
.vu-cliente-label { font-family: sans-serif; font-size: 11px; color: #00cc88; }

.deck-frame { background-color: #252525; border-radius: 4px; border: 1px solid #444444; padding: 2px; }
.deck-frame > label { color: #cccccc; font-weight: bold; font-size: 12px; padding: 2px 6px; background-color: #333333; }
.track-title { color: #ffffff; font-size: 13px; font-weight: bold; margin-bottom: 2px; background-color: #1a6496;
  padding: 3px 6px; border-radius: 2px; }
.time-label { color: #00e676; font-family: "Liberation Mono", monospace; font-size: 12px; font-weight: bold;
  min-width: 58px; }

/* Icon buttons are reset first, then drawn; their minimum sizes leave room for the 2 px padding and
   border, so a button is as large as its size says (36 × 36 on the toolbar, 44 × 44 on the decks). */
button.deck-icon-btn, button.deck-icon-btn *,
button.deck-icon-btn-active, button.deck-icon-btn-active *,
button.deck-icon-btn-stop, button.deck-icon-btn-stop *,
button.global-icon-btn, button.global-icon-btn *,
menubutton.global-icon-btn > button, menubutton.global-icon-btn > button *,
button.queue-idx-btn, button.queue-idx-btn *,
button.refill-auto-btn, button.refill-auto-btn *,
button.vaciar-playlist-btn, button.vaciar-playlist-btn * { all: unset; }

button.deck-icon-btn { background-color: #555555; border-radius: 6px; border: 2px solid #777777; padding: 2px;
  min-width: 36px; min-height: 36px; }
button.deck-icon-btn:hover { background-color: #6a6a6a; border-color: #aaaaaa; }
button.deck-icon-btn:active { background-color: #3a3a3a; }
button.deck-icon-btn-active { background-color: #3d1212; border-radius: 6px; border: 2px solid #7a3030; padding: 2px;
  min-width: 36px; min-height: 36px; }
button.deck-icon-btn-active:hover { background-color: #4d1818; }

@keyframes stop-pending-pulse {
  0% { background-color: #3d1212; border-color: #7a3030; }
  50% { background-color: #7a1a1a; border-color: #ee4444; }
  100% { background-color: #3d1212; border-color: #7a3030; }
}
button.deck-icon-btn-stop { background-color: #3d1212; border-radius: 6px; border: 2px solid #7a3030; padding: 2px;
  min-width: 36px; min-height: 36px; animation: stop-pending-pulse 1s ease-in-out infinite; }
button.deck-icon-btn-stop:hover { background-color: #5a1a1a; }

button.global-icon-btn, menubutton.global-icon-btn > button { background-color: #555555; border-radius: 5px;
  border: 2px solid #777777; padding: 2px; min-width: 28px; min-height: 28px; }
button.global-icon-btn:hover, menubutton.global-icon-btn > button:hover { background-color: #6a6a6a; border-color: #aaaaaa; }
button.global-icon-btn:active, menubutton.global-icon-btn > button:active { background-color: #3a3a3a; }
button.global-icon-btn:checked, menubutton.global-icon-btn > button:checked { background-color: #1a6a1a;
  border-color: #2aaa2a; }

button.stop-general-btn { background-color: #5a1a1a; border-color: #8a3333; }
button.stop-general-btn:hover { background-color: #6a2222; }
button.stop-general-btn:active { background-color: #8a2222; }

.ext-btn { background-color: #1a2a3a; color: #4a90d9; border-radius: 6px; border: 2px solid #2a5a8a; padding: 6px 12px;
  font-size: 11px; font-weight: bold; }
.ext-btn:hover { background-color: #2a5a8a; color: #ffffff; }
.ext-btn:active { background-color: #0e1e2e; color: #ffffff; }
.control-btn { background-color: #e8edf3; background-image: none; color: #0d1b3e; border-radius: 6px;
  border: 2px solid #1a3a6b; padding: 4px 8px; font-size: 11px; font-weight: bold; min-width: 60px; }
.control-btn:hover { background-color: #1a3a6b; color: #ffffff; border-color: #1a3a6b; }
.control-btn:active { background-color: #0d1b3e; color: #ffffff; border-color: #0d1b3e; }
.config-label { color: #e0c040; font-weight: bold; font-size: 12px; }
/* background-image: image() es la única forma que el tema oscuro no anula */
button.processor-on { background-image: image(#1565c0); color: white; }

.list-frame { background-color: #1c1c1c; border-radius: 3px; border: 1px solid #444444; }
.list-frame > label { color: #cccccc; font-weight: bold; font-size: 12px; background-color: #333333; padding: 2px 6px; }
.queue-list { background-color: #1c1c1c; }
.queue-list row { padding: 4px 8px; border-bottom: 1px solid #2e2e2e; color: #cccccc; font-size: 18px;
  background-color: #1c1c1c; }
.queue-list row.queue-row-even { background-color: #242424; }
.queue-list row:hover { background-color: #2a2a2a; }
.queue-list row.playing-row, .playing-row { background-color: #1a6496; color: #ffffff; font-weight: bold; }
.queue-list row > .playing-row { margin: -4px -8px; padding: 4px 8px; }
.queue-empty-hint { color: #8a9ab0; font-size: 14px; }
button.queue-idx-btn { background-color: #1a6496; color: #ffffff; font-size: 11px; font-weight: bold; min-width: 26px;
  min-height: 18px; padding: 2px 5px; border-radius: 3px; }
button.queue-idx-btn:hover { background-color: #2980b9; }
button.queue-idx-btn:active { background-color: #145074; }
.queue-action-btn { background: transparent; border: none; border-radius: 3px; padding: 2px; min-width: 26px;
  min-height: 22px; opacity: 0.35; }
.queue-action-btn:hover { opacity: 1.0; background-color: rgba(100, 100, 100, 0.35); }
.queue-action-btn:active { opacity: 1.0; background-color: rgba(100, 100, 100, 0.55); }
.queue-dur-label { font-size: 11px; color: #8a9ab0; min-width: 42px; margin-right: 2px; }
.playlist-header { background-color: #333333; padding: 2px 6px; border-bottom: 1px solid #444444; }
.playlist-header label { color: #cccccc; font-weight: bold; font-size: 12px; }
.playlist-total-dur { font-size: 11px; color: #7ab0d4; font-weight: bold; margin-right: 6px; }
button.refill-auto-btn { background-color: #1a4a1a; border-radius: 5px; border: 2px solid #2a7a2a; padding: 2px;
  min-width: 20px; min-height: 20px; }
button.refill-auto-btn:hover { background-color: #2a6a2a; border-color: #3aaa3a; }
button.refill-auto-btn:checked { background-color: #5a1a1a; border-color: #8a3333; }
button.refill-auto-btn:checked:hover { background-color: #6a2222; border-color: #aa4444; }
button.vaciar-playlist-btn { background-color: #3a2a1a; border-radius: 5px; border: 2px solid #6a5a3a; padding: 2px;
  min-width: 20px; min-height: 20px; }
button.vaciar-playlist-btn:hover { background-color: #5a3a1a; border-color: #9a7a3a; }
button.vaciar-playlist-btn:active { background-color: #6a2222; border-color: #aa4444; }
.context-menu-box { background-color: #2a2a2a; border-radius: 6px; padding: 4px; border: 1px solid #555555; }
.context-menu-item { background: transparent; color: #e0e0e0; border: none; border-radius: 4px; padding: 6px 16px;
  font-size: 13px; min-width: 220px; }
.context-menu-item:hover { background-color: #3d6fa5; color: white; }
.context-menu-item-danger { color: #ff6b6b; }
.context-menu-item-danger:hover { background-color: #8b1a1a; color: white; }

.tanda-card { border-radius: 6px; padding: 4px; margin: 2px; }
.tanda-header { font-weight: bold; font-size: 13px; }
box.tanda-bg-0 { background-image: image(#1e3a5c); color: #bbdefb; border-radius: 4px; }
box.tanda-bg-1 { background-image: image(#1b4332); color: #b7e4c7; border-radius: 4px; }
box.tanda-bg-2 { background-image: image(#7f4f24); color: #ffe8a3; border-radius: 4px; }
box.tanda-bg-3 { background-image: image(#3d1a5c); color: #e9d5ff; border-radius: 4px; }
box.tanda-bg-active { background-image: image(#5a1a1a); color: #ffcccc; border-radius: 4px; }
.tanda-bg-0 button, .tanda-bg-1 button, .tanda-bg-2 button, .tanda-bg-3 button { min-width: 24px; min-height: 24px;
  padding: 0 4px; }
/* The cards' move and delete buttons are the operator's tools on air: at the queue rows' faint 0.35, in
   the theme's dark button text, they vanished into the card colours. They take the card's text colour. */
.tanda-card button.queue-action-btn { opacity: 0.9; color: inherit; }
.tanda-card button.queue-action-btn:hover, .tanda-card button.queue-action-btn:active { opacity: 1.0; }
.vu-row .volume-label { font-size: 13px; }

.proj-window { background-color: black; }
.proj-picture { background-color: black; }
picture.pip-picture { border: 3px solid rgba(255, 255, 255, 0.85); }
button.proj-on, menubutton.proj-on > button { background-image: image(#b71c1c); color: white; }
button.logo-on, menubutton.logo-on > button { background-image: image(#e65100); color: white; }
button.claqueta-on, menubutton.claqueta-on > button { background-image: image(#1565c0); color: white; }
button.cam-on, menubutton.cam-on > button { background-image: image(#c62828); color: white; }
button.pip-on, menubutton.pip-on > button { background-image: image(#6a1b9a); color: white; }
.logo-pos-btn { min-width: 28px; min-height: 24px; padding: 0 4px; font-size: 13px; }
.logo-pos-btn:checked { background-image: image(#e65100); color: white; }
)css";

}  // namespace

// The view points at constant storage and stays valid for the whole run. When the sheet is edited,
// rules of equal specificity are settled by their order: the later one wins. The `all: unset`
// group must therefore stay above the rules that draw the same buttons, or it would wipe their
// colours and sizes. Likewise `.queue-list row.playing-row` comes after `.queue-list row:hover`
// and weighs the same, so the playing row stays blue under the pointer. The playing row's inner
// box has margins of -4px and -8px that cancel the row's 4px and 8px padding, so the colour
// reaches the edges.
std::string_view estilo_ventana() { return kSheet; }

// With a null `display` the sheet is parsed and its errors counted but nothing is styled, so the
// text can be checked without a screen. With a display, the sheet is attached even when errors
// were counted: GTK drops what it cannot parse and keeps the other rules. One misspelt property,
// for example, gives one log line and a result of 1, and the rest of the look still applies.
int aplicar_estilo(GdkDisplay* display) {
  GtkCssProvider* provider = gtk_css_provider_new();
  // The handler below writes here through a raw pointer, so this variable must outlive the
  // connection.
  int errors = 0;
  // Connected before the load, because the errors are emitted while the text is being parsed; a
  // handler added afterwards would miss them and the count would stay 0.
  const gulong id = g_signal_connect(
      provider, "parsing-error", G_CALLBACK(+[](GtkCssProvider*, GtkCssSection* section, GError* error, gpointer p) {
        // The lambda captures nothing, since the unary plus has to turn it into a plain C function
        // pointer; the counter arrives through the signal's user data instead.
        ++*static_cast<int*>(p);
        // The section gives the place in the sheet, so the log line leads to the faulty rule. The
        // string is newly allocated and is freed here, whereas `error` belongs to GTK and must not
        // be.
        char* where = gtk_css_section_to_string(section);
        log().error("estilo: {}: {}", where, error->message);
        g_free(where);
      }),
      &errors);
  // The length is passed explicitly, so the parser does not search for a terminator, which a
  // string view does not promise.
  gtk_css_provider_load_from_data(provider, kSheet.data(), static_cast<gssize>(kSheet.size()));
  // GTK may put off parsing some of the text and report an error later. The display can keep the
  // provider alive after this function returns, and a handler still connected would then write to
  // a counter that no longer exists.
  g_signal_handler_disconnect(provider, id);
  if (display != nullptr) {
    // User priority is the highest of GTK's standard levels, above the theme, the settings and the
    // application. A rule of this sheet therefore beats a theme rule for the same property even
    // when the theme's selector is more specific.
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_USER);
  }
  // Gives up only the reference taken at creation. A display that received the provider holds its
  // own and keeps the style alive; without a display the provider is freed here.
  g_object_unref(provider);
  // Zero means that no error was reported during the load.
  return errors;
}

}  // namespace ov
