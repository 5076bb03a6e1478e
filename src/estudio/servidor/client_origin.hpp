#pragma once
// Where the current remote client comes from: the one text the remote-control threads share with the
// window. The server writes a non-local client's address, the relay "Internet"; the main tick shows it.
// thread: any; every access goes through the mutex.

#include <memory>
#include <mutex>
#include <string>

namespace ov {

class ClientOrigin {
 public:
  std::string get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

using SharedClientOrigin = std::shared_ptr<ClientOrigin>;

}  // namespace ov
