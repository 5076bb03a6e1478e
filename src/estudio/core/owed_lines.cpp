/*
 * Keeps a pending report line as GObject data on the pipeline itself, so it needs no table of its
 * own and goes away with the pipeline. Billing takes the line off first, then asks how long the
 * pipeline played and posts it by kind.
 */
#include "estudio/core/owed_lines.hpp"

#include <utility>

#include "common/log.hpp"
#include "common/pipeline_release.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/report_log.hpp"

namespace ov {
namespace {

GQuark owed_quark() {
  static const GQuark q = g_quark_from_static_string("ov-owed-report-line");
  return q;
}

}  // namespace

void owe_report_line(GstElement* pipeline, OwedLine line) {
  // An empty path marks nothing and leaves an earlier line in place.
  if (pipeline == nullptr || line.path.empty()) return;
  // GLib runs the deleter when a later mark replaces this one or the pipeline is finalized with
  // the line untaken.
  g_object_set_qdata_full(G_OBJECT(pipeline), owed_quark(), new OwedLine(std::move(line)),
                          [](gpointer p) { delete static_cast<OwedLine*>(p); });
}

std::optional<OwedLine> take_owed_line(GstElement* pipeline) {
  if (pipeline == nullptr) return std::nullopt;
  // Stolen whole under GLib's own lock: of two takers only one finds it.
  auto* owed = static_cast<OwedLine*>(g_object_steal_qdata(G_OBJECT(pipeline), owed_quark()));
  if (owed == nullptr) return std::nullopt;
  OwedLine line = std::move(*owed);
  // Stealing skips the deleter, so the taker frees it.
  delete owed;
  return line;
}

void post_owed_line(const OwedLine& line, double secs) {
  switch (line.kind) {
    case ReportKind::Song:
      post_song_report(line.path, secs, line.history);
      break;
    case ReportKind::Commercial:
      post_commercial_report(line.path, secs);
      break;
    case ReportKind::Event:
      post_event_report(line.path, secs);
      break;
  }
}

bool bill_owed_line(GstElement* pipeline) {
  const auto line = take_owed_line(pipeline);
  if (!line) return false;
  const auto secs = aired_secs(pipeline);
  // The line is already taken: with no seconds to bill, it is dropped, not put back.
  if (!secs) return false;
  post_owed_line(*line, *secs);
  return true;
}

std::size_t bill_every_owed_line() {
  std::size_t billed = 0;
  for (const SharedElement& p : live_pipelines()) billed += bill_owed_line(p.get()) ? 1 : 0;
  if (billed > 0) log().info("fin del aire: {} línea(s) de reporte de lo que sonaba", billed);
  return billed;
}

}  // namespace ov
