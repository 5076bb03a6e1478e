#include "estudio/video/logo.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/files.hpp"
#include "common/off_loop.hpp"
#include "ovpautaje/ui/pixbuf.hpp"

namespace ov {

namespace {

constexpr std::int64_t kReferenceWidth = 1920;
constexpr std::int64_t kMinWidth = 32;
constexpr int kCornerMargin = 16;

// Shared between the main loop and a worker: an image is only read once decoded.
using PixbufRef = std::shared_ptr<GdkPixbuf>;

// Takes over a reference the caller holds (null stays null).
PixbufRef adopt(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr) return {};
  return PixbufRef(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); });
}

using FileId = LogoFileId;

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The file's bytes, read without ever waiting on it (the shared reader opens it non-blocking and takes
// only a regular file), when it is at most kLogoMaxFileBytes long.
std::optional<std::string> read_logo_file(const std::string& path, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = read_binary_prefix(path, kLogoMaxFileBytes + 1);
  if (!bytes || bytes->size() > kLogoMaxFileBytes) return std::nullopt;
  return std::move(*bytes);
}

// Whether the picture the file's header declares is within the bounds (each side and the pixel count). Only
// the header is read; a file the image loaders do not know is refused.
bool declared_size_fits(const std::string& path) {
  int width = 0;
  int height = 0;
  if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) == nullptr) return false;
  if (width <= 0 || height <= 0 || width > kLogoMaxSide || height > kLogoMaxSide) return false;
  return static_cast<std::int64_t>(width) * height <= kLogoMaxPixels;
}

FileId id_of(const std::string& path, const struct stat& st) {
  return FileId{path, st.st_dev, st.st_ino, st.st_size, mtime_ns(st)};
}

// What the worker made of one file: the decoded image (null when the file cannot be read or decoded), whether
// it was decoded anew, whether a decode was tried, and the image at the logo's size (null when it cannot be
// scaled).
struct LogoRead {
  FileId id;
  PixbufRef image;
  bool fresh = false;
  bool decoded = false;
  PixbufRef scaled;
};

// thread: worker. The image of `path` — `known`, decoded earlier from `known_id`, when the file is unchanged,
// else read and decoded anew — and its scaled copy.
LogoRead read_logo(const std::string& path, std::uint32_t tamano_pct, FileId known_id, PixbufRef known) {
  LogoRead out;
  struct stat now {};
  if (known != nullptr && ::stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && id_of(path, now) == known_id) {
    out.id = std::move(known_id);
    out.image = std::move(known);
  } else {
    // The size the file declares is read from its header first: a small file may declare an enormous picture,
    // and decoding it would take gigabytes.
    struct stat header_st {};
    if (::stat(path.c_str(), &header_st) != 0 || !S_ISREG(header_st.st_mode)) return out;
    if (!declared_size_fits(path)) return out;
    struct stat st {};
    auto bytes = read_logo_file(path, st);
    if (!bytes) return out;
    // Replaced since its header was read: what was checked is not what would be decoded.
    if (!(id_of(path, st) == id_of(path, header_st))) return out;
    out.decoded = true;
    out.image = adopt(decode_pixbuf(*bytes));
    if (out.image == nullptr) return out;
    out.id = id_of(path, st);
    out.fresh = true;
  }
  const auto size =
      logo_size(tamano_pct, gdk_pixbuf_get_width(out.image.get()), gdk_pixbuf_get_height(out.image.get()));
  if (size) {
    out.scaled = adopt(gdk_pixbuf_scale_simple(out.image.get(), size->width, size->height, GDK_INTERP_BILINEAR));
  }
  return out;
}

void place(GtkPicture* picture, const LogoConfig& cfg) {
  GtkWidget* w = GTK_WIDGET(picture);
  const LogoPlacement p = logo_placement(cfg.posicion, cfg.x, cfg.y);
  gtk_widget_set_margin_start(w, p.margin_start);
  gtk_widget_set_margin_end(w, p.margin_end);
  gtk_widget_set_margin_top(w, p.margin_top);
  gtk_widget_set_margin_bottom(w, p.margin_bottom);
  gtk_widget_set_halign(w, p.halign);
  gtk_widget_set_valign(w, p.valign);
  gtk_widget_set_hexpand(w, FALSE);
  gtk_widget_set_vexpand(w, FALSE);
  gtk_widget_set_visible(w, TRUE);
}

// thread: main loop. The newest read of the picture's logo; renewed at every apply, so an older read on its
// way never replaces a newer setting, and gone with the picture, so a read for a closed window reaches no one.
Liveness& reads_of(GtkPicture* picture) {
  static const char* const kKey = "ov-logo-reads";
  auto* reads = static_cast<Liveness*>(g_object_get_data(G_OBJECT(picture), kKey));
  if (reads == nullptr) {
    reads = new Liveness();
    g_object_set_data_full(G_OBJECT(picture), kKey, reads, [](gpointer p) { delete static_cast<Liveness*>(p); });
  }
  return *reads;
}

// Starts one read of the logo for `pictures` (each present, each with its own token). The record's token
// outlives every read of a living record: each picture's own token decides whether it is shown.
void show_logo(VideoState& video, const std::vector<std::pair<GtkPicture*, std::weak_ptr<void>>>& pictures,
               const LogoConfig& cfg) {
  if (pictures.empty()) return;
  // Reading, decoding and scaling an image of up to 64 MiB and 32 million pixels take long enough to freeze
  // the window: a worker does them, and each picture keeps what it shows until the new logo is ready.
  const LogoCache& k = video.logo;
  const bool same_path = k.pixbuf != nullptr && k.id.path == cfg.ruta;
  ++video.logo.in_flight;
  run_off_loop<LogoRead>(
      video.alive.watch(),
      [path = cfg.ruta, pct = cfg.tamano_pct, known_id = same_path ? k.id : FileId{},
       known = same_path ? k.pixbuf : PixbufRef()]() mutable {
        return read_logo(path, pct, std::move(known_id), std::move(known));
      },
      // Runs only while the record's token lives, so the record is still there.
      [&cache = video.logo, pictures, cfg](LogoRead read) {
        --cache.in_flight;
        if (read.decoded) ++cache.decodes;
        if (read.fresh) {
          cache.id = read.id;
          cache.pixbuf = read.image;
        }
        for (const auto& [picture, token] : pictures) {
          if (!token.lock()) continue;
          if (read.image == nullptr) {
            gtk_widget_set_visible(GTK_WIDGET(picture), FALSE);
            continue;
          }
          if (read.scaled != nullptr) {
            GdkTexture* texture = gdk_texture_new_for_pixbuf(read.scaled.get());
            gtk_picture_set_paintable(picture, GDK_PAINTABLE(texture));
            g_object_unref(texture);
          }
          place(picture, cfg);
        }
      });
}

// The pictures among `pictures` that are present, each hidden at once when the logo is off; their older
// reads are dropped.
std::vector<std::pair<GtkPicture*, std::weak_ptr<void>>> start_apply(std::initializer_list<GtkPicture*> pictures,
                                                                     const LogoConfig& cfg) {
  std::vector<std::pair<GtkPicture*, std::weak_ptr<void>>> out;
  for (GtkPicture* picture : pictures) {
    if (picture == nullptr) continue;
    Liveness& reads = reads_of(picture);
    reads.renew();
    if (!cfg.activo || cfg.ruta.empty()) {
      gtk_widget_set_visible(GTK_WIDGET(picture), FALSE);
      continue;
    }
    out.emplace_back(picture, reads.watch());
  }
  return out;
}

}  // namespace

std::optional<LogoSize> logo_size(std::uint32_t tamano_pct, int source_width, int source_height) {
  if (source_width <= 0 || source_height <= 0) return std::nullopt;
  std::int64_t w = static_cast<std::int64_t>(tamano_pct) * kReferenceWidth / 100;
  if (w < kMinWidth) w = kMinWidth;
  if (w > kLogoMaxSide) return std::nullopt;
  double h = static_cast<double>(source_height) * static_cast<double>(w) / static_cast<double>(source_width);
  if (h < 1.0) h = 1.0;
  if (h > static_cast<double>(kLogoMaxSide)) return std::nullopt;
  const auto hi = static_cast<std::int64_t>(h);
  if (w * hi > kLogoMaxPixels) return std::nullopt;
  return LogoSize{static_cast<int>(w), static_cast<int>(hi)};
}

LogoPlacement logo_placement(std::string_view posicion, std::int32_t x, std::int32_t y) {
  LogoPlacement p;
  if (posicion == "TL") {
    p = {GTK_ALIGN_START, GTK_ALIGN_START, kCornerMargin, 0, kCornerMargin, 0};
  } else if (posicion == "TR") {
    p = {GTK_ALIGN_END, GTK_ALIGN_START, 0, kCornerMargin, kCornerMargin, 0};
  } else if (posicion == "BL") {
    p = {GTK_ALIGN_START, GTK_ALIGN_END, kCornerMargin, 0, 0, kCornerMargin};
  } else if (posicion == "BR") {
    p = {GTK_ALIGN_END, GTK_ALIGN_END, 0, kCornerMargin, 0, kCornerMargin};
  } else if (posicion == "Center") {
    p = {GTK_ALIGN_CENTER, GTK_ALIGN_CENTER, 0, 0, 0, 0};
  } else {
    p = {GTK_ALIGN_START, GTK_ALIGN_START, x, 0, y, 0};
  }
  return p;
}

void aplicar_logo_a_picture(VideoState& video, GtkPicture* picture, const LogoConfig& cfg) {
  show_logo(video, start_apply({picture}, cfg), cfg);
}

void aplicar_logo_config(VideoState& video, const LogoConfig& cfg) {
  show_logo(video, start_apply({video.logo_pic_main, video.logo_pic_proj}, cfg), cfg);
}

std::uint64_t logo_decode_count(const VideoState& video) { return video.logo.decodes; }

std::size_t logo_reads_in_flight(const VideoState& video) { return video.logo.in_flight; }

}  // namespace ov
