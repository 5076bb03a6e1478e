// Round trip of a Ping through the relay (stand-in relay service → relay client → our server and
// back) against a Ping sent straight to the same server, in the same run: 100 of each per second.
// The relayed p99 should stay within the direct p99 + 2 ms; more points at a per-message flush or a
// Nagle stall on one of the two sockets.
//
//   relay_bench [--benchmark_filter=…]   (OV_RELAY_BENCH_SECONDS=30 by default)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "estudio/relay/relay.hpp"
#include "estudio/servidor/servidor.hpp"
#include "support/fake_relay.hpp"
#include "support/line_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Takes the samples by value, so sorting leaves the caller's vector in arrival order. The rank is
// truncated, not interpolated: with 3000 samples and p = 0.99, 0.99 * 2999 = 2969.01 picks
// v[2969]. No samples gives 0.
double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

void BM_RelayPingRoundTrip(benchmark::State& state) {
  // mkdtemp replaces the X's in place, so the template has to be a writable string, and it holds
  // the real path afterwards.
  std::string tmpl = (fs::temp_directory_path() / "ov-relay-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const fs::path home = tmpl;
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directories(home / ".ovtv" / "data" / "tmp");
  ::setenv("SSL_CERT_FILE", ovtest::FakeRelay::ca_file().c_str(), 1);

  servidor::Opciones so;
  so.datos = home / ".ovtv" / "data";
  // Port 0 lets the system pick a free port, which is why puerto() is read only after arrancar()
  // has succeeded.
  so.puerto = 0;
  so.token = "bench";
  auto server = std::make_unique<servidor::Servidor>(std::move(so));
  if (!server->arrancar()) {
    state.SkipWithError("server");
    return;
  }
  auto fake = std::make_unique<ovtest::FakeRelay>();
  relay::Opciones ro;
  ro.id = "12345678";
  ro.puerto_local = server->puerto();
  ro.url = *relay::leer_url(fake->url());
  auto cliente = std::make_unique<relay::Cliente>(ro);
  cliente->arrancar();
  if (!fake->text(5s)) {
    state.SkipWithError("no registration");
    return;
  }
  // The fake plays both the relay service and the remote user: it confirms the registration, then
  // logs in with the server's own token. Waiting for AuthOk keeps this setup out of the samples.
  fake->send(R"({"tipo":"registered"})");
  fake->send(R"({"tipo":"Auth","token":"bench"})");
  if (!fake->text_starting(R"({"tipo":"AuthOk")", 5s)) {
    state.SkipWithError("relayed login");
    return;
  }
  ovtest::LineClient directo;
  if (!directo.connect(server->puerto()) || !directo.login("bench")) {
    state.SkipWithError("direct login");
    return;
  }

  const char* env = std::getenv("OV_RELAY_BENCH_SECONDS");
  const double segundos = env != nullptr ? std::atof(env) : 30.0;
  std::vector<double> relayed;
  std::vector<double> direct;
  for (auto _ : state) {
    const auto fin = Clock::now() + std::chrono::duration<double>(segundos);
    auto siguiente = Clock::now();
    while (Clock::now() < fin) {
      // The schedule advances by a fixed 10 ms, not from the current time, so a slow turn is
      // caught up: after one of 25 ms, the next turns start without sleeping until the schedule is
      // ahead again.
      siguiente += 10ms;
      auto t0 = Clock::now();
      directo.send_line(R"({"tipo":"Ping"})");
      // A reply that misses the one-second limit adds no sample, so the percentiles cover answered
      // Pings only.
      if (directo.read_line(1s)) direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      fake->send(R"({"tipo":"Ping"})");
      if (fake->text_starting(R"({"tipo":"Pong")", 1s)) {
        relayed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::this_thread::sleep_until(siguiente);
    }
  }
  state.counters["direct_p50_ms"] = percentil(direct, 0.50);
  state.counters["direct_p99_ms"] = percentil(direct, 0.99);
  state.counters["relayed_p50_ms"] = percentil(relayed, 0.50);
  state.counters["relayed_p99_ms"] = percentil(relayed, 0.99);
  // This is the difference of the two p99 values, not the p99 of paired differences.
  state.counters["p99_margin_ms"] = percentil(relayed, 0.99) - percentil(direct, 0.99);
  state.counters["round_trips"] = static_cast<double>(relayed.size());

  // The client goes first, while both of its peers still exist; the home directory is removed only
  // once the server is gone.
  cliente.reset();
  fake.reset();
  server.reset();
  std::error_code ec;
  fs::remove_all(home, ec);
}
// One iteration, because the loop inside already runs for the whole configured time; the results
// are in the counters.
BENCHMARK(BM_RelayPingRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
