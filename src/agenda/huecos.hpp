#pragma once
// Slot files → pending lists at their minute: at each minute mark of the civil clock, for each
// kind, the lines of `{kind}/{hour}/{minute}.com` active that day are appended, in order, to the kind's pending list
// in one locked edit (`edit_shared_file`). Each slot is recorded, so it is filled once a day whatever the restarts or
// clock steps: the record names the lines a write appends (and the line they follow) before the rename and settles
// the slot after it, and a restart settles it by whether the list holds them, so kills at any instants, any number
// in a row, leave the slot either filled and known, or neither. A slot found late is filled only within the
// grace, else logged once as missed; a slot file that cannot be read is tried again at each pass within the grace.
// thread: the scheduler's one thread; blocks on file reads and writes.

#include <cstdint>
#include <filesystem>
#include <string>

#include "agenda/ajustes.hpp"
#include "agenda/avisos.hpp"
#include "agenda/registro.hpp"
#include "common/civil_clock.hpp"

namespace ov::agenda {

// The pending list of the kinds 0, 1, 2 of `storage::kTipos` in `<data>/tmp`.
std::filesystem::path ruta_lista(const std::filesystem::path& data, std::uint8_t tipo);

// What the slot line, active on its slot's day, becomes in a pending list: its path with every day and no dates (the
// reader's slot form, active whatever day the break starts on), or for a stream item its address and seconds (the
// reader's stream form, which a slot line beginning with an address would fall into).
std::string linea_pendiente(std::string_view linea_hueco);

// Walks the civil minutes after the record's last one (on a first run, from `ahora` − grace) up to `ahora`, at most a
// day back, and settles each slot of those minutes. A clock set back (the record's last minute ahead of `ahora`)
// walks the grace before `ahora` again, the record keeping a slot already settled from being filled twice; a record
// far ahead is said once as a wrong clock. Each cause of a failure is logged once (`avisos`).
void llenar_huecos(const std::filesystem::path& data, const Ajustes& ajustes, Registro& registro,
                   const CivilTime& ahora, Avisos& avisos);

}  // namespace ov::agenda
