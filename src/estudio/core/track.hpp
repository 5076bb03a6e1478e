#pragma once
// The queue entry and the deck selector, shared by the engine, the automation and the window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// One playable queue entry (one line of the queue file).
struct Track {
  std::string path;     // a file, a folder written "folder/*", a stream URL, or the marker "Hora"
  std::string title;    // display title, normally the file stem
  double duration = 0;  // nominal length in seconds; 0 when none is given
  // The entry's own identity in the player's queue (0: none given yet), kept while its line stays as it was: the
  // window's row commands name an entry by it, so that of several entries with one path the one shown is acted on.
  // Not part of what the entry is: two entries with the same line are equal.
  std::uint64_t id = 0;

  bool operator==(const Track& o) const { return path == o.path && title == o.title && duration == o.duration; }
};

enum class ActiveDeck { A, B };

// "A" or "B", as deck log lines write it ("Deck A: pipeline liberado").
constexpr std::string_view deck_letter(ActiveDeck d) { return d == ActiveDeck::A ? "A" : "B"; }
constexpr ActiveDeck other_deck(ActiveDeck d) { return d == ActiveDeck::A ? ActiveDeck::B : ActiveDeck::A; }

// Where "no deck" is possible (the deck the television break paused).
using OptionalDeck = std::optional<ActiveDeck>;

}  // namespace ov
