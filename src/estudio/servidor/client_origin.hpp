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
  // Empties the text only while it still holds `text`, so a client leaving never blanks the address
  // of another that connected since.
  void clear_if(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (text_ == text) text_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

using SharedClientOrigin = std::shared_ptr<ClientOrigin>;

}  // namespace ov
