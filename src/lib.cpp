#include "lib.h"

#include "commands/registry.h"
#include "commands/sidecar_commands.h"
#include "platform/crash.h"
#include "platform/dialog.h"
#include "platform/folders.h"
#include "shell/app.h"
#include "shell/setup.h"
#include "shell/updater.h"
#include "state.h"
#include "stt/sherpa_live.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/settings.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tessaran {
namespace {

constexpr const char* kAppFolder = "TessaranDesktop";
ShellRunner g_shell_runner;

void create_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) return;
  std::filesystem::create_directories(dir, ec);
  if (!ec) ::chmod(dir.c_str(), 0700);
}

std::optional<std::filesystem::path> marker_folder() {
  // The roaming folder as the environment names it; nothing when unset.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / kAppFolder;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".config" / kAppFolder;
  return std::nullopt;
}

std::FILE* open_log(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) ::close(fd);
  return f;
}

std::filesystem::path settings_path() {
  if (const char* p = std::getenv(settings::kPathVar); p && *p) return p;
  if (auto r = folders::roaming_app_data()) return *r / kAppFolder / "settings.json";
  return {};
}

// Web view storage: "TessaranDesktop/webview" under the local data folder.
std::filesystem::path web_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = ".";
  }
  return base / kAppFolder / "webview";
}

}  // namespace

std::string startup_marker_text() {
  using namespace std::chrono;
  // 100-ns intervals between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochDelta = 116'444'736'000'000'000;
  int64_t intervals = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 + kEpochDelta;
  return "exe loaded at: SystemTime { intervals: " + std::to_string(intervals) + " }\n";
}

int write_startup_marker() {
  if (auto folder = marker_folder()) {
    create_private_dirs(*folder);
    std::ofstream out(*folder / "startup_marker.txt", std::ios::binary | std::ios::trunc);
    if (out) out << startup_marker_text();
  }
  return run();
}

std::filesystem::path log_file_path() {
  std::filesystem::path base = folders::roaming_app_data().value_or(".");
  return base / kAppFolder / "tessaran.log";
}

void set_shell_runner(ShellRunner runner) { g_shell_runner = std::move(runner); }

std::optional<std::string> run_desktop_shell(std::shared_ptr<AppState> state) {
  shell::ShellOptions options;
  // The configuration and the asset table are assembled on a thread of their own.
  run_on_context_thread([&] {
    options.config = shell::app_config();
    options.assets = &shell::embedded_assets();
  });
  options.state = std::move(state);
  options.invoke = [](Invocation inv) { return invoke_handler(std::move(inv)); };
  options.setup = shell::setup_app;
  options.close_requested = shell::on_close_requested;
  options.on_run_event = on_run_event;
  options.data_dir = web_data_dir();
  updater::register_operations();
  updater::finish_previous_update();
  return shell::run(std::move(options));
}

int shell_exit_code() { return shell::exit_code(); }

void run_on_context_thread(const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    bool panicked = false;
  } job{&fn};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "gen-context");
        j->panicked = !run_guarded(*j->fn);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) TESSARAN_PANIC("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.panicked) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::_Exit(101);
  }
}

void on_run_event(RunEvent event) {
  if (event == RunEvent::Exit || event == RunEvent::ExitRequested) shutdown_sidecar();
}

int run() {
  auto log_path = log_file_path();
  create_private_dirs(log_path.parent_path());
  std::FILE* log_file = open_log(log_path);
  const char* filter = std::getenv(log::kFilterVar);
  log::init(log_file, filter ? std::optional<std::string>(filter) : std::nullopt);
  if (log_file) TLOG_INFO(kLibTarget, "=== Tessaran Desktop starting (log: {}) ===", log_path.string());
  crash::install(log_path);

  if (auto p = settings_path(); !p.empty()) {
    if (auto err = settings::load(p)) TLOG_ERROR(kLibTarget, "{}", *err);
  }
  auto state = AppState::create();
  // The recording reaches the speech engine's recognisers through its seam.
  stt::install_live_recognizers();
  const CommandTable& table = command_table();
  TLOG_INFO(kLibTarget, "Application state created ({} commands); building the shell application", table.size());

  if (!g_shell_runner) return 0;
  auto error = g_shell_runner(state);
  if (!error) return 0;
  std::string text = "Tessaran Desktop failed to start:\n" + *error;
  TLOG_ERROR(kLibTarget, "{}", text);
  if (auto desktop = folders::desktop()) crash::append_line(*desktop / crash::kCrashFileName, text);
  dialog::show_fatal_error(text);
  return 1;
}

}  // namespace tessaran
