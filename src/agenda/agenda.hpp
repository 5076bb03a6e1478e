#pragma once
// ov-agenda, the station's scheduler: the small layer that stands for the outside scheduler the player
// expects. It writes only what that scheduler writes (the three pending lists and the queue file) plus its own record,
// and changes nothing in the player's reading of them. No window: one thread, one pass a second.

#include <filesystem>
#include <memory>

#include "agenda/ajustes.hpp"
#include "agenda/avisos.hpp"
#include "agenda/registro.hpp"
#include "agenda/relleno.hpp"
#include "common/civil_clock.hpp"
#include "common/result.hpp"

namespace ov::agenda {

class Agenda {
 public:
  // Reads the settings and the record of `data` (the data folder, which must exist), settles the write the last
  // scheduler left in flight and removes the temporaries it left (only its own: the player's may be in use).
  static Result<std::unique_ptr<Agenda>> abrir(const std::filesystem::path& data, const CivilTime& ahora = civil_now());
  // One pass at civil time `ahora`: the slots of the minutes up to it, then the queue.
  void paso(const CivilTime& ahora);
  const Ajustes& ajustes() const { return ajustes_; }

 private:
  Agenda(std::filesystem::path data, Ajustes ajustes, Registro registro);
  std::filesystem::path data_;
  Ajustes ajustes_;
  Registro registro_;
  Avisos avisos_;
  Relleno relleno_;
};

// The lock that keeps one scheduler per data folder (`tmp/locks/ov-agenda`, an advisory lock held while the
// descriptor is open). An error naming the folder when another scheduler holds it.
class Instancia {
 public:
  static Result<Instancia> tomar(const std::filesystem::path& data);
  Instancia(Instancia&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Instancia& operator=(Instancia&&) = delete;
  Instancia(const Instancia&) = delete;
  ~Instancia();

 private:
  explicit Instancia(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ov::agenda
