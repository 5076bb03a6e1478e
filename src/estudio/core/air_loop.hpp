#pragma once
// The on-air thread: the decks, the sequencer, the automation runs, their timers and bus watches and the
// air tick run on one thread with a GLib main context of its own, so nothing the window's loop does
// (layout, a modal dialog, a drop) delays the air. The window changes the air only by posting work here;
// air code reaches widgets only by posting work to the window.
//
// Before `start_air_thread` (tests, a player still waiting for GStreamer) the air's context is the
// default one: everything runs on the one loop, as it would without the thread.

#include <glib.h>

#include <functional>

namespace ov {

// thread: any. The context the air runs on: the air thread's, or the default one while none runs.
GMainContext* air_context();

// thread: any. Whether the caller is the air thread (false while there is none).
bool running_on_air_thread();

// thread: any. Runs `fn` on the window's context: later when the caller is the air thread, at once
// otherwise (without an air thread the window's loop runs the air too).
void run_on_window(std::function<void()> fn);

// thread: the window's or the air's. Runs `fn` on the air's context: at once when the caller already runs it (so a
// window handler without an air thread behaves as a direct call), else from a source of default priority there. The
// caller must not hold the state's lock.
void post_to_air(std::function<void()> fn);

// thread: any. Runs `fn` later on the window's (default) context; widgets are touched only there.
void post_to_window(std::function<void()> fn);

// thread: any. A repeating or one-shot timer on the air's context, as `g_timeout_add_full` would add to
// the default one. Returns the source's id within the air's context.
guint add_air_timeout(guint interval_ms, GSourceFunc fn, gpointer data, GDestroyNotify destroy);

// thread: the window's. Starts the air thread once (later calls do nothing); the air's work posted after it
// runs there. Throws std::system_error when no thread can be made (the air then stays on the default loop).
void start_air_thread();

// thread: the window's. Quits the air thread and waits for it; the air context is the default one again.
// Work still attached to the air thread's context is dropped with it.
void stop_air_thread();

}  // namespace ov
