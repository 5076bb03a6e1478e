#include "rastreo/indice.hpp"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "common/home.hpp"
#include "ovpautaje/updatedb.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void rebuild_index(IndexOutcomeCell& cell) {
  const auto home = home_dir();
  if (!home) {
    print_line("[buscador] " + home.error() + "\n");
    cell.set(IndexOutcome::Failed);
    return;
  }
  const fs::path data = data_folder(*home);
  std::error_code ec;
  fs::create_directories(data, ec);
  const auto done = actualizar_indice(data / "locatedb", *home);
  if (!done) print_line("[buscador] " + done.error() + "\n");
  cell.set(done ? IndexOutcome::Succeeded : IndexOutcome::Failed);
}

std::shared_ptr<IndexOutcomeCell> start_index_rebuild() {
  auto cell = std::make_shared<IndexOutcomeCell>();
  std::thread([cell] { rebuild_index(*cell); }).detach();
  return cell;
}

}  // namespace ov
