#include "estudio/core/output_priority.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/log.hpp"
#include "estudio/core/audio_pipeline.hpp"

namespace ov {
namespace {

// The sound server client library's name for the thread that carries the process's streams to the server.
constexpr std::string_view kSoundClientThread = "threaded-ml";

// What a raised streaming thread had before, given back when it leaves its task.
struct BeforeRaise {
  bool saved = false;
  int policy = SCHED_OTHER;
  sched_param param{};
  int nice = 0;
};
thread_local BeforeRaise g_before_raise;

// The outcome last logged: a refusal is said when it starts and when it ends, not at every thread.
std::atomic<int> g_told_scheduling{-1};

void tell_scheduling(OutputScheduling got) {
  if (g_told_scheduling.exchange(static_cast<int>(got)) == static_cast<int>(got)) return;
  switch (got) {
    case OutputScheduling::RealTime:
      log().info("Salida: los hilos que la alimentan corren en tiempo real (prioridad {})", kOutputRealTimePriority);
      break;
    case OutputScheduling::Raised:
      log().warn("Salida: sin permiso de tiempo real; los hilos que la alimentan corren con nice {}", kOutputNice);
      break;
    case OutputScheduling::Plain:
      log().warn(
          "Salida: sin permiso para adelantar los hilos que la alimentan; con la máquina ocupada puede "
          "quedarse sin sonido");
      break;
  }
}

// `tid` 0 is the calling thread. Real time is not passed on to a program the thread starts.
OutputScheduling raise_thread_scheduling(pid_t tid) {
  sched_param rt{};
  rt.sched_priority = kOutputRealTimePriority;
  if (::sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &rt) == 0) return OutputScheduling::RealTime;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0 && nice <= kOutputNice) return OutputScheduling::Raised;
  // On Linux a nice level is the thread's own.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kOutputNice) == 0) return OutputScheduling::Raised;
  return OutputScheduling::Plain;
}

GstBusSyncReply on_output_stream_status(GstBus* /*bus*/, GstMessage* msg, gpointer /*data*/) {
  follow_stream_status(msg);
  return GST_BUS_PASS;
}

}  // namespace

void follow_stream_status(GstMessage* msg) {
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_STREAM_STATUS) return;
  GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(msg, &type, &owner);
  if (type == GST_STREAM_STATUS_TYPE_ENTER) {
    // Pictures are decoded on threads of their own that could fill a core: only sound is put first.
    GstElement* pipeline = message_pipeline(msg);
    const bool sound = pipeline != nullptr && plays_sound_only(pipeline);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    if (sound) {
      tell_scheduling(raise_this_thread());
      raise_sound_client_threads();
    }
  } else if (type == GST_STREAM_STATUS_TYPE_LEAVE) {
    lower_this_thread();
  }
}

namespace {

OutputScheduling scheduling_of_thread(pid_t tid) {
  const int policy = ::sched_getscheduler(tid);
  if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER && (policy & ~SCHED_RESET_ON_FORK) != SCHED_BATCH &&
      (policy & ~SCHED_RESET_ON_FORK) != SCHED_IDLE) {
    return OutputScheduling::RealTime;
  }
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 && nice < 0 ? OutputScheduling::Raised : OutputScheduling::Plain;
}

}  // namespace

void feed_output_first(GstElement* pipeline) {
  if (pipeline == nullptr) return;
  GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return;
  gst_bus_set_sync_handler(bus.get(), on_output_stream_status, nullptr, nullptr);
}

OutputScheduling raise_this_thread() {
  if (!g_before_raise.saved) {
    g_before_raise.policy = ::sched_getscheduler(0);
    (void)::sched_getparam(0, &g_before_raise.param);
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    g_before_raise.nice = errno == 0 ? nice : 0;
    g_before_raise.saved = g_before_raise.policy >= 0;
  }
  return raise_thread_scheduling(0);
}

void lower_this_thread() {
  if (!g_before_raise.saved) return;
  g_before_raise.saved = false;
  // Giving priority up needs no permission.
  (void)::sched_setscheduler(0, g_before_raise.policy, &g_before_raise.param);
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), g_before_raise.nice);
}

void raise_sound_client_threads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string_view name(entry->d_name);
    pid_t tid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc{} || tid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char comm[32] = {};
    const ssize_t n = ::read(fd, comm, sizeof comm - 1);
    ::close(fd);
    std::string_view thread(comm, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!thread.empty() && thread.back() == '\n') thread.remove_suffix(1);
    if (thread == kSoundClientThread && scheduling_of_thread(tid) == OutputScheduling::Plain)
      (void)raise_thread_scheduling(tid);
  }
  ::closedir(tasks);
}

OutputScheduling this_thread_scheduling() { return scheduling_of_thread(0); }

OutputScheduling thread_scheduling(int tid) { return scheduling_of_thread(static_cast<pid_t>(tid)); }

}  // namespace ov
