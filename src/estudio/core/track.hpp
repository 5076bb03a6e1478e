#pragma once
// The queue entry and the deck selector, shared by the engine, the automation and the window.

#include <optional>
#include <string>
#include <string_view>

namespace ov {

// One playable queue entry (one line of the queue file).
struct Track {
  std::string path;     // a file, a folder written "folder/*", a stream URL, or the marker "Hora"
  std::string title;    // display title, normally the file stem
  double duration = 0;  // nominal length in seconds; 0 when none is given

  bool operator==(const Track&) const = default;
};

enum class ActiveDeck { A, B };

// "A" or "B", as deck log lines write it ("Deck A: pipeline liberado").
constexpr std::string_view deck_letter(ActiveDeck d) { return d == ActiveDeck::A ? "A" : "B"; }
constexpr ActiveDeck other_deck(ActiveDeck d) { return d == ActiveDeck::A ? ActiveDeck::B : ActiveDeck::A; }

// Where "no deck" is possible (the deck the television break paused).
using OptionalDeck = std::optional<ActiveDeck>;

}  // namespace ov
