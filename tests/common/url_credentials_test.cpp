#include "common/url_credentials.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MaskUrlCredentials, RemovesTheLoginOfEveryAddressAndNothingElse) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"http://user:secret@radio.example:8000/live", "http://radio.example:8000/live"},
      {"https://only-user@host/x?token=a@b", "https://host/x?token=a@b"},  // an "@" after the path stays
      {"http://a:b@c@host/", "http://host/"},                              // the last "@" ends the login
      {"Stream: http://u:p@h/a (30s) y https://v:q@k", "Stream: http://h/a (30s) y https://k"},
      {"http://host:8000/live", "http://host:8000/live"},
      {"mail me@home.example", "mail me@home.example"},  // not an address
      {"http://u:p@", "http://"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::mask_url_credentials(c.in), c.out) << c.in;
}

}  // namespace
