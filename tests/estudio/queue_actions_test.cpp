// The pieces of the queue panel that read operator input: the insert-stream dialog's fields and the
// paths of a text dropped on the queue.
#include "estudio/ui/queue_actions.hpp"

#include <gtest/gtest.h>

namespace {

// There are three outcomes: a track, nothing at all for an empty URL, or an error without a track
// for a URL holding a line break or a TAB. Seconds that are not a number become 60. The title is
// what follows the last slash, or the whole URL when nothing follows it.
TEST(StreamEntry, TitleDurationAndRefusals) {
  struct Case {
    const char* url;
    const char* secs;
    const char* title;  // nullptr: no entry
    double duration;
    bool error;
  };
  const Case cases[] = {
      {"http://radio.example/live", "90", "📡 live", 90, false},
      {"http://radio.example/live", "abc", "📡 live", 60, false},
      {"http://radio.example/live", " 90", "📡 live", 60, false},  // not trimmed: not a number
      {"http://radio.example/", "30.5", "📡 http://radio.example/", 30.5, false},
      {"radio", "10", "📡 radio", 10, false},
      {"", "90", nullptr, 0, false},
      {"http://a/b\nc", "90", nullptr, 0, true},
      {"http://a/b\tc", "90", nullptr, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto e = ov::stream_track_from_entry(c.url, c.secs);
    EXPECT_EQ(!e.error.empty(), c.error);
    if (c.title == nullptr) {
      EXPECT_FALSE(e.track);
      continue;
    }
    ASSERT_TRUE(e.track);
    EXPECT_EQ(e.track->path, c.url);
    EXPECT_EQ(e.track->title, c.title);
    EXPECT_DOUBLE_EQ(e.track->duration, c.duration);
  }
}

TEST(QueueDropText, LinesBecomePaths) {
  // A line of blanks gives no path, while the space inside "b c.mp3" is kept.
  EXPECT_EQ(ov::paths_from_drop_text("file:///m/a.mp3\r\n   \n/m/b c.mp3\n"),
            (std::vector<std::string>{"/m/a.mp3", "/m/b c.mp3"}));
  EXPECT_EQ(ov::paths_from_drop_text("file://file:///m/a%20b.mp3"), (std::vector<std::string>{"/m/a%20b.mp3"}));
  EXPECT_TRUE(ov::paths_from_drop_text(" \n\r\n").empty());
  EXPECT_TRUE(ov::is_row_move_text(" playlist-row:2"));
  // An explicit plus sign is accepted, a negative row gives no source.
  EXPECT_EQ(ov::row_move_source("playlist-row:+2"), 2u);
  EXPECT_FALSE(ov::row_move_source("playlist-row:-2"));
}

}  // namespace
