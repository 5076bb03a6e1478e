// A reserved room keeps what it was last given whole: a store cut short by a kill leaves the one before it, what
// does not fit is refused without touching what is kept, and a file too small is given its room at the next open.
#include "common/reserved_room.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class ReservedRoomTest : public ovtest::TempHomeTest {};

TEST_F(ReservedRoomTest, KeepsTheLastWholeStoreThroughACutAndAReopen) {
  const fs::path path = home() / "folder" / "room";
  auto room = ov::ReservedRoom::open(path, 100);
  ASSERT_TRUE(room) << room.error();
  EXPECT_EQ((*room)->load(), "");
  EXPECT_EQ(fs::file_size(path), 2u * (100 + 32)) << "the room is taken when it is opened";
  const std::string with_nul("a\0b\nc", 5);
  ASSERT_TRUE((*room)->store("first"));
  ASSERT_TRUE((*room)->store(with_nul));
  EXPECT_EQ((*room)->load(), with_nul);
  EXPECT_FALSE((*room)->store(std::string(101, 'x'))) << "more than its room";
  EXPECT_EQ((*room)->load(), with_nul);
  room->reset();

  // A kill in the middle of the next store: its content half written, its header not yet.
  {
    auto again = ov::ReservedRoom::open(path, 100);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->load(), with_nul);
    ASSERT_TRUE((*again)->store("third"));
  }
  {
    // The copy "third" went to is damaged: the one before it is what the next start finds.
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // "third" overwrote the copy that held "first": the first half (its third store).
    ASSERT_EQ(::pwrite(fd, "XXXXX", 5, 32), 5);
    ::close(fd);
  }
  auto after = ov::ReservedRoom::open(path, 100);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->load(), with_nul);
  ASSERT_TRUE((*after)->store("fourth"));
  EXPECT_EQ((*after)->load(), "fourth");
}

TEST_F(ReservedRoomTest, FieldsCarryAnyBytesAndRefuseACutOne) {
  std::string out;
  ov::put_field(out, "");
  ov::put_field(out, std::string("x\0\n:9", 5));
  std::string_view in = out;
  EXPECT_EQ(ov::take_field(in), std::string_view());
  EXPECT_EQ(ov::take_field(in), std::string_view("x\0\n:9", 5));
  EXPECT_TRUE(in.empty());
  std::string_view cut = "9:abc";
  EXPECT_FALSE(ov::take_field(cut));
  std::string_view not_a_number = "x:abc";
  EXPECT_FALSE(ov::take_field(not_a_number));
}

}  // namespace
