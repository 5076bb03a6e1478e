// What a person sees of a stream address: never its credentials, never a raw control byte.

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace {

TEST(UrlCredentials, MaskedWhereverAnAddressIsShown) {
  struct Case {
    const char* in;
    const char* shown;
  };
  const Case cases[] = {
      {"http://u:pw@h:8000/radio", "http://***@h:8000/radio"},
      {"https://token@h/x?k=v", "https://***@h/x?k=v"},
      {"http://u:p@ss@h/x", "http://***@h/x"},    // the host follows the last '@'
      {"http://u:pw@h\t30", "http://***@h\t30"},  // a stream with its seconds
      {"http://h/x@y", "http://h/x@y"},           // '@' in the path is no credential
      {"http://h:8000/radio", "http://h:8000/radio"},
      {"/m/a@b.mp3", "/m/a@b.mp3"},
      {"Hora", "Hora"},
      {"play http://a:b@h/x and https://c@k/y", "play http://***@h/x and https://***@k/y"},
      {"/m/x://u@h/a.mp3", "/m/x://u@h/a.mp3"},                              // not an address: inside a file path
      {"Deck A: 'http://u:p@h/a' (30s)", "Deck A: 'http://***@h/a' (30s)"},  // quoted in a log line
      {"[http://u:p@h] <https://c:d@k/y>", "[http://***@h] <https://***@k/y>"},
      {"mail me@home.example", "mail me@home.example"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ov::mask_url_credentials(c.in), c.shown) << c.in;
}

TEST(UrlCredentials, ControlBytesAreEscaped) {
  EXPECT_EQ(ov::escape_control_bytes("a\x1b[2Jb\tc\nd\x7f"), "a\\x1b[2Jb\\x09c\\x0ad\\x7f");
  EXPECT_EQ(ov::escape_control_bytes("música ✓"), "música ✓");
}

}  // namespace
