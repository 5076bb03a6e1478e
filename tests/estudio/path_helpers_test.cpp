/*
 * Checks the helpers that turn paths into URIs, decode them, tidy path text and convert colours.
 * Most tests are tables of input and expected output. Encoding and decoding are also chained, to
 * show that one undoes the other.
 */
#include "estudio/core/path_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PathToUri, EncodesEverythingButUnreservedBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/música/a b.mp3", "file:///m%C3%BAsica/a%20b.mp3"},
      {"/m/a:b%c#d?e.mp3", "file:///m/a%3Ab%25c%23d%3Fe.mp3"},
      {"/m/Az09-._~/x", "file:///m/Az09-._~/x"},
      {"rel/a.mp3", "file://rel/a.mp3"},
      {"http://radio.example/live?x=1 y", "http://radio.example/live?x=1 y"},
      {"https://radio.example/a#b", "https://radio.example/a#b"},
      {"HTTP://radio.example/", "file://HTTP%3A//radio.example/"},
      {"http:/", "file://http%3A/"},
      {"/m/\xff.mp3", "file:///m/%EF%BF%BD.mp3"},
      {"", "file://"},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::path_to_uri(c.in), c.out) << c.in;
}

TEST(PathToUri, PercentDecodeRoundTripsEveryValidPath) {
  const std::string paths[] = {"/música/Canción nº 1 (remix) #2?.mp3",
                               "/m/100% real/a+b=c&d.flac",
                               "/m/日本語/🎵 tema.ogg",
                               "/m/tab\there/x.wav",
                               "/m/%41literal/x.mp3",
                               "relative/ñ.mp3"};
  for (const auto& p : paths) {
    const std::string uri = ov::path_to_uri(p);
    ASSERT_EQ(uri.rfind("file://", 0), 0u);
    EXPECT_EQ(ov::percent_decode(uri.substr(7)), p);
  }
}

// In 100%%41 the first percent sign has no two hex digits after it and stays, then %41 becomes A.
TEST(PercentDecode, KeepsWhatIsNotATriple) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a%20b", "a b"},        {"%C3%BA", "ú"}, {"abc%", "abc%"}, {"abc%4", "abc%4"},   {"%zz1", "%zz1"},
      {"%FF", "\xEF\xBF\xBD"}, {"", ""},        {"%4a%4A", "JJ"}, {"100%%41", "100%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::percent_decode(c.in), c.out) << c.in;
}

// An extension in all lower or all upper case is found, but the mixed .Mp3 is not cut.
TEST(SanitizePath, TrimsAndCutsBehindAudioExtension) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  /m/a.mp3/extra \r", "/m/a.mp3"}, {"/m/a.ogg/b.mp3/c", "/m/a.ogg/b.mp3"},  // mp3 is tried before ogg
      {"/m/a.Mp3/x", "/m/a.Mp3/x"},        {"\t/m/a.mp3\n", "/m/a.mp3"},           {"/m/A.FLAC/", "/m/A.FLAC"},
      {"/m/folder/*", "/m/folder/*"},      {"\xC2\xA0/m/b.wav", "/m/b.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::sanitize_path(c.in), c.out) << c.in;
}

TEST(RgbToRgba, ClampsAndTruncates) {
  const GdkRGBA c = ov::rgb_to_rgba(1.2, -0.1, 0.5);
  EXPECT_FLOAT_EQ(c.red, 1.0F);
  EXPECT_FLOAT_EQ(c.green, 0.0F);
  // 0.5 times 255 is 127.5, cut to 127; rounding would give 128.
  EXPECT_FLOAT_EQ(c.blue, 127.0F / 255.0F);
  EXPECT_FLOAT_EQ(c.alpha, 1.0F);
  const GdkRGBA n = ov::rgb_to_rgba(std::nan(""), 0, 0);
  EXPECT_FLOAT_EQ(n.red, 0.0F);
}

}  // namespace
