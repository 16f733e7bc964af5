/*
 * Panics and std::terminate end up in crash_report_hook, which may allocate, lock and use stdio.
 * Fatal signals go to fatal_signal, which may not, so it builds its report in fixed buffers with
 * the sig_ helpers. install has to run first: it fills the path buffers the handler reads, and
 * only then hooks up the panic reporter, the terminate handler and the signals. on_terminate and
 * fatal_signal share g_fatal_reported, so the abort that follows a reported termination adds no
 * second report.
 */
#include "platform/crash.h"

#include "platform/dialog.h"
#include "platform/app_folders.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

extern char** environ;

namespace tessaran::crash {
namespace {

// Guards g_log_path, which install replaces and crash_report_hook copies. The signal handler uses
// neither and reads g_sig_log.
std::mutex g_mutex;
std::filesystem::path* g_log_path = nullptr;
std::atomic<bool> g_fatal_reported{false};

// Prepared at install for the signal handler, which may not allocate.
char g_sig_log[4096];
char g_sig_desktop[4096];
char g_sig_helper[4096];
char g_sig_capture[4096];

// Quotes the name and puts a backslash before each backslash or quote: a\b comes out as "a\\b".
std::string debug_file(std::string_view file) {
  std::string out = "\"";
  for (char c : file) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The first variable that is set decides alone, and every value but "0", even an empty one, means
// yes. With TESSARAN_LIB_BACKTRACE=0 and TESSARAN_BACKTRACE=1 the answer is no.
bool backtrace_wanted() {
  for (const char* var : {"TESSARAN_LIB_BACKTRACE", "TESSARAN_BACKTRACE"}) {
    if (const char* v = std::getenv(var)) return std::strcmp(v, "0") != 0;
  }
  return false;
}

std::filesystem::path desktop_crash_file() { return app_folders::crash_file().value_or(std::filesystem::path()); }

// `dst` must hold 4096 bytes. A path of 4096 characters or more is stored as an empty string,
// since a cut-off path would name another file; the signal handler skips empty paths.
void copy_path(char* dst, const std::filesystem::path& p) {
  std::string s = p.string();
  std::snprintf(dst, 4096, "%s", s.size() < 4096 ? s.c_str() : "");
}

// --- async-signal-safe pieces -------------------------------------------------
void sig_write(int fd, const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void sig_append(const char* path, const char* text) {
  if (!path[0]) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  sig_write(fd, text);
  sig_write(fd, "\n");
  ::close(fd);
}

const char* sig_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Appends to the NUL-terminated `dst` and cuts `s` short once `cap` - 1 characters are in, so the
// terminator still fits.
void sig_cat(char* dst, size_t cap, const char* s) {
  size_t n = std::strlen(dst);
  while (*s && n + 1 < cap) dst[n++] = *s++;
  dst[n] = '\0';
}

void fatal_signal(int sig) {
  // One caller gets false from the exchange and writes the report, so the static buffers have a
  // single writer. A later fatal signal goes straight to the default action.
  if (!g_fatal_reported.exchange(true)) {
    static char desc[256];
    static char report[512];
    static char box[512];
    desc[0] = report[0] = box[0] = '\0';
    char num[8] = {0};
    int v = sig, i = 6;
    // Digits are written from the right, with num[7] left as the terminator: for signal 11, num[6]
    // and num[5] become '1', i ends at 4 and `digits` points at num[5].
    do { num[i--] = static_cast<char>('0' + v % 10); v /= 10; } while (v && i >= 0);
    const char* digits = num + i + 1;
    sig_cat(desc, sizeof desc, "panicked at <signal>:\nfatal signal ");
    sig_cat(desc, sizeof desc, digits);
    sig_cat(desc, sizeof desc, " (");
    sig_cat(desc, sizeof desc, sig_name(sig));
    sig_cat(desc, sizeof desc, ")");
    sig_cat(report, sizeof report, "[PANIC] ");
    sig_cat(report, sizeof report, desc);
    sig_cat(report, sizeof report, "\nLocation: <unknown>\nBacktrace: <unsupported>");
    sig_write(2, report);
    sig_write(2, "\n");
    sig_append(g_sig_log, report);
    sig_append(g_sig_desktop, report);
    sig_cat(box, sizeof box, "Tessaran crashed:\n");
    sig_cat(box, sizeof box, desc);
    sig_cat(box, sizeof box, "\n\nSee tessaran-crash.log on Desktop");
    if (g_sig_capture[0]) {
      sig_append(g_sig_capture, box);
    } else if (g_sig_helper[0]) {
      pid_t pid = fork();
      if (pid == 0) {
        char caption[] = "Tessaran Desktop Error";
        char* argv[] = {g_sig_helper, caption, box, nullptr};
        execve(g_sig_helper, argv, environ);
        // Reached when execve fails; _exit skips the exit handlers and stdio flushes that the
        // child inherited.
        _exit(127);
      }
      if (pid > 0) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }
  // With the default action back in place, raising the signal again ends the process with that
  // signal as its status, so a parent process still sees the real cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_terminate() {
  PanicInfo info;
  if (auto e = std::current_exception()) {
    try {
      // The rethrow puts the exception in flight again, so that panic_info_from_current_exception
      // can be called inside a catch block.
      std::rethrow_exception(e);
    } catch (...) {
      info = panic_info_from_current_exception();
    }
  } else {
    info.message = "terminate called without an active exception";
  }
  g_fatal_reported = true;  // the abort below must not report a second time
  crash_report_hook(info);
  signal(SIGABRT, SIG_DFL);
  std::abort();
}

void reporter(const PanicInfo& info) { crash_report_hook(info); }

}  // namespace

std::string description(const PanicInfo& info) {
  std::string d = "panicked at ";
  if (info.location)
    d += info.location->file + ":" + std::to_string(info.location->line) + ":" + std::to_string(info.location->column);
  else
    d += "<unknown>";
  if (info.message) d += ":\n" + *info.message;
  return d;
}

std::string build_report(const PanicInfo& info, std::string_view backtrace) {
  std::string r = "[PANIC] " + description(info) + "\nLocation: ";
  if (info.location)
    r += "Location { file: " + debug_file(info.location->file) + ", line: " + std::to_string(info.location->line) +
         ", col: " + std::to_string(info.location->column) + " }";
  else
    r += "<unknown>";
  r += "\nBacktrace: ";
  r += backtrace;
  return r;
}

std::string capture_backtrace() {
  if (!backtrace_wanted()) return "<disabled>";
  void* frames[64];
  int n = ::backtrace(frames, 64);
  if (n <= 0) return "<unsupported>";
  char** names = ::backtrace_symbols(frames, n);
  if (!names) return "<unsupported>";
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    out += "\n    ";
    out += names[i];
  }
  out += "\n]";
  // backtrace_symbols returns one allocated block that holds the strings too, so the names must
  // not be freed one by one.
  std::free(names);
  return out;
}

void append_line(const std::filesystem::path& file, std::string_view text) {
  if (file.empty()) return;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string rec(text);
  rec.push_back('\n');
  sig_write(fd, rec.c_str());
  ::close(fd);
}

void crash_report_hook(const PanicInfo& info) {
  std::string report = build_report(info, capture_backtrace());
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  std::filesystem::path log_path;
  {
    // The path is copied under the lock, so the file writes and the box, which can wait for the
    // user, run without holding it.
    std::lock_guard lock(g_mutex);
    if (g_log_path) log_path = *g_log_path;
  }
  append_line(log_path, report);
  // The Desktop path is looked up afresh here, while the signal handler uses the one found at
  // install.
  append_line(desktop_crash_file(), report);
  dialog::show_fatal_error("Tessaran crashed:\n" + description(info) + "\n\nSee tessaran-crash.log on Desktop");
}

void install(const std::filesystem::path& log_path) {
  {
    std::lock_guard lock(g_mutex);
    delete g_log_path;
    g_log_path = new std::filesystem::path(log_path);
  }
  // The buffers are filled before the sigaction calls below, because a signal can arrive as soon
  // as its handler is in place.
  copy_path(g_sig_log, log_path);
  copy_path(g_sig_desktop, desktop_crash_file());
  copy_path(g_sig_helper, dialog::helper_path());
  const char* capture = std::getenv(dialog::kCaptureVar);
  std::snprintf(g_sig_capture, sizeof g_sig_capture, "%s", capture ? capture : "");
  set_panic_reporter(&reporter);
  std::set_terminate(&on_terminate);
  struct sigaction sa {};
  sa.sa_handler = &fatal_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default action on entry, so the same fault inside the handler ends
  // the process instead of looping. SA_NODEFER leaves the signal unblocked, so the raise at the
  // handler's end acts at once.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace tessaran::crash
