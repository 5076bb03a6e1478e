#pragma once
// The scheduler's record `<data>/agenda/registro`: the last minute it walked and, per slot and kind, what became of
// it (filled, missed, empty, started by hand, unreadable), so a restart within the same minute, a second run or a
// clock set back never fills a slot twice. Rewritten whole (atomically) at each change; keeps two days.
//
// Lines: "ultimo YYYYmmdd HH:MM", "cursor <day> <hour> YYYYmmdd <index>" (the grid item the queue's refill takes
// next, so a restart goes on where the last run stopped instead of queueing the hour's first items again) and
// "YYYYmmdd HH:MM <kind> <state>".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace ov::agenda {

class Registro {
 public:
  // Reads the record; a missing one is empty. One that cannot be read is an error (the scheduler then refuses to
  // run rather than fill slots a second time).
  static Result<Registro> abrir(const std::filesystem::path& ruta);

  // The state recorded for the slot key ("YYYYmmdd HH:MM <kind>"), if any.
  std::optional<std::string> estado(const std::string& clave) const;
  // Records the state and rewrites the file; on failure nothing changes in memory.
  Status marcar(const std::string& clave, const std::string& estado, std::int64_t minuto_actual);

  // Drops the slot's state (a fill that did not land), so the next pass tries it again.
  Status olvidar(const std::string& clave);

  std::optional<std::int64_t> ultimo() const { return ultimo_; }
  Status poner_ultimo(std::int64_t minuto);

  struct Cursor {
    std::string hora;  // "<day> <hour> YYYYmmdd"
    std::size_t indice = 0;
    bool operator==(const Cursor&) const = default;
  };
  const std::optional<Cursor>& cursor() const { return cursor_; }
  Status poner_cursor(Cursor cursor);

 private:
  Status guardar(const std::map<std::string, std::string>& estados, std::optional<std::int64_t> ultimo,
                 const std::optional<Cursor>& cursor) const;
  std::filesystem::path ruta_;
  std::map<std::string, std::string> estados_;
  std::optional<std::int64_t> ultimo_;
  std::optional<Cursor> cursor_;
};

}  // namespace ov::agenda
