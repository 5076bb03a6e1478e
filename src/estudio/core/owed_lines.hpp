#pragma once
// The report line an item on air is owed, carried on its pipeline until whoever takes the item off the air writes
// it. Most items are billed by their own run as they leave; a line still owed when the player ends (a crossfade cut
// half-way, a spot whose run stopped with the air) is written then, with the seconds its pipeline played, so every
// item heard is billed once.
// thread: any (the air marks and takes; the player's end bills once the air has stopped).

#include <gst/gst.h>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace ov {

enum class ReportKind { Song, Commercial, Event };

struct OwedLine {
  std::filesystem::path path;
  ReportKind kind = ReportKind::Song;
  bool history = true;  // a song's line in its folder's history too
};

// From now on `pipeline` owes `line` (a later mark replaces it).
void owe_report_line(GstElement* pipeline, OwedLine line);
// Takes the line `pipeline` owes, if any: its taker writes it or drops it, and no one else will.
std::optional<OwedLine> take_owed_line(GstElement* pipeline);
// Writes `line` with `secs` seconds on the report writer.
void post_owed_line(const OwedLine& line, double secs);
// Writes the line `pipeline` still owes with the seconds it played (its own position, rounded); nothing when it
// owes none, or played less than a second. Returns whether a line was written.
bool bill_owed_line(GstElement* pipeline);
// At the player's end, once the air has stopped: every pipeline still alive that owes a line is billed. Returns how
// many lines were written.
std::size_t bill_every_owed_line();

}  // namespace ov
