#include "common/gst_start.hpp"

#include <gst/gst.h>

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/log.hpp"
#include "common/off_loop.hpp"

namespace ov {
namespace {

enum class Phase { NotStarted, Running, Done };

struct Waiter {
  std::weak_ptr<void> alive;
  std::function<void(const Status&)> done;
};

// Main loop only: the thread hands its outcome back through the off-loop helper.
struct StartState {
  Phase phase = Phase::NotStarted;
  Status outcome;
  std::vector<Waiter> waiting;
  Liveness process;  // never ended: the outcome is always wanted
};

StartState& start_state() {
  // Never destroyed: a late outcome must find it even while the program ends.
  static auto* s = new StartState;
  return *s;
}

// thread: any; blocks for the plugin scan.
Status initialise(const std::vector<std::string>& gst_args) {
  GError* error = nullptr;
  gboolean ok = FALSE;
  if (gst_args.size() > 1) {
    std::vector<std::string> copy = gst_args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(copy.size());
    char** argvp = argv.data();
    ok = gst_init_check(&argc, &argvp, &error);
  } else {
    ok = gst_init_check(nullptr, nullptr, &error);
  }
  if (ok != FALSE) return {};
  std::string text = error != nullptr ? error->message : "error desconocido";
  g_clear_error(&error);
  return make_error(std::move(text));
}

void finish(Status outcome) {
  StartState& s = start_state();
  s.phase = Phase::Done;
  s.outcome = std::move(outcome);
  std::vector<Waiter> waiting = std::move(s.waiting);
  s.waiting.clear();
  for (Waiter& w : waiting) {
    if (w.alive.lock()) w.done(s.outcome);
  }
}

// The options that take their value from the next argument when it is not given after "=".
bool takes_value(std::string_view option) {
  constexpr std::array<std::string_view, 5> kWithValue = {"--gst-debug-level", "--gst-debug", "--gst-debug-color-mode",
                                                          "--gst-plugin-path", "--gst-plugin-load"};
  for (std::string_view o : kWithValue) {
    if (option == o) return true;
  }
  return false;
}

}  // namespace

void start_gstreamer_off_loop(std::vector<std::string> gst_args) {
  StartState& s = start_state();
  if (s.phase != Phase::NotStarted) return;
  if (gst_is_initialized() != FALSE) {
    s.phase = Phase::Done;
    return;
  }
  // Option parsing names the program when nobody has; that must not happen on the thread while GTK reads it.
  if (gst_args.size() > 1 && g_get_prgname() == nullptr) {
    gchar* name = g_path_get_basename(gst_args.front().c_str());
    g_set_prgname(name);
    g_free(name);
  }
  s.phase = Phase::Running;
  try {
    run_off_loop<Status>(
        s.process.watch(), [gst_args = std::move(gst_args)] { return initialise(gst_args); },
        [](Status outcome) { finish(std::move(outcome)); });
  } catch (const std::system_error&) {
    // No thread to spare: the window waits this once rather than never having sound.
    finish(initialise({}));
  }
}

bool gstreamer_ready() {
  const StartState& s = start_state();
  switch (s.phase) {
    case Phase::NotStarted:
      return gst_is_initialized() != FALSE;
    case Phase::Running:
      return false;
    case Phase::Done:
      return s.outcome.ok();
  }
  return false;
}

void when_gstreamer_ready(std::weak_ptr<void> alive, std::function<void(const Status&)> done) {
  StartState& s = start_state();
  if (s.phase == Phase::NotStarted) start_gstreamer_off_loop();
  if (s.phase == Phase::Done) {
    done(s.outcome);
    return;
  }
  s.waiting.push_back(Waiter{std::move(alive), std::move(done)});
}

void start_gstreamer_for(GApplication* app, std::vector<std::string> gst_args) {
  std::shared_ptr<GWeakRef> weak(new GWeakRef, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
  g_weak_ref_init(weak.get(), app);
  start_gstreamer_off_loop(std::move(gst_args));
  when_gstreamer_ready(start_state().process.watch(), [weak](const Status& outcome) {
    if (outcome) return;
    output().error("GStreamer init falló: {}", outcome.error());
    if (auto* a = static_cast<GApplication*>(g_weak_ref_get(weak.get()))) {
      g_application_quit(a);
      g_object_unref(a);
    }
  });
}

bool gstreamer_failed() {
  const StartState& s = start_state();
  return s.phase == Phase::Done && !s.outcome.ok();
}

SplitArguments split_gst_arguments(int argc, const char* const* argv) {
  SplitArguments split;
  if (argc <= 0 || argv == nullptr) return split;
  split.gst.emplace_back(argv[0] != nullptr ? argv[0] : "");
  split.rest.emplace_back(split.gst.front());
  bool options_end = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view a = argv[i];
    if (options_end || a.rfind("--gst-", 0) != 0) {
      options_end = options_end || a == "--";
      split.rest.emplace_back(a);
      continue;
    }
    split.gst.emplace_back(a);
    if (takes_value(a) && i + 1 < argc && argv[i + 1] != nullptr) split.gst.emplace_back(argv[++i]);
  }
  return split;
}

}  // namespace ov
