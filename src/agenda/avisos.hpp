#pragma once
// Says each cause once: a fault seen at every pass (a full disk, a folder gone) is logged the first time, and again
// only after it cleared.

#include <set>
#include <string>

namespace ov::agenda {

class Avisos {
 public:
  // True the first time `causa` is seen since it last cleared.
  bool primera(const std::string& causa) { return vistas_.insert(causa).second; }
  void resuelta(const std::string& causa) { vistas_.erase(causa); }

 private:
  std::set<std::string> vistas_;
};

}  // namespace ov::agenda
