#include "estudio/core/backup.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <deque>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigName = ".ovtv/data/tmp/ovtv.config";
constexpr std::string_view kBotoneraName = ".ovtv/data/botonera/config.json";
constexpr std::array<std::string_view, 4> kScheduleFolders = {"parrilla", "eventos", "eventos-espera", "comerciales"};
// A ZIP archive without entries: only its end record.
constexpr std::string_view kEmptyZip("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

// A path between double quotes with quotes, backslashes and control characters escaped, so a
// log line shows exactly which file was meant.
std::string debug_quoted(const fs::path& path) {
  const std::string text = to_valid_utf8(path.native());
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

struct DirId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const DirId&) const = default;
};

void collect_into(const fs::path& folder, const fs::path& base, std::vector<BackupFile>& out, std::set<DirId>& seen) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !seen.insert(DirId{st.st_dev, st.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    std::error_code type_ec;
    if (fs::is_directory(path, type_ec)) {  // follows links
      collect_into(path, base, out, seen);
      continue;
    }
    const fs::path rel = path.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") continue;
    out.emplace_back(path, to_valid_utf8(rel.native()));
  }
}

// ---- writing --------------------------------------------------------------------------------

struct ZipSourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipSourceFree>;

// The moment the backup began, in UTC, as the DOS time and date fields of the entries.
std::pair<zip_uint16_t, zip_uint16_t> dos_time_utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  const int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  const auto time = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<zip_uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

// The archive is built in memory and written with the atomic-write helper: the file holds the
// server token, so it must never exist with wider permissions, and a failed backup must not
// destroy the previous archive.
Result<std::string> build_zip(const std::vector<BackupFile>& files, std::time_t started, size_t& count) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  ZipSourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &zerr));
  if (!buffer) {
    Error e{std::string("Respaldo: ") + zip_error_strerror(&zerr)};
    zip_error_fini(&zerr);
    return e;
  }
  zip_t* za = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &zerr);
  if (za == nullptr) {
    Error e{std::string("Respaldo: ") + zip_error_strerror(&zerr)};
    zip_error_fini(&zerr);
    return e;
  }
  zip_error_fini(&zerr);
  zip_source_keep(buffer.get());  // the archive's close must leave us the bytes

  auto fail = [za](std::string what) -> Error {
    Error e{"Respaldo: " + what + ": " + zip_strerror(za)};
    zip_discard(za);
    return e;
  };

  const auto [dos_time, dos_date] = dos_time_utc(started);
  std::deque<std::string> contents;  // libzip reads them only at close
  std::set<std::string> folders;
  count = 0;
  for (const auto& [path, raw_name] : files) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      log().info("Respaldo: omitiendo ausente: {}", debug_quoted(path));
      continue;
    }
    std::string name = raw_name;
    std::replace(name.begin(), name.end(), '\\', '/');

    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      std::string folder = name.substr(0, slash + 1);
      if (folders.insert(folder).second) {
        const zip_int64_t idx = zip_dir_add(za, folder.c_str(), ZIP_FL_ENC_UTF_8);
        if (idx >= 0) zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), dos_time, dos_date, 0);
      }
    }

    auto bytes = read_binary_file(path);
    if (!bytes) {
      zip_discard(za);
      return Error{"Respaldo: " + bytes.error()};
    }
    contents.push_back(std::move(*bytes));
    const std::string& data = contents.back();
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (src == nullptr) return fail(name);
    const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return fail(name);
    }
    const auto uidx = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za, uidx, ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_dostime(za, uidx, dos_time, dos_date, 0) < 0) {
      return fail(name);
    }
    log().info("Respaldo: agregado {}", name);
    ++count;
  }

  if (count == 0) {
    // libzip writes nothing at all for an archive without entries; an empty ZIP is its end record.
    zip_discard(za);
    return std::string(kEmptyZip);
  }
  if (zip_close(za) < 0) return fail("cierre del archivo");

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.get(), &st) < 0 || (st.valid & ZIP_STAT_SIZE) == 0 || zip_source_open(buffer.get()) < 0) {
    return Error{std::string("Respaldo: ") + zip_error_strerror(zip_source_error(buffer.get()))};
  }
  std::string out(static_cast<size_t>(st.size), '\0');
  const zip_int64_t n = zip_source_read(buffer.get(), out.data(), out.size());
  zip_source_close(buffer.get());
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return Error{"Respaldo: no se pudo leer el archivo generado"};
  return out;
}

// ---- reading --------------------------------------------------------------------------------

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// Names a backup of ours holds; anything else in an archive is not ours to write.
bool restorable_name(std::string_view name) {
  if (name == kConfigName || name == kBotoneraName) return true;
  if (!is_valid_utf8(name) || name.find('\\') != std::string_view::npos) return false;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts.size() >= 4 && parts[0] == ".ovtv" && parts[1] == "data" &&
         std::find(kScheduleFolders.begin(), kScheduleFolders.end(), parts[2]) != kScheduleFolders.end();
}

std::string entry_name(archive_entry* e) {
  if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
  if (const char* raw = archive_entry_pathname(e)) return raw;
  return {};
}

Error read_error(archive* a, std::string_view name) {
  std::string text = archive_error_string(a) != nullptr ? archive_error_string(a) : "error desconocido";
  if (text.find("compression method") != std::string::npos) {
    text = "unsupported compression method (" + text + ")";
  }
  return Error{"Recuperar: " + std::string(name.empty() ? "archivo" : name) + ": " + text};
}

Result<std::string> read_entry_data(archive* a, archive_entry* e, std::string_view name) {
  std::string data;
  if (archive_entry_size_is_set(e) != 0 && archive_entry_size(e) > 0) {
    data.reserve(static_cast<size_t>(std::min<la_int64_t>(archive_entry_size(e), 64 << 20)));
  }
  std::array<char, 65536> buf;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) return read_error(a, name);
    if (n == 0) break;
    data.append(buf.data(), static_cast<size_t>(n));
  }
  return data;
}

// libarchive converts entry names to the charset of the thread's locale; in the C locale every
// non-ASCII name ("ñandú.com") would be lost. UTF-8 names stay UTF-8 while this lives.
class ScopedUtf8Names {
 public:
  ScopedUtf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(utf8_);
  }
  ~ScopedUtf8Names() {
    if (utf8_ == static_cast<locale_t>(nullptr)) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
  ScopedUtf8Names(const ScopedUtf8Names&) = delete;
  ScopedUtf8Names& operator=(const ScopedUtf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

struct RestoreItem {
  std::string name;
  std::string bytes;
};

}  // namespace

void collect_dir_files(const fs::path& folder, const fs::path& base, std::vector<BackupFile>& out) {
  std::set<DirId> seen;
  collect_into(folder, base, out, seen);
}

Result<size_t> create_backup_zip(const fs::path& archive_path, const fs::path& home) {
  const std::time_t started = std::time(nullptr);
  const fs::path data = home / ".ovtv" / "data";

  std::vector<BackupFile> files;
  files.emplace_back(data / "tmp" / "ovtv.config", std::string(kConfigName));
  files.emplace_back(data / "botonera" / "config.json", std::string(kBotoneraName));
  for (const auto folder : kScheduleFolders) {
    std::error_code ec;
    const fs::path dir = data / folder;
    if (fs::is_directory(dir, ec)) collect_dir_files(dir, home, files);
  }

  size_t count = 0;
  auto zip_bytes = build_zip(files, started, count);
  if (!zip_bytes) return Error{zip_bytes.error()};
  if (Status st = write_file_atomic(archive_path, *zip_bytes, private_file()); !st) {
    return Error{"Respaldo: " + st.error()};
  }
  return count;
}

Result<size_t> restore_backup_zip(const fs::path& archive_path, const fs::path& dest) {
  // libarchive's reader does not take an archive without entries, which a backup of a station
  // with nothing to save is.
  if (std::error_code ec; fs::file_size(archive_path, ec) == kEmptyZip.size()) {
    if (auto bytes = read_binary_file(archive_path); bytes && *bytes == kEmptyZip) return size_t{0};
  }

  ScopedUtf8Names utf8_names;
  ArchivePtr a(archive_read_new());
  if (!a) return Error{"Recuperar: sin memoria"};
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
    return read_error(a.get(), archive_path.native());
  }

  // Everything is read and checked before the first file is written: a bad archive changes nothing.
  std::vector<RestoreItem> items;
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return read_error(a.get(), e != nullptr ? entry_name(e) : std::string{});
    const std::string name = entry_name(e);
    if (!name.empty() && name.back() == '/') continue;  // folders are made as parents of files
    if (archive_entry_is_encrypted(e) != 0) return Error{"Recuperar: " + name + ": entrada cifrada"};

    const bool regular = archive_entry_filetype(e) == AE_IFREG;
    Result<std::string> bytes = regular ? read_entry_data(a.get(), e, name) : Result<std::string>(std::string{});
    if (!bytes) return Error{bytes.error()};
    if (!regular || !restorable_name(name)) {
      log().warn("Recuperar: omitiendo entrada ajena a un respaldo: {}", debug_quoted(name));
      continue;
    }
    items.push_back(RestoreItem{name, std::move(*bytes)});
  }

  size_t count = 0;
  for (const auto& item : items) {
    const fs::path target = dest / item.name;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Error{"Recuperar: " + to_valid_utf8(target.parent_path().native()) + ": " + ec.message()};
    const AtomicWriteOptions opts = item.name == kConfigName ? private_file() : AtomicWriteOptions{};
    if (Status st = write_file_atomic(target, item.bytes, opts); !st) return Error{"Recuperar: " + st.error()};
    log().info("Recuperar: restaurado {}", debug_quoted(target));
    ++count;
  }
  return count;
}

}  // namespace ov
