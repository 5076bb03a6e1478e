#pragma once
// One WAV file served over HTTP on loopback to every connection, as a station's stream server would send it.

#include <atomic>
#include <string>
#include <thread>

namespace ovtest {

class WavOverHttp {
 public:
  explicit WavOverHttp(std::string body);
  ~WavOverHttp();
  WavOverHttp(const WavOverHttp&) = delete;
  WavOverHttp& operator=(const WavOverHttp&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace ovtest
