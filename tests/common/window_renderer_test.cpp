/*
 * Checks when windows fall back to cairo drawing: GSK_RENDERER is set to cairo only if the given
 * device folder holds no render node and the variable has no value yet. A temporary folder stands
 * in for the device folder. The environment is shared by the whole process, so the fixture saves
 * the variable, clears it for each test and puts it back afterwards.
 */
#include "common/window_renderer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

class WindowRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("ov-dri-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Copied into a string, since the pointer from getenv may not survive the unsetenv. An empty
    // optional later means the variable was not set at all.
    if (const char* r = std::getenv("GSK_RENDERER")) saved_ = r;
    ::unsetenv("GSK_RENDERER");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    if (saved_) {
      ::setenv("GSK_RENDERER", saved_->c_str(), 1);
    } else {
      ::unsetenv("GSK_RENDERER");
    }
  }
  // A trailing slash asks for a folder, anything else for an empty file. Names must not be empty,
  // as back() needs a character.
  void make_nodes(const std::vector<std::string>& names) {
    for (const auto& n : names) {
      if (n.back() == '/') {
        fs::create_directories(dir_ / n);
      } else {
        std::ofstream(dir_ / n);
      }
    }
  }
  // Keeps an unset variable (nullopt) apart from one set to an empty string.
  static std::optional<std::string> renderer() {
    const char* r = std::getenv("GSK_RENDERER");
    return r != nullptr ? std::optional<std::string>(r) : std::nullopt;
  }

  fs::path dir_;
  std::optional<std::string> saved_;
};

// Only a render node counts as a GPU: a display-only device has just a "card" node, and the folder's other
// entries (its by-path links) are no devices.
TEST_F(WindowRendererTest, OnlyARenderNodeIsAGpu) {
  struct Case {
    std::vector<std::string> nodes;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"by-path/"}, false},
      {{"card0"}, false},
      {{"renderD128"}, true},
      {{"by-path/", "card0", "renderD128"}, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    make_nodes(c.nodes);
    std::string listed;
    for (const auto& n : c.nodes) listed += n + " ";
    EXPECT_EQ(ov::usable_gpu_node(dir_), c.gpu) << "nodes: " << listed;
  }
  // A folder that does not exist counts as no GPU.
  EXPECT_FALSE(ov::usable_gpu_node(dir_ / "missing"));
}

TEST_F(WindowRendererTest, CairoOnlyWithoutAGpuAndWithoutAChoiceAlreadyMade) {
  ov::draw_windows_with_cairo_without_gpu(dir_);
  EXPECT_EQ(renderer(), "cairo");

  ::unsetenv("GSK_RENDERER");
  // The variable is cleared first because the cairo left by the previous call would count as a
  // choice already made.
  make_nodes({"renderD128"});
  ov::draw_windows_with_cairo_without_gpu(dir_);
  EXPECT_EQ(renderer(), std::nullopt);

  // Whoever set a renderer keeps it, GL included, on a machine without a GPU.
  fs::remove(dir_ / "renderD128");
  ::setenv("GSK_RENDERER", "gl", 1);
  ov::draw_windows_with_cairo_without_gpu(dir_);
  EXPECT_EQ(renderer(), "gl");
  ::setenv("GSK_RENDERER", "", 1);
  // An empty value is no choice, so it is overwritten, unlike gl above.
  ov::draw_windows_with_cairo_without_gpu(dir_);
  EXPECT_EQ(renderer(), "cairo");
}

}  // namespace
