/*
 * Rebuilds the search index on a detached thread and reports through a shared cell, which
 * rebuild_index sets on both of its exits so that a poller does not stay at Pending.
 */
#include "rastreo/indice.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "common/home.hpp"
#include "common/log.hpp"
#include "ovpautaje/updatedb.hpp"

namespace ov {
namespace fs = std::filesystem;

void rebuild_index(IndexOutcomeCell& cell) {
  const auto home = home_dir();
  if (!home) {
    output().error("[buscador] {}", home.error());
    cell.set(IndexOutcome::Failed);
    return;
  }
  const fs::path data = data_folder(*home);
  std::error_code ec;
  fs::create_directories(data, ec);
  const auto done = actualizar_indice(data / "locatedb", *home);
  if (!done) output().error("[buscador] {}", done.error());
  cell.set(done ? IndexOutcome::Succeeded : IndexOutcome::Failed);
}

std::shared_ptr<IndexOutcomeCell> start_index_rebuild() {
  auto cell = std::make_shared<IndexOutcomeCell>();
  // The thread holds its own reference, so the cell outlives a caller that drops its pointer
  // early.
  std::thread([cell] { rebuild_index(*cell); }).detach();
  return cell;
}

}  // namespace ov
