#include <gst/gst.h>
#include <gtest/gtest.h>

#include "common/log.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(nullptr, nullptr);
  ov::init_logging();
  return RUN_ALL_TESTS();
}
