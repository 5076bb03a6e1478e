// Stream entries of the queue from a loopback HTTP server: they play on the one-shot pipeline and hand
// back to the queue; a refused port is skipped at once;
// a login in the address never reaches a label or a log line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "engine_test_support.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/automation/stream_entry.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_for;
using ovtest::run_until;

// What the server answers to one connection: the head and the part of the body it sends; with `pace` set,
// ten steps of that many bytes at once, then one step every 100 ms, as a server of a live stream sends.
struct Reply {
  std::string head;
  std::string body;
  std::size_t pace = 0;
};
using Handler = std::function<Reply(int connection, const std::string& request)>;

// Serves `body` to every connection (HTTP/1.0); with `drop_after` set it announces the whole length
// but closes after that many bytes. A handler decides per connection instead.
class TinyHttp {
 public:
  TinyHttp(std::string body, std::size_t drop_after = 0)
      : TinyHttp([body = std::move(body), drop_after](int, const std::string&) {
          const std::size_t n = drop_after > 0 ? std::min(drop_after, body.size()) : body.size();
          return Reply{ok_head(body.size()), body.substr(0, n)};
        }) {}
  explicit TinyHttp(Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        const int n = ++connections_;
        char buf[4096];
        const auto got = read(c, buf, sizeof buf);
        const Reply r = handler_(n, std::string(buf, got > 0 ? static_cast<std::size_t>(got) : 0));
        (void)!write(c, r.head.data(), r.head.size());
        std::size_t sent = r.pace > 0 ? std::min(r.body.size(), 10 * r.pace) : r.body.size();
        (void)!write(c, r.body.data(), sent);
        while (sent < r.body.size()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          const std::size_t n = std::min(r.pace, r.body.size() - sent);
          if (write(c, r.body.data() + sent, n) < 0) break;
          sent += n;
        }
        close(c);
      }
    });
  }
  ~TinyHttp() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

  static std::string ok_head(std::size_t length) {
    return "HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }

 private:
  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

double first_heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  for (const auto& x : w) {
    if (x.peak > 0.02 && std::abs(x.freq_hz - freq) < 20) return x.start_s;
  }
  return -1;
}

class StreamEntryTest : public ovtest::EngineTest {
 protected:
  bool song_on_air() {
    auto st = state_->lock();
    return st->on_air.title == "song" && !st->decks.track_starting &&
           st->decks.at(st->decks.active).pipeline != nullptr;
  }
};

TEST_F(StreamEntryTest, PlaysTheStreamThenHandsOverWithoutShowingTheLogin) {
  const auto wav = tone("live.wav", 550, 1.5);
  const auto song = tone("song.wav", 330, 3);
  TinyHttp server(read_file(wav));
  const std::string url = "http://dj:s3cr3t@127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({ov::Track{url, url, 0}, track(song)}, 0.3);
  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  bool label_leaked = false;
  ASSERT_TRUE(run_until(
      [&] {
        {
          auto st = state_->lock();
          if (st->on_air.comm_label.find("s3cr3t") != std::string::npos ||
              st->on_air.title.find("s3cr3t") != std::string::npos) {
            label_leaked = true;
          }
        }
        return song_on_air();
      },
      60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 330)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  EXPECT_FALSE(label_leaked);
  const double stream_at = first_heard(w, 550), song_at = first_heard(w, 330);
  ASSERT_GE(stream_at, 0) << "the stream aired";
  EXPECT_GT(song_at, stream_at) << "then the queue went on";
  for (const auto& l : logs.lines()) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
  EXPECT_GE(server.connections(), 1);
}

// A stream whose line gives its length hands over as a track does: the next entry starts while the stream
// fades out, so no silence opens where the stream's source ends.
TEST_F(StreamEntryTest, AStreamWithAListedLengthHandsOverWithoutSilence) {
  const auto wav = tone("live.wav", 550, 4);
  const auto song = tone("song.wav", 330, 3);
  TinyHttp server(read_file(wav));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({ov::Track{url, url, 4}, track(song)}, 1.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([&] { return song_on_air(); }, 60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 330, 0.5)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const double stream_at = first_heard(w, 550), song_at = first_heard(w, 330);
  ASSERT_GE(stream_at, 0) << "the stream aired";
  ASSERT_GT(song_at, stream_at) << "then the queue went on";
  // The song is started a crossfade before the stream's 4 s are out, not after: both are heard at once.
  const auto samples = rec.samples();
  bool together = false;
  for (double t = stream_at; t + 0.05 <= static_cast<double>(samples.size()) / 48000 && !together; t += 0.05)
    together = ovtest::tone_level(samples, t, 0.05, 550) > 0.05 && ovtest::tone_level(samples, t, 0.05, 330) > 0.05;
  EXPECT_TRUE(together) << "the next entry waited for the stream to stop: " << ovtest::describe(w);
  std::vector<ovtest::LevelWindow> between;
  for (const auto& x : w)
    if (x.start_s >= stream_at && x.start_s <= song_at + 0.5) between.push_back(x);
  EXPECT_LT(ovtest::longest_silence(between), 0.3) << "silence where the stream hands over";
}

// A live stream (no length, sent as it plays) that its server ends: its end is known as its source ends, while what
// it sent still plays out, so the next entry (slow to open, as on a busy disk) opens and prerolls meanwhile and is
// heard as the stream's sound ends. Opened only once the stream's end of stream came, its opens were heard as silence.
TEST_F(StreamEntryTest, AStreamItsServerEndsHandsOverAsItsSoundEnds) {
  const auto wav = tone("live.wav", 550, 3);
  const auto song = tone("song.wav", 330, 2);
  const std::string body = read_file(wav);
  TinyHttp server([&body](int, const std::string&) {
    // 44.1 kHz stereo, 16 bits: 17,640 bytes a tenth of a second.
    return Reply{"HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\n\r\n", body, 17640};
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({ov::Track{url, url, 0}, track(song)}, 0.3);
  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ovtest::slow_open({"song.wav"}, std::chrono::milliseconds(150));
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([&] { return song_on_air(); }, 60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 330, 0.5)) << ovtest::describe(rec.heard());
  ovtest::slow_open({}, std::chrono::milliseconds(0));
  const auto w = rec.stop();
  const auto lines = logs.lines();
  const auto at = [&](const std::string& needle) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.find(needle) != std::string::npos; }) -
           lines.begin();
  };
  const auto ended = at("Stream playlist terminado por el servidor");
  ASSERT_LT(ended, static_cast<long>(lines.size())) << "the stream's end was not told";
  EXPECT_LT(at("cargando 'song'"), ended) << "the next entry was opened only once the stream had ended";
  double stream_last = -1;
  for (const auto& x : w)
    if (x.peak > 0.02 && std::abs(x.freq_hz - 550) < 20) stream_last = x.start_s;
  const double song_at = first_heard(w, 330);
  ASSERT_GE(stream_last, 0) << "the stream aired";
  ASSERT_GT(song_at, stream_last) << ovtest::describe(w);
  EXPECT_LT(song_at - stream_last, 0.3) << "silence after the stream's last sound";
}

TEST_F(StreamEntryTest, ARefusedPortIsSkippedForItsRefusal) {
  const auto song = tone("song.wav", 330, 2);
  int port = 0;
  {
    TinyHttp gone("");
    port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live";
  make_state({ov::Track{url, "refused", 60}, track(song)}, 0.3);
  ovtest::EngineLogCapture logs;
  ov::log().set_level(spdlog::level::debug);  // the reason the stream was given up on
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([&] { return song_on_air(); }, 60));
  EXPECT_EQ(logs.count("Stream playlist no disponible: " + url), 1);
  // Skipped for the refusal itself, which comes at once, never for a start limit that ran out (3 s for a stream,
  // 10 s had it been opened as a file) nor after reconnections.
  const auto lines = logs.lines();
  const auto why = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("stream: sin conexión (") != std::string::npos;
  });
  ASSERT_NE(why, lines.end()) << "the stream's failure was not told";
  EXPECT_EQ(why->find("a tiempo"), std::string::npos) << *why;
  EXPECT_EQ(why->find("()"), std::string::npos) << "no reason for the failure: " << *why;
  EXPECT_EQ(logs.count("reconectando"), 0);
}

TEST_F(StreamEntryTest, AStreamThatBreaksOnAirIsRebuiltWithTheReconnectionLinesThenHandsOver) {
  const auto wav = tone("live.wav", 550, 2.5);
  const auto song = tone("song.wav", 330, 3);
  // GStreamer's HTTP source reports a loopback server that closes mid-body as the end of the stream
  // (which hands over at once), so the break is the read error the source posts when a link fails. A live
  // stream announces no length: a new connection to it takes up the programme where it stands.
  const std::string body = read_file(wav);
  TinyHttp server([&body](int, const std::string&) {
    return Reply{"HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\n\r\n", body};
  });
  const std::string url = "http://dj:s3cr3t@127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  const std::string shown = "http://***@127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({ov::Track{url, url, 0}, track(song)}, 0.3);
  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  ASSERT_TRUE(ovtest::run_until_tone(rec, 550, 0.3)) << "the stream aired before its break";
  {
    auto st = state_->lock();
    GstElement* p = st->pipelines.comm.get();
    GError* err =
        g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "Connection terminated unexpectedly");
    gst_element_post_message(p, gst_message_new_error(GST_OBJECT(p), err, "test"));
    g_error_free(err);
  }
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.comm == nullptr; }, 60))
      << "the broken stream left the air";
  ASSERT_TRUE(run_until([&] { return logs.count("Stream playlist reconectado (intento 1): " + shown) == 1; }, 60))
      << "no reconnection";
  ASSERT_TRUE(run_until([&] { return song_on_air(); }, 60)) << "the rebuilt stream never handed over";
  EXPECT_TRUE(ovtest::run_until_tone(rec, 330)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  EXPECT_EQ(logs.count("Stream playlist caído: Connection terminated unexpectedly"), 1);
  EXPECT_EQ(logs.count("Stream playlist: reconectando intento 1/10: " + shown), 1);
  EXPECT_EQ(logs.count("reconectando intento 2/10"), 0) << "one break, one reconnection";
  EXPECT_GE(server.connections(), 2);
  // The stream airs, breaks off for the pause before the new attempt, airs again, then the song.
  const double first = first_heard(w, 550);
  ASSERT_GE(first, 0);
  double gap_end = -1, gap_start = -1;
  for (const auto& x : w) {
    if (x.start_s <= first) continue;
    if (gap_start < 0 && x.peak < 0.01) gap_start = x.start_s;
    if (gap_start >= 0 && x.peak > 0.02 && std::abs(x.freq_hz - 550) < 20) {
      gap_end = x.start_s;
      break;
    }
  }
  ASSERT_GE(gap_end, 0) << "the stream aired again after the break";
  EXPECT_GT(gap_end - gap_start, 1.5) << "the pause before the new attempt";
  const double song_at = first_heard(w, 330);
  EXPECT_GT(song_at, gap_end) << ovtest::describe(w);
  for (const auto& l : logs.lines()) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
}

// The spans in which `freq` sounds, gaps under 0.2 s bridged.
std::vector<std::pair<double, double>> spans_of(const std::vector<ovtest::LevelWindow>& w, double freq) {
  std::vector<std::pair<double, double>> spans;
  for (const auto& x : w) {
    if (x.peak <= 0.02 || std::abs(x.freq_hz - freq) >= 20) continue;
    if (!spans.empty() && x.start_s - spans.back().second < 0.2) {
      spans.back().second = x.start_s;
    } else {
      spans.emplace_back(x.start_s, x.start_s);
    }
  }
  return spans;
}

// A file served over HTTP whose server goes away half-way (its whole length announced, Range ignored, as the
// loopback server of a simple station does): a new connection would start it again from the top, so what it
// sent airs once, the entry ends with its line and the queue goes on, with a listed length or without.
class CutStreamTest : public StreamEntryTest {
 protected:
  void airs_once(double listed);
};

void CutStreamTest::airs_once(double listed) {
  const auto wav = tone("cut.wav", 550, 6);
  const auto song = tone("song.wav", 330, 3);
  const std::string body = read_file(wav);
  std::uint32_t byte_rate = 0;
  ASSERT_GT(body.size(), 44u);
  std::memcpy(&byte_rate, body.data() + 28, 4);  // the WAV header's bytes per second (little-endian host)
  ASSERT_GT(byte_rate, 0u);
  TinyHttp server([&body, byte_rate](int, const std::string&) {
    return Reply{TinyHttp::ok_head(body.size()), body.substr(0, body.size() / 2), byte_rate / 10};
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/cut.wav";
  make_state({ov::Track{url, url, listed}, track(song)}, 1.0);
  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([&] { return song_on_air(); }, 60)) << "the queue never went on";
  run_for(2.5);  // long enough for a reconnection's pause and a second airing
  const auto w = rec.stop();

  const auto stream = spans_of(w, 550);
  ASSERT_FALSE(stream.empty()) << "the stream aired";
  EXPECT_EQ(stream.size(), 1u) << "the stream was heard again after its cut, from " << stream.back().first << " s";
  double aired = 0;
  for (const auto& [a, b] : stream) aired += b - a;
  EXPECT_LT(aired, 3.6) << "more of the stream aired than its server sent";
  EXPECT_GT(aired, 2.4) << "what the server sent before its cut was not all heard";
  const double song_at = first_heard(w, 330);
  ASSERT_GE(song_at, 0) << "the song aired";
  EXPECT_GT(song_at, stream.front().first);
  EXPECT_EQ(logs.count("Stream playlist terminado por el servidor: " + url), 1);
  EXPECT_EQ(logs.count("Stream playlist caído: "), 1) << "the server's cut reached the player as a break";
  EXPECT_EQ(logs.count("reconectando"), 0);
  EXPECT_LE(server.connections(), 2) << "the stream was fetched again";  // the source's own resume is one
}

// Listed long enough that its planned hand-over (the crossfade and the next entry's lead before the listed end) comes
// seconds after the 3 s the server sent have aired: listed at the file's own 6 s, that hand-over fell due as those
// 3 s ended, and on a busy machine it came first and ended the entry before the cut was seen.
TEST_F(CutStreamTest, WithAListedLengthWhatItSentAirsOnceThenTheQueueGoesOn) { airs_once(10); }

TEST_F(CutStreamTest, WithoutALengthWhatItSentAirsOnceThenTheQueueGoesOn) { airs_once(0); }

TEST_F(StreamEntryTest, AStopDuringAStreamEntrySilencesItAndStartsNoMusic) {
  const auto wav = tone("live.wav", 550, 6);
  const auto song = tone("song.wav", 330, 3);
  TinyHttp server(read_file(wav));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({ov::Track{url, "live", 0}, track(song)}, 0.3);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  run_for(0.5);
  ov::interrupt_pautaje(state_);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(ovtest::run_until_recorded(rec, 1.5));
  const auto w = rec.stop();
  ASSERT_FALSE(w.empty());
  for (const auto& x : w) {
    if (x.start_s <= 0.3) continue;
    EXPECT_LT(x.peak, 0.02) << "sound at " << x.start_s << " s after the stop";
  }
  auto st = state_->lock();
  EXPECT_EQ(st->pipelines.comm, nullptr);
  EXPECT_NE(st->on_air.title, "song") << "the stop started no music";
  EXPECT_EQ(st->decks.at(st->decks.active).pipeline, nullptr);
}

// "Next" while a stream entry is on air ends the stream and the entry hands over once: the track after
// it airs and stays, the stream is not fetched again and the track after that is not started.
TEST_F(StreamEntryTest, NextDuringAStreamEntryEndsItAndStartsTheNextTrackOnce) {
  const auto wav = tone("live.wav", 550, 6);
  const auto song = tone("song.wav", 330, 4);
  const auto later = tone("later.wav", 770, 4);
  TinyHttp server(read_file(wav));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({ov::Track{url, "live", 0}, track(song), track(later)}, 0.3);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  run_for(0.5);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_next_clicked(state_);
  ASSERT_TRUE(run_until([&] { return song_on_air(); }, 60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 330, 1.0)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  EXPECT_GE(first_heard(w, 330), 0) << "the next track aired";
  EXPECT_LT(first_heard(w, 770), 0) << "the track after it was not started";
  for (const auto& x : w) {
    if (x.start_s <= 1.0) continue;
    EXPECT_FALSE(x.peak > 0.02 && std::abs(x.freq_hz - 550) < 20) << "stream at " << x.start_s;
  }
  EXPECT_EQ(server.connections(), 1);
  auto st = state_->lock();
  EXPECT_EQ(st->pipelines.comm, nullptr);
  EXPECT_EQ(st->on_air.title, "song");
}

// A queue row chosen while a stream entry airs ends the stream as Next does and airs that row, once: the
// entry before it stays in the queue, and nothing else starts.
TEST_F(StreamEntryTest, ARowChosenDuringAStreamEntryEndsItAndAirsThatRow) {
  const auto wav = tone("live.wav", 550, 6);
  const auto song = tone("song.wav", 330, 4);
  const auto later = tone("later.wav", 770, 4);
  TinyHttp server(read_file(wav));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({ov::Track{url, "live", 0}, track(song), track(later)}, 0.3);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  run_for(0.5);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  // The stream's line is still in memory until the queue is reloaded: "later" stands at index 2.
  ov::command_play_entry(state_, 2, ov::ActiveDeck::B);
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        return st->on_air.title == "later" && !st->decks.track_starting && st->pipelines.comm == nullptr;
      },
      60));
  run_for(1.5);
  const auto w = rec.stop();
  EXPECT_GE(first_heard(w, 770), 0) << "the chosen row aired";
  EXPECT_LT(first_heard(w, 330), 0) << "the entry before it was not started";
  for (const auto& x : w) {
    if (x.start_s <= 1.0) continue;
    EXPECT_FALSE(x.peak > 0.02 && std::abs(x.freq_hz - 550) < 20) << "stream at " << x.start_s;
  }
  EXPECT_EQ(server.connections(), 1);
  auto st = state_->lock();
  ASSERT_EQ(st->sequencer.queue.size(), 1u);
  EXPECT_EQ(st->sequencer.queue[0].title, "song");
}

// A source that takes 3 s to deliver (a busy machine, a slow disk) is waited for at a deck's start limit: a
// healthy item is never dropped for being slow.
TEST_F(StreamEntryTest, ASourceSlowToDeliverIsWaitedFor) {
  const auto wav = tone("slow.wav", 440, 1);
  const std::string body = read_file(wav);
  TinyHttp server([&body](int, const std::string&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return Reply{TinyHttp::ok_head(body.size()), body};
  });
  make_state({}, 1.0);
  auto built = ov::build_pipeline("http://127.0.0.1:" + std::to_string(server.port()) + "/slow.wav", nullptr, 1.0);
  ASSERT_TRUE(built);
  auto result = std::make_shared<ov::Status>();
  bool done = false;
  const auto t0 = std::chrono::steady_clock::now();
  ov::SharedElement pipeline = ov::share_element(std::move(built).value());
  ov::spawn([](ov::SharedElement p, std::shared_ptr<ov::Status> r, bool* flag) -> ov::Task {
    co_await ov::start_pipeline_off_loop(std::move(p), 1.0, ov::kSourceLimit, std::move(r));
    *flag = true;
  }(pipeline, result, &done));
  ASSERT_TRUE(run_until([&] { return done; }, 60));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(*result) << result->error();
  EXPECT_GE(took, 2.9);
  ov::shutdown_pipeline(pipeline);
}

}  // namespace
