#include "rastreo/busqueda.hpp"

#include <dirent.h>
#include <glib.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

// After the first batch, rows arrive in larger steps: each batch costs the window a redraw.
constexpr std::size_t kLaterBatch = 1000;

// `locate` reads one index file; a minute means something is wrong with it.
constexpr std::chrono::seconds kLocateLimit{120};

bool exists_followed(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Position of the extension's dot in a file name; npos when it has none.
size_t extension_dot(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

std::string lower_unicode(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

using FolderId = std::pair<dev_t, ino_t>;

// File systems of the kernel's own objects: walking them reads nothing a station plays and can hang.
struct ForbiddenFileSystems {
  dev_t dev_folder = 0;  // /dev when it is a devtmpfs (statfs reports it as tmpfs)
  bool has_dev_folder = false;

  ForbiddenFileSystems() {
    struct statfs fs {};
    struct stat st {};
    if (::statfs("/dev", &fs) == 0 && static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC &&
        ::stat("/dev", &st) == 0) {
      dev_folder = st.st_dev;
      has_dev_folder = true;
    }
  }

  bool forbids(const std::string& folder, dev_t dev) const {
    if (has_dev_folder && dev == dev_folder) return true;
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return true;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == PROC_SUPER_MAGIC || type == SYSFS_MAGIC;
  }
};

// One walk from one listed folder: it remembers every folder entered, so a link loop ends.
class Walk {
 public:
  // Calls `on_file(folder, name)` for every entry that is not a folder; folders (links followed) it enters itself.
  template <class OnFile>
  void run(const std::string& root, OnFile&& on_file) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    enter(root, st, on_file);
  }

 private:
  template <class OnFile>
  void enter(const std::string& folder, const struct stat& st, OnFile& on_file) {
    if (!visited_.insert({st.st_dev, st.st_ino}).second) return;
    if (st.st_dev != last_dev_) {
      if (forbidden_.forbids(folder, st.st_dev)) return;
      last_dev_ = st.st_dev;
    }
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    std::vector<std::string> subfolders;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        std::string path = join(folder, name);
        struct stat sub {};
        if (::stat(path.c_str(), &sub) == 0 && S_ISDIR(sub.st_mode)) {
          subfolders.push_back(std::move(path));
          continue;
        }
        if (e->d_type == DT_DIR) continue;  // vanished meanwhile
      }
      on_file(folder, name);
    }
    ::closedir(d);
    // Entered after the listing is closed, so a deep tree never holds one open folder per level.
    for (const auto& sub : subfolders) {
      struct stat sub_st {};
      if (::stat(sub.c_str(), &sub_st) == 0 && S_ISDIR(sub_st.st_mode)) enter(sub, sub_st, on_file);
    }
  }

  std::set<FolderId> visited_;
  ForbiddenFileSystems forbidden_;
  dev_t last_dev_ = static_cast<dev_t>(-1);
};

void add_grid_items(const std::string& grid_file, std::vector<std::string>& dirs) {
  auto text = read_text_file(grid_file);
  if (!text) return;
  for (const auto raw : line_text::split_lines(*text)) {
    const std::string item(line_text::strip_folder_suffix(trim_unicode(raw)));
    // Items are absolute; a relative one would name a folder of wherever the finder was started.
    if (item.empty() || item.front() != '/') continue;
    std::error_code ec;
    if (fs::is_directory(item, ec)) {
      dirs.push_back(item);
      continue;
    }
    // A file item stands for the folder that holds it; the file itself need not exist.
    const fs::path parent = fs::path(item).parent_path();
    if (!parent.empty() && exists_followed(parent.string())) dirs.push_back(parent.string());
  }
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return !path_less(a, b) && !path_less(b, a); }

// Runs `locate` and keeps the existing audio files of its output, handing them out in batches as they come.
std::vector<std::string> run_locate(std::string_view query, const std::optional<fs::path>& index,
                                    const SearchBatch& on_batch) {
  std::vector<std::string> argv{"locate", "-i"};
  if (index && exists_followed(index->string())) {
    argv.push_back("-d");
    argv.push_back(index->string());
  }
  argv.push_back("--");
  argv.emplace_back(query);
  std::vector<std::string> kept;
  std::size_t handed_out = 0;
  std::vector<std::string> batch;
  auto hand_out = [&] {
    if (!on_batch || handed_out == kept.size()) return;
    batch.assign(kept.begin() + static_cast<std::ptrdiff_t>(handed_out), kept.end());
    handed_out = kept.size();
    on_batch(batch);
  };
  RunOptions options;
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLocateLimit);
  options.on_line = [&](std::string_view line) {
    // Valid lines, nearly all of them, are read in place.
    std::string repaired;
    if (!is_valid_utf8(line)) repaired = to_valid_utf8(line);
    const std::string_view path = trim_unicode(repaired.empty() ? line : std::string_view(repaired));
    if (path.empty() || !is_audio(path)) return;
    std::string kept_path(path);
    if (!exists_followed(kept_path)) return;
    kept.push_back(std::move(kept_path));
    const std::size_t waiting = kept.size() - handed_out;
    if ((handed_out == 0 && waiting >= kFirstBatch) || waiting >= kLaterBatch) hand_out();
  };
  if (!run_capture(argv, options)) return {};
  hand_out();
  return kept;
}

}  // namespace

bool is_audio(std::string_view path) {
  static constexpr std::array<std::string_view, 8> kExtensions = {"flac", "mp3", "wav", "ogg",
                                                                  "m4a",  "mp4", "mkv", "avi"};
  const std::string_view name = file_name_of(path);
  const size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() > 4) return false;
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

bool path_less(std::string_view a, std::string_view b) {
  const auto ca = components(a);
  const auto cb = components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

void collect_mus_dirs(const fs::path& dir, std::vector<std::string>& dirs) {
  Walk walk;
  walk.run(dir.string(), [&](const std::string& folder, std::string_view name) {
    const size_t dot = extension_dot(name);
    if (dot != std::string_view::npos && name.substr(dot + 1) == "mus") add_grid_items(join(folder, name), dirs);
  });
}

void search_recursive(const fs::path& dir, std::string_view query_lower, std::vector<std::string>& results) {
  Walk walk;
  walk.run(dir.string(), [&](const std::string& folder, std::string_view name) {
    if (!is_audio(name)) return;
    const std::string_view stem = name.substr(0, extension_dot(name));
    if (!query_lower.empty()) {
      if (!is_valid_utf8(stem)) return;
      if (lower_unicode(stem).find(query_lower) == std::string::npos) return;
    }
    results.push_back(join(folder, name));
  });
}

std::vector<std::string> search_files(std::string_view query, const SearchBatch& on_batch) {
  const auto home = home_dir();
  if (!home) output().error("[buscador] {}", home.error());
  std::optional<fs::path> index;
  if (home) index = data_folder(*home) / "locatedb";

  // A `locate` that is missing, fails or finds nothing leaves the walk to answer. No separate probe for it: a
  // second program started before the search was a good part of the wait for the first rows.
  if (auto found = run_locate(query, index, on_batch); !found.empty()) return found;
  // Without a home there is no grid and no music folder to walk, and never "/" in its place.
  if (!home) return {};

  std::vector<std::string> dirs;
  const fs::path grid = data_folder(*home) / "parrilla";
  if (exists_followed(grid.string())) collect_mus_dirs(grid, dirs);
  if (dirs.empty()) {
    for (const char* name : {"Musica", "Music", "Ondivo", "001 emisora"}) {
      const fs::path folder = *home / name;
      if (exists_followed(folder.string())) dirs.push_back(folder.string());
    }
  }
  std::sort(dirs.begin(), dirs.end(), path_less);
  dirs.erase(std::unique(dirs.begin(), dirs.end(), same_path), dirs.end());

  const std::string query_lower = lower_unicode(to_valid_utf8(query));
  std::vector<std::string> results;
  for (const auto& dir : dirs) search_recursive(dir, query_lower, results);
  std::stable_sort(results.begin(), results.end(), path_less);
  if (on_batch && !results.empty()) on_batch(results);
  return results;
}

}  // namespace ov
