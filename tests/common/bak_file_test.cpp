#include "common/bak_file.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class BakFileTest : public ovtest::TempHomeTest {
 protected:
  fs::path file() const { return data() / "ajustes.json"; }
  fs::path bak() const { return data() / "ajustes.json.bak"; }
};

TEST_F(BakFileTest, OnlyTheFirstSaveAfterAFailedReadKeepsTheFile) {
  write_file(file(), "{roto");
  ASSERT_TRUE(ov::keep_unusable_as_bak(file()).ok());
  EXPECT_FALSE(fs::exists(bak())) << "nothing was noted: nothing to keep";

  ov::note_file_read(file(), true);
  ASSERT_TRUE(ov::keep_unusable_as_bak(file()).ok());
  EXPECT_EQ(read_file(bak()), "{roto");
  EXPECT_EQ(read_file(file()), "{roto") << "a copy: the caller's atomic write replaces the file";

  write_file(file(), "{\"bueno\": 1}");
  ASSERT_TRUE(ov::keep_unusable_as_bak(file()).ok());
  EXPECT_EQ(read_file(bak()), "{roto");

  // A file read cleanly since its failure (mended by hand) has nothing to keep.
  ov::note_file_read(file(), true);
  ov::note_file_read(file(), false);
  fs::remove(bak());
  ASSERT_TRUE(ov::keep_unusable_as_bak(file()).ok());
  EXPECT_FALSE(fs::exists(bak()));
}

TEST_F(BakFileTest, WhatCannotBeCopiedIsMovedAsideAndAFailureKeepsTheNote) {
  fs::create_directories(data());
  // A file gone since its failed read: nothing to keep, nothing refused.
  ov::note_file_read(file(), true);
  ASSERT_TRUE(ov::keep_unusable_as_bak(file()).ok());
  EXPECT_FALSE(fs::exists(bak()));

  // A FIFO cannot be copied without opening it, which would wait for a writer.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  ov::note_file_read(file(), true);
  ASSERT_TRUE(ov::keep_unusable_as_bak(file()).ok());
  EXPECT_TRUE(fs::is_fifo(bak()));
  EXPECT_FALSE(fs::exists(file()));

  // The copy cannot be written (a folder holds its name): an error, and the next save tries again.
  fs::remove(bak());
  fs::create_directories(bak() / "x");
  write_file(file(), "{roto");
  ov::note_file_read(file(), true);
  const ov::Status fallo = ov::keep_unusable_as_bak(file());
  ASSERT_FALSE(fallo.ok());
  EXPECT_NE(fallo.error().find("ajustes.json.bak"), std::string::npos) << fallo.error();
  fs::remove_all(bak());
  ASSERT_TRUE(ov::keep_unusable_as_bak(file()).ok());
  EXPECT_EQ(read_file(bak()), "{roto");
}

}  // namespace
