#pragma once
// The threads that feed the player's sound output — each sound pipeline's streaming threads, and the sound server
// client's own thread that carries every stream of the process to the server — are scheduled ahead of ordinary
// work where the system allows it, so that a machine whose cores are all busy (a compile, a second program) cannot
// starve them until the output's buffer runs dry. Round-robin real time at a priority under the sound server's own
// when permitted (root, or a real-time limit), else a raised nice level, else they run as they are (said once in the
// log). What it costs: while they have sound to make they run before any ordinary program on their core.

#include <gst/gst.h>

namespace ov {

enum class OutputScheduling { RealTime, Raised, Plain };

// Round-robin priority of the threads that feed the output: under the sound server's own threads (5 by default),
// so the server is never kept waiting by its clients.
inline constexpr int kOutputRealTimePriority = 3;
// The nice level they take when real time is refused.
inline constexpr int kOutputNice = -10;

// Installs on `pipeline`'s bus the handler that raises each of its streaming threads as it enters its task and puts
// it back as it leaves (the thread returns to a pool that runs other work), when the pipeline plays sound only; the
// sound server client's thread is raised with the first. Nothing when the bus already has a synchronous handler.
// thread: any, before the pipeline starts.
void feed_output_first(GstElement* pipeline);

// The same for a pipeline whose bus has a synchronous handler of its own, which passes each message here.
// thread: the streaming thread that posts the message.
void follow_stream_status(GstMessage* msg);

// Raises the calling thread (a streaming thread entering its task) and returns what it got; `lower_this_thread`
// puts back what it had. thread: the one raised.
OutputScheduling raise_this_thread();
void lower_this_thread();

// Raises every thread of the process that carries streams to the sound server and is not raised yet.
// thread: any but the air's (it lists the process's threads).
void raise_sound_client_threads();

// What the calling thread runs at now. thread: any.
OutputScheduling this_thread_scheduling();
// What the thread `tid` of this process runs at now. thread: any.
OutputScheduling thread_scheduling(int tid);

}  // namespace ov
