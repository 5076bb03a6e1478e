#include "estudio/core/backup.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "estudio/core/inflate64.hpp"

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
    // A temporary left by an interrupted write is not a station file.
    if (is_temp_file_name(path.filename().native())) continue;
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

// An archive being built in memory, and the buffer its close writes to.
struct ZipInMemory {
  ZipSourcePtr buffer;
  zip_t* za = nullptr;
};

Result<ZipInMemory> open_zip_in_memory() {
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
  return ZipInMemory{std::move(buffer), za};
}

// The dates of the entries, the files' bytes (libzip reads them only at close) and the folders already added.
struct ZipAdding {
  zip_uint16_t dos_time = 0;
  zip_uint16_t dos_date = 0;
  std::deque<std::string> contents;
  std::set<std::string> folders;
};

// Adds one file under `raw_name` (and its folder, once); false when the file is not there. On an error the caller
// discards the archive.
Result<bool> add_zip_entry(zip_t* za, const fs::path& path, const std::string& raw_name, ZipAdding& adding) {
  const auto fail = [za](const std::string& what) -> Error {
    return Error{"Respaldo: " + what + ": " + zip_strerror(za)};
  };
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    log().info("Respaldo: omitiendo ausente: {}", debug_quoted(path));
    return false;
  }
  std::string name = raw_name;
  std::replace(name.begin(), name.end(), '\\', '/');

  const size_t slash = name.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string folder = name.substr(0, slash + 1);
    if (adding.folders.insert(folder).second) {
      const zip_int64_t idx = zip_dir_add(za, folder.c_str(), ZIP_FL_ENC_UTF_8);
      if (idx >= 0) zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), adding.dos_time, adding.dos_date, 0);
    }
  }

  auto bytes = read_binary_file(path);
  if (!bytes) return Error{"Respaldo: " + bytes.error()};
  adding.contents.push_back(std::move(*bytes));
  const std::string& data = adding.contents.back();
  zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
  if (src == nullptr) return fail(name);
  const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    return fail(name);
  }
  const auto uidx = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, uidx, ZIP_CM_DEFLATE, 0) < 0 ||
      zip_file_set_dostime(za, uidx, adding.dos_time, adding.dos_date, 0) < 0) {
    return fail(name);
  }
  log().info("Respaldo: agregado {}", name);
  return true;
}

// The bytes a closed archive left in its buffer.
Result<std::string> buffer_bytes(zip_source_t* buffer) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) < 0 || (st.valid & ZIP_STAT_SIZE) == 0 || zip_source_open(buffer) < 0) {
    return Error{std::string("Respaldo: ") + zip_error_strerror(zip_source_error(buffer))};
  }
  std::string out(static_cast<size_t>(st.size), '\0');
  const zip_int64_t n = zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return Error{"Respaldo: no se pudo leer el archivo generado"};
  return out;
}

// The archive is built in memory and written with the atomic-write helper: the file holds the
// server token, so it must never exist with wider permissions, and a failed backup must not
// destroy the previous archive. In the archive's own order (entries, directory, end record): the
// offsets each part writes are the ones the next part refers to.
Result<std::string> build_zip(const std::vector<BackupFile>& files, std::time_t started, size_t& count) {
  auto opened = open_zip_in_memory();
  if (!opened) return Error{opened.error()};
  zip_t* za = opened->za;
  ZipAdding adding;
  std::tie(adding.dos_time, adding.dos_date) = dos_time_utc(started);
  count = 0;
  for (const auto& [path, raw_name] : files) {
    const auto added = add_zip_entry(za, path, raw_name, adding);
    if (!added) {
      zip_discard(za);
      return Error{added.error()};
    }
    if (*added) ++count;
  }

  if (count == 0) {
    // libzip writes nothing at all for an archive without entries; an empty ZIP is its end record.
    zip_discard(za);
    return std::string(kEmptyZip);
  }
  if (zip_close(za) < 0) {
    Error e{std::string("Respaldo: cierre del archivo: ") + zip_strerror(za)};
    zip_discard(za);
    return e;
  }
  return buffer_bytes(opened->buffer.get());
}

// ---- reading --------------------------------------------------------------------------------

// Bounds of a restore: a hostile archive (a small file that inflates to gigabytes, or millions of
// entries) is refused before it can cost more than a moment and a few megabytes.
constexpr std::uint64_t kMaxConfigBytes = 64 * 1024;
constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxTotalBytes = 256 * 1024 * 1024;
constexpr std::uint64_t kMaxEntries = 20000;
constexpr std::uint64_t kMaxDirectoryBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxNameBytes = 4096;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kMethodDeflate64 = 9;
constexpr std::array<std::uint16_t, 7> kMethods = {kMethodStored, kMethodDeflate, kMethodDeflate64, 12, 14, 93, 95};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// Names a backup of ours holds; anything else in an archive is not ours to write.
bool restorable_name(std::string_view name) {
  if (name == kConfigName || name == kBotoneraName) return true;
  if (name.size() > kMaxNameBytes || !is_valid_utf8(name) || name.find('\\') != std::string_view::npos) return false;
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
  // A temporary of an interrupted write is never part of a station's files.
  if (is_temp_file_name(parts.back())) return false;
  return parts.size() >= 4 && parts[0] == ".ovtv" && parts[1] == "data" &&
         std::find(kScheduleFolders.begin(), kScheduleFolders.end(), parts[2]) != kScheduleFolders.end();
}

std::string entry_name(archive_entry* e) {
  if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
  if (const char* raw = archive_entry_pathname(e)) return raw;
  return {};
}

Error restore_error(std::string_view name, std::string_view what) {
  return Error{"Recuperar: " + to_valid_utf8(name) + ": " + std::string(what)};
}

Error read_error(archive* a, std::string_view name) {
  std::string text = archive_error_string(a) != nullptr ? archive_error_string(a) : "error desconocido";
  return restore_error(name.empty() ? "archivo" : name, text);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool pread_exact(int fd, std::uint64_t off, void* buf, std::size_t len) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (len > 0) {
    const ssize_t n = ::pread(fd, p, len, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    off += static_cast<std::uint64_t>(n);
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// One file record of the archive's central directory.
struct ZipEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  bool special = false;  // a link, device or FIFO by its Unix mode
};

// Where the archive's central directory stands, as its end record (or the ZIP64 one) says.
struct DirectoryPlace {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Finds the end record in the archive's last 64 KiB and, where its fields overflowed, the ZIP64 end record;
// nothing when the file is no ZIP.
std::optional<DirectoryPlace> find_directory(int fd, std::uint64_t file_size) {
  if (file_size < 22) return std::nullopt;
  const std::uint64_t tail_len = std::min<std::uint64_t>(file_size, 22 + 65535);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_len));
  if (!pread_exact(fd, file_size - tail_len, tail.data(), tail.size())) return std::nullopt;
  std::optional<std::size_t> eocd;
  for (std::size_t p = tail.size() - 22 + 1; p-- > 0;) {
    if (le32(&tail[p]) == 0x06054B50 && p + 22 + le16(&tail[p + 20]) <= tail.size()) {
      eocd = p;
      break;
    }
  }
  if (!eocd) return std::nullopt;
  const std::uint8_t* e = &tail[*eocd];
  const std::uint64_t eocd_offset = file_size - tail_len + *eocd;
  DirectoryPlace place{le16(e + 10), le32(e + 12), le32(e + 16)};
  if (place.count == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF) {
    std::uint8_t loc[20];
    std::uint8_t rec[56];
    if (eocd_offset < 20 || !pread_exact(fd, eocd_offset - 20, loc, sizeof loc) || le32(loc) != 0x07064B50) {
      return std::nullopt;
    }
    const std::uint64_t rec_offset = le64(loc + 8);
    if (rec_offset > file_size - sizeof rec || !pread_exact(fd, rec_offset, rec, sizeof rec) ||
        le32(rec) != 0x06064B50) {
      return std::nullopt;
    }
    place = {le64(rec + 32), le64(rec + 40), le64(rec + 48)};
  }
  return place;
}

// Reads the file record at `dir[p]` into `z`; the offset of the next record, or nothing when the record is damaged.
// Every check reads only the fields the check before it has validated.
std::optional<std::size_t> read_directory_record(const std::vector<std::uint8_t>& dir, std::size_t p, ZipEntry& z) {
  if (p + 46 > dir.size() || le32(&dir[p]) != 0x02014B50) return std::nullopt;
  const std::uint8_t* h = &dir[p];
  const std::size_t name_len = le16(h + 28);
  const std::size_t extra_len = le16(h + 30);
  const std::size_t comment_len = le16(h + 32);
  if (p + 46 + name_len + extra_len + comment_len > dir.size()) return std::nullopt;
  z.flags = le16(h + 8);
  z.method = le16(h + 10);
  z.crc = le32(h + 16);
  z.compressed = le32(h + 20);
  z.size = le32(h + 24);
  z.local_offset = le32(h + 42);
  z.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
  const unsigned mode = le32(h + 38) >> 16;
  z.special = (h[5] == 3) && (mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG;
  // ZIP64: the fields that overflowed stand, in this order, in the extra field 0x0001.
  const std::uint8_t* x = h + 46 + name_len;
  for (std::size_t k = 0; k + 4 <= extra_len;) {
    const std::uint16_t tag = le16(x + k);
    const std::size_t len = le16(x + k + 2);
    if (k + 4 + len > extra_len) break;
    if (tag == 0x0001) {
      std::size_t q = k + 4;
      for (std::uint64_t* field : {&z.size, &z.compressed, &z.local_offset}) {
        if (*field != 0xFFFFFFFF) continue;
        if (q + 8 > k + 4 + len) return std::nullopt;
        *field = le64(x + q);
        q += 8;
      }
    }
    k += 4 + len;
  }
  return p + 46 + name_len + extra_len + comment_len;
}

// Reads the central directory ourselves, so that names, sizes, methods and the number of entries
// are all known, and checked, before a single byte is decompressed.
Result<std::vector<ZipEntry>> read_zip_directory(int fd, std::uint64_t file_size, std::string_view label) {
  const Error not_zip = restore_error(label, "no es un archivo ZIP válido");
  const auto place = find_directory(fd, file_size);
  if (!place) return not_zip;
  if (place->count > kMaxEntries) {
    return restore_error(label,
                         fmt::format("el archivo tiene {} entradas; el límite es {}", place->count, kMaxEntries));
  }
  if (place->size > kMaxDirectoryBytes) return restore_error(label, "el directorio del archivo es demasiado grande");
  if (place->offset > file_size || place->size > file_size - place->offset) return not_zip;

  std::vector<std::uint8_t> dir(static_cast<std::size_t>(place->size));
  if (!pread_exact(fd, place->offset, dir.data(), dir.size())) return not_zip;
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(place->count));
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < place->count; ++i) {
    ZipEntry z;
    const auto next = read_directory_record(dir, p, z);
    if (!next) return not_zip;
    entries.push_back(std::move(z));
    p = *next;
  }
  return entries;
}

// The files of a restore are first written as temporaries beside their targets; only when every
// one is complete are they renamed into place. Whatever fails before that removes them, and the
// folders made for them, so a bad archive changes nothing.
class Staging {
 public:
  explicit Staging(fs::path dest) : dest_(std::move(dest)) {}
  ~Staging() {
    if (fd_ >= 0) ::close(fd_);
    for (size_t i = committed_; i < files_.size(); ++i) ::unlink(files_[i].temp.c_str());
    for (auto it = made_dirs_.rbegin(); it != made_dirs_.rend(); ++it) ::rmdir(it->c_str());
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Opens a temporary for `name`; its bytes go through `write`, then `finish`.
  Status open(const std::string& name) {
    const fs::path target = dest_ / name;
    if (Status st = make_parents(target.parent_path(), name); !st) return st;
    struct stat st {};
    mode_t mode = 0666;
    bool keep_mode = false;
    // Whatever would make the final rename fail (a name too long, a folder in the way) must fail
    // here, while nothing has been replaced yet.
    if (::lstat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return restore_error(name, "en su lugar hay una carpeta");
      if (S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
        keep_mode = true;
      }
    } else if (errno != ENOENT) {
      return restore_error(name, errno_text(errno));
    }
    const bool secret = name == kConfigName;
    static std::mt19937_64 rng(std::random_device{}());
    static std::mutex rng_mutex;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string suffix;
      {
        std::lock_guard lock(rng_mutex);
        for (int i = 0; i < 8; ++i) suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
      }
      fs::path temp = target.parent_path() / (std::string(kTempFilePrefix) + suffix);
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, secret ? 0600 : 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return restore_error(name, errno_text(errno));
      fd_ = fd;
      files_.push_back({temp, target});
      if ((secret && ::fchmod(fd_, 0600) != 0) || (!secret && keep_mode && ::fchmod(fd_, mode) != 0)) {
        return restore_error(name, errno_text(errno));
      }
      name_ = name;
      return {};
    }
    return restore_error(name, "no se pudo crear un archivo temporal");
  }

  Status write(const void* data, std::size_t len) {
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
      const ssize_t n = ::write(fd_, p, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return restore_error(name_, errno_text(errno));
      p += n;
      len -= static_cast<std::size_t>(n);
    }
    return {};
  }

  Status finish() {
    // Not synced one by one: with thousands of small files that is minutes of waiting for the disk. The whole
    // staged set is made durable at once before the first rename (see `commit`).
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return restore_error(name_, errno_text(errno));
    return {};
  }

  // Makes every staged file durable, then renames each temporary over its target and syncs each folder
  // once. Returns the number of files.
  Result<size_t> commit() {
    // One sync of the file system that holds the data folder writes every staged file; a failure here
    // still leaves every old file in place.
    const int root = ::open(dest_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return restore_error(to_valid_utf8(dest_.native()), errno_text(errno));
    const bool synced = ::syncfs(root) == 0;
    const int sync_err = errno;
    ::close(root);
    if (!synced) return restore_error(to_valid_utf8(dest_.native()), errno_text(sync_err));

    std::set<fs::path> folders;
    for (; committed_ < files_.size(); ++committed_) {
      const File& f = files_[committed_];
      if (::rename(f.temp.c_str(), f.target.c_str()) != 0) {
        return restore_error(to_valid_utf8(f.target.native()), errno_text(errno));
      }
      folders.insert(f.target.parent_path());
    }
    // The renames are durable once each folder is synced, and a folder made for them once its parent is.
    for (const auto& made : made_dirs_) folders.insert(made.parent_path());
    made_dirs_.clear();
    for (const auto& folder : folders) {
      const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
      }
    }
    log().info("Recuperar: restaurados {} archivos en {}", files_.size(), debug_quoted(dest_));
    return files_.size();
  }

 private:
  struct File {
    fs::path temp;
    fs::path target;
  };

  Status make_parents(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> missing;
    fs::path p = folder;
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return restore_error(name, errno_text(errno));
      missing.push_back(p);
      if (!p.has_relative_path()) break;
      p = p.parent_path();
    }
    if (missing.empty() && !S_ISDIR(st.st_mode)) return restore_error(name, "una carpeta del camino es un archivo");
    if (!missing.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return restore_error(name, "una carpeta del camino es un archivo");
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0777) != 0) return restore_error(name, errno_text(errno));
      made_dirs_.push_back(*it);
    }
    return {};
  }

  fs::path dest_;
  std::vector<File> files_;
  size_t committed_ = 0;  // files_ before this index are in place
  std::vector<fs::path> made_dirs_;
  int fd_ = -1;
  std::string name_;
};

// Counts an entry's bytes as they stream, against the size its record declared and the caps.
class Meter {
 public:
  Meter(std::string_view name, std::uint64_t declared) : name_(name), declared_(declared) {}
  Status add(std::uint64_t n, std::uint32_t& crc, const std::uint8_t* data) {
    seen_ += n;
    if (seen_ > declared_) return restore_error(name_, "los datos superan el tamaño declarado");
    crc = zip_crc32(crc, data, static_cast<std::size_t>(n));
    return {};
  }
  std::uint64_t seen() const { return seen_; }

 private:
  std::string_view name_;
  std::uint64_t declared_;
  std::uint64_t seen_ = 0;
};

Status stage_deflate64(int fd, std::uint64_t file_size, const ZipEntry& z, Staging& staging) {
  std::uint8_t h[30];
  if (z.local_offset > file_size - sizeof h || !pread_exact(fd, z.local_offset, h, sizeof h) || le32(h) != 0x04034B50) {
    return restore_error(z.name, "cabecera local dañada");
  }
  const std::uint64_t data = z.local_offset + 30 + le16(h + 26) + le16(h + 28);
  if (data > file_size || z.compressed > file_size - data) return restore_error(z.name, "datos fuera del archivo");
  std::uint64_t pos = 0;
  Meter meter(z.name, z.size);
  std::uint32_t crc = 0;
  Status failed;
  auto result = inflate64(
      [&](std::uint8_t* buf, std::size_t len) -> std::ptrdiff_t {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, z.compressed - pos));
        if (n == 0) return 0;
        if (!pread_exact(fd, data + pos, buf, n)) return -1;
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      [&](const std::uint8_t* out, std::size_t len) {
        if (failed = meter.add(len, crc, out); !failed) return false;
        failed = staging.write(out, len);
        return failed.ok();
      });
  if (!failed) return failed;
  if (!result) return restore_error(z.name, result.error());
  if (meter.seen() != z.size) return restore_error(z.name, "tamaño distinto del declarado");
  if (crc != z.crc) return restore_error(z.name, "CRC incorrecto");
  return {};
}

Status stage_from_libarchive(archive* a, const ZipEntry& z, Staging& staging) {
  Meter meter(z.name, z.size);
  std::uint32_t crc = 0;
  std::array<std::uint8_t, 65536> buf;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) return read_error(a, z.name);
    if (n == 0) break;
    if (Status st = meter.add(static_cast<std::uint64_t>(n), crc, buf.data()); !st) return st;
    if (Status st = staging.write(buf.data(), static_cast<std::size_t>(n)); !st) return st;
  }
  if (meter.seen() != z.size) return restore_error(z.name, "tamaño distinto del declarado");
  if (crc != z.crc) return restore_error(z.name, "CRC incorrecto");
  return {};
}

}  // namespace

void collect_dir_files(const fs::path& folder, const fs::path& base, std::vector<BackupFile>& out) {
  std::set<DirId> seen;
  collect_into(folder, base, out, seen);
}

Result<size_t> create_backup_zip(const fs::path& archive_path, const fs::path& home) {
  const std::time_t started = std::time(nullptr);
  const fs::path data = data_folder(home);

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

namespace {

// The entries a restore writes, by name, and whether any of them needs libarchive to read.
struct Wanted {
  std::map<std::string, const ZipEntry*> entries;
  bool needs_libarchive = false;
};

// Every name, size and method is checked before anything is decompressed.
Result<Wanted> wanted_entries(const std::vector<ZipEntry>& directory, std::string_view label) {
  Wanted wanted;
  std::uint64_t total = 0;
  for (const ZipEntry& z : directory) {
    if (!z.name.empty() && z.name.back() == '/') continue;  // folders are made as parents of files
    if (z.special || !restorable_name(z.name)) {
      log().warn("Recuperar: omitiendo entrada ajena a un respaldo: {}", debug_quoted(z.name));
      continue;
    }
    if (!wanted.entries.emplace(z.name, &z).second) return restore_error(z.name, "nombre repetido en el archivo");
    if ((z.flags & 1) != 0) return restore_error(z.name, "entrada cifrada");
    if (std::find(kMethods.begin(), kMethods.end(), z.method) == kMethods.end()) {
      return restore_error(z.name, fmt::format("método de compresión no admitido ({})", z.method));
    }
    const std::uint64_t cap = z.name == kConfigName ? kMaxConfigBytes : kMaxFileBytes;
    if (z.size > cap) {
      return restore_error(z.name, fmt::format("{} bytes; el límite es {}", z.size, cap));
    }
    total += z.size;
    if (total > kMaxTotalBytes) {
      return restore_error(label, fmt::format("más de {} MiB sin comprimir", kMaxTotalBytes >> 20));
    }
    wanted.needs_libarchive |= z.method != kMethodDeflate64;
  }

  // A file and a folder of one name cannot both be restored; found now, not at the final renames.
  for (const auto& [name, z] : wanted.entries) {
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      if (wanted.entries.count(name.substr(0, slash)) != 0)
        return restore_error(name, "su carpeta es otro archivo del archivo");
    }
  }
  return wanted;
}

// Stages the wanted entries that libarchive reads, adding their names to `done`.
Status stage_with_libarchive(const fs::path& archive_path, std::string_view label, const Wanted& wanted,
                             Staging& staging, std::set<std::string>& done) {
  ScopedUtf8Names utf8_names;
  ArchivePtr a(archive_read_new());
  if (!a) return Error{"Recuperar: sin memoria"};
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
    return read_error(a.get(), label);
  }
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return read_error(a.get(), e != nullptr ? entry_name(e) : label);
    const std::string name = entry_name(e);
    const auto it = wanted.entries.find(name);
    // Entries we do not restore are passed over unread: the reader seeks past their data.
    if (it == wanted.entries.end() || it->second->method == kMethodDeflate64) continue;
    if (!done.insert(name).second) return restore_error(name, "nombre repetido en el archivo");
    if (archive_entry_filetype(e) != AE_IFREG) return restore_error(name, "no es un archivo normal");
    if (Status s = staging.open(name); !s) return s;
    if (Status s = stage_from_libarchive(a.get(), *it->second, staging); !s) return s;
    if (Status s = staging.finish(); !s) return s;
  }
  return {};
}

}  // namespace

// Every entry goes into one staging, which is committed only after the last one.
Result<size_t> restore_backup_zip(const fs::path& archive_path, const fs::path& dest) {
  const std::string label = to_valid_utf8(archive_path.native());
  Fd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0) return restore_error(label, errno_text(errno));
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return restore_error(label, "no es un archivo");
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  auto directory = read_zip_directory(fd.get(), file_size, label);
  if (!directory) return Error{directory.error()};
  auto wanted = wanted_entries(*directory, label);
  if (!wanted) return Error{wanted.error()};

  Staging staging(dest);
  std::set<std::string> done;
  for (const auto& [name, z] : wanted->entries) {
    if (z->method != kMethodDeflate64) continue;
    if (Status s = staging.open(name); !s) return Error{s.error()};
    if (Status s = stage_deflate64(fd.get(), file_size, *z, staging); !s) return Error{s.error()};
    if (Status s = staging.finish(); !s) return Error{s.error()};
    done.insert(name);
  }
  if (wanted->needs_libarchive) {
    if (Status s = stage_with_libarchive(archive_path, label, *wanted, staging, done); !s) return Error{s.error()};
  }
  if (done.size() != wanted->entries.size()) return restore_error(label, "el archivo no contiene todas sus entradas");
  return staging.commit();
}

}  // namespace ov
