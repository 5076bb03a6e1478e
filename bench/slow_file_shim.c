/* A slow disk under one kind of file, for a whole program (LD_PRELOAD): every open, look (stat, access) or folder
 * listing of a path that holds OV_SLOW_FILE (a plain text, not a pattern) blocks OV_SLOW_FILE_MS milliseconds
 * (1500 when unset) before it goes on, in whichever thread asks. It stands in for a network folder or a disk busy
 * with someone else's writes, where permissions (the soak runs as root) and FUSE cannot.
 * Built by bench/soak-onair: cc -shared -fPIC -O2 -o slow_file_shim.so slow_file_shim.c -ldl */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Returns the text to look for, or NULL when nothing is to be slowed. The environment is read on
   the first call only, so a later change of OV_SLOW_FILE has no effect. */
static const char* slow_text(void) {
  static const char* text = NULL;
  static int read = 0;
  if (!read) {
    text = getenv("OV_SLOW_FILE");
    /* An empty text counts as unset: strstr finds an empty string in every path, which would slow
       the whole program. */
    if (text != NULL && text[0] == '\0') text = NULL;
    read = 1;
  }
  return text;
}

/* Called by each wrapper before the real function, so a matching path waits even when the file
   turns out not to exist. The match is on the path as the caller wrote it, without resolving links
   or relative parts. */
static void maybe_wait(const char* path) {
  const char* text = slow_text();
  if (text == NULL || path == NULL || strstr(path, text) == NULL) return;
  const char* ms_text = getenv("OV_SLOW_FILE_MS");
  long ms = ms_text != NULL ? strtol(ms_text, NULL, 10) : 1500;
  /* Zero, a negative number or text that strtol reads as 0 turns the wait off, and the log entry
     with it. */
  if (ms <= 0) return;
  /* Splits the milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns,
     keeping tv_nsec below the one second nanosleep accepts. */
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  /* A signal can cut the sleep short. nanosleep then writes the time left into t, so the next turn
     sleeps only the remainder. */
  while (nanosleep(&t, &t) != 0) {
  }
  /* Which thread a slowed call held, for the run's folder: a thread of the air's must never be one. */
  const char* log_path = getenv("OV_SLOW_FILE_LOG");
  if (log_path != NULL && log_path[0] != '\0') {
    char name[32] = "?";
    FILE* comm = NULL;
    static FILE* (*real_fopen)(const char*, const char*) = NULL;
    /* Looked up past this library's own fopen. Going through the wrapper would call maybe_wait
       again, and a log path holding the slow text would recurse without end. */
    if (real_fopen == NULL) real_fopen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    /* thread-self is the calling thread's own entry, so the name is that of the thread that was
       held, not of the process. */
    comm = real_fopen("/proc/thread-self/comm", "r");
    if (comm != NULL) {
      /* The kernel ends the name with a newline, cut here to keep each log entry on one line. If
         the name can't be read, "?" stays. */
      if (fgets(name, sizeof name, comm) != NULL) name[strcspn(name, "\n")] = '\0';
      fclose(comm);
    }
    struct timespec now;
    /* Taken after the sleep, so the logged time is the end of the wait. */
    clock_gettime(CLOCK_REALTIME, &now);
    FILE* out = real_fopen(log_path, "a");
    if (out != NULL) {
      /* Nanoseconds are cut down to three padded digits: 7000000 ns is written as .007. */
      fprintf(out, "%ld.%03ld %s %s\n", (long)now.tv_sec, now.tv_nsec / 1000000L, name, path);
      fclose(out);
    }
  }
}

/* O_TMPFILE shares a bit with O_DIRECTORY, so all its bits are compared. A plain non-zero test
   would take an ordinary open of a folder for one that passes a mode. */
static int takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* RTLD_NEXT searches the libraries loaded after this one, which finds the real function instead of
   the wrapper of the same name. */
#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

/* The mode is read only when the flags say the caller passed one, as reading an absent variadic
   argument is undefined. Otherwise 0 is handed on, which the real call ignores. Each expansion has
   its own static pointer, filled on first use from the name in #fn. */
#define SLOW_OPEN(fn)                                                   \
  int fn(const char* path, int flags, ...) {                            \
    mode_t mode = 0;                                                    \
    if (takes_mode(flags)) {                                            \
      va_list ap;                                                       \
      va_start(ap, flags);                                              \
      mode = (mode_t)va_arg(ap, int);                                   \
      va_end(ap);                                                       \
    }                                                                   \
    maybe_wait(path);                                                   \
    static int (*real)(const char*, int, ...) = NULL;                   \
    if (real == NULL) real = NEXT(int (*)(const char*, int, ...), #fn); \
    return real(path, flags, mode);                                     \
  }
/* Only the path text is matched, never the folder behind dir: a relative name opened inside a
   matching folder isn't slowed unless the name itself holds the text. */
#define SLOW_OPENAT(fn)                                                      \
  int fn(int dir, const char* path, int flags, ...) {                        \
    mode_t mode = 0;                                                         \
    if (takes_mode(flags)) {                                                 \
      va_list ap;                                                            \
      va_start(ap, flags);                                                   \
      mode = (mode_t)va_arg(ap, int);                                        \
      va_end(ap);                                                            \
    }                                                                        \
    maybe_wait(path);                                                        \
    static int (*real)(int, const char*, int, ...) = NULL;                   \
    if (real == NULL) real = NEXT(int (*)(int, const char*, int, ...), #fn); \
    return real(dir, path, flags, mode);                                     \
  }
/* Programs built for 64-bit file offsets may bind to the names ending in 64, so those need
   wrappers of their own. */
SLOW_OPEN(open)
SLOW_OPEN(open64)
SLOW_OPENAT(openat)
SLOW_OPENAT(openat64)

FILE* fopen(const char* path, const char* mode) {
  maybe_wait(path);
  static FILE* (*real)(const char*, const char*) = NULL;
  if (real == NULL) real = NEXT(FILE * (*)(const char*, const char*), "fopen");
  return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  maybe_wait(path);
  static FILE* (*real)(const char*, const char*) = NULL;
  if (real == NULL) real = NEXT(FILE * (*)(const char*, const char*), "fopen64");
  return real(path, mode);
}

int stat(const char* path, struct stat* out) {
  maybe_wait(path);
  static int (*real)(const char*, struct stat*) = NULL;
  if (real == NULL) real = NEXT(int (*)(const char*, struct stat*), "stat");
  return real(path, out);
}
int stat64(const char* path, struct stat64* out) {
  maybe_wait(path);
  static int (*real)(const char*, struct stat64*) = NULL;
  if (real == NULL) real = NEXT(int (*)(const char*, struct stat64*), "stat64");
  return real(path, out);
}
int lstat(const char* path, struct stat* out) {
  maybe_wait(path);
  static int (*real)(const char*, struct stat*) = NULL;
  if (real == NULL) real = NEXT(int (*)(const char*, struct stat*), "lstat");
  return real(path, out);
}
int fstatat(int dir, const char* path, struct stat* out, int flags) {
  /* With AT_EMPTY_PATH an empty path asks about the descriptor dir itself, so there is no name to
     match. */
  if (path[0] != '\0') maybe_wait(path);
  static int (*real)(int, const char*, struct stat*, int) = NULL;
  if (real == NULL) real = NEXT(int (*)(int, const char*, struct stat*, int), "fstatat");
  return real(dir, path, out, flags);
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
  if (path[0] != '\0') maybe_wait(path);
  static int (*real)(int, const char*, int, unsigned, struct statx*) = NULL;
  if (real == NULL) real = NEXT(int (*)(int, const char*, int, unsigned, struct statx*), "statx");
  return real(dir, path, flags, mask, out);
}
int access(const char* path, int mode) {
  maybe_wait(path);
  static int (*real)(const char*, int) = NULL;
  if (real == NULL) real = NEXT(int (*)(const char*, int), "access");
  return real(path, mode);
}
/* The wait falls on opening the folder; reading its entries afterwards isn't delayed. */
DIR* opendir(const char* path) {
  maybe_wait(path);
  static DIR* (*real)(const char*) = NULL;
  if (real == NULL) real = NEXT(DIR * (*)(const char*), "opendir");
  return real(path);
}
