#include "estudio/video/logo.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <string>

#include "common/files.hpp"
#include "estudio/ui/widget_kit.hpp"

namespace ov {

GtkPicture* LOGO_PIC_MAIN = nullptr;
GtkPicture* LOGO_PIC_PROJ = nullptr;

namespace {

constexpr std::int64_t kReferenceWidth = 1920;
constexpr std::int64_t kMinWidth = 32;
constexpr int kCornerMargin = 16;

struct Decoded {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  GdkPixbuf* pixbuf = nullptr;  // owned
};

Decoded& kept() {
  static Decoded d;
  return d;
}

std::uint64_t decode_count = 0;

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

// The decoded image of `path`: the kept one when the file is unchanged, else read and decoded anew.
// Null when the file cannot be read or decoded. Borrowed.
GdkPixbuf* image_for(const std::string& path) {
  Decoded& k = kept();
  struct stat now {};
  if (k.pixbuf != nullptr && k.path == path && ::stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
      now.st_dev == k.dev && now.st_ino == k.ino && now.st_size == k.size && mtime_ns(now) == k.mtime_ns) {
    return k.pixbuf;
  }
  // The size the file declares is read from its header first: a small file may declare an enormous picture,
  // and decoding it would take gigabytes and hold the window for seconds.
  struct stat header_st {};
  if (::stat(path.c_str(), &header_st) != 0 || !S_ISREG(header_st.st_mode)) return nullptr;
  if (!declared_size_fits(path)) return nullptr;
  struct stat st {};
  auto bytes = read_logo_file(path, st);
  if (!bytes) return nullptr;
  // Replaced since its header was read: what was checked is not what would be decoded.
  if (st.st_dev != header_st.st_dev || st.st_ino != header_st.st_ino || st.st_size != header_st.st_size ||
      mtime_ns(st) != mtime_ns(header_st)) {
    return nullptr;
  }
  ++decode_count;
  GdkPixbuf* pixbuf = decode_pixbuf(*bytes);
  if (pixbuf == nullptr) return nullptr;
  if (k.pixbuf != nullptr) g_object_unref(k.pixbuf);
  k = Decoded{path, st.st_dev, st.st_ino, st.st_size, mtime_ns(st), pixbuf};
  return pixbuf;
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

void aplicar_logo_a_picture(GtkPicture* picture, const LogoConfig& cfg) {
  if (picture == nullptr) return;
  GtkWidget* w = GTK_WIDGET(picture);
  if (!cfg.activo || cfg.ruta.empty()) {
    gtk_widget_set_visible(w, FALSE);
    return;
  }
  GdkPixbuf* image = image_for(cfg.ruta);
  if (image == nullptr) {
    gtk_widget_set_visible(w, FALSE);
    return;
  }
  if (auto size = logo_size(cfg.tamano_pct, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image))) {
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, size->width, size->height, GDK_INTERP_BILINEAR)) {
      GdkTexture* texture = gdk_texture_new_for_pixbuf(scaled);
      gtk_picture_set_paintable(picture, GDK_PAINTABLE(texture));
      g_object_unref(texture);
      g_object_unref(scaled);
    }
  }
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

void aplicar_logo_config(const LogoConfig& cfg) {
  aplicar_logo_a_picture(LOGO_PIC_MAIN, cfg);
  aplicar_logo_a_picture(LOGO_PIC_PROJ, cfg);
}

std::uint64_t logo_decode_count() { return decode_count; }

}  // namespace ov
