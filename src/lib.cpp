#include "lib.h"

#include "assistant/sidecar.h"
#include "audio/recording.h"
#include "audio/recording_exit.h"
#include "commands/recovered_recordings.h"
#include "commands/registry.h"
#include "platform/app_folders.h"
#include "platform/crash.h"
#include "platform/dialog.h"
#include "platform/private_files.h"
#include "platform/safe_save.h"
#include "platform/single_instance.h"
#include "platform/thread.h"
#include "shell/app.h"
#include "shell/setup.h"
#include "shell/updater.h"
#include "state.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/runtime.h"
#include "support/settings.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tessaran {

std::string startup_marker_text() {
  using namespace std::chrono;
  // 100-ns intervals between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochDelta = 116'444'736'000'000'000;
  int64_t intervals = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 + kEpochDelta;
  return "exe loaded at: SystemTime { intervals: " + std::to_string(intervals) + " }\n";
}

int write_startup_marker(const ShellRunner& shell) {
  if (auto marker = app_folders::startup_marker_file()) {
    files::create_private_folders(marker->parent_path());
    files::save_whole(*marker, startup_marker_text());
  }
  return run(shell);
}

namespace {

// The desktop session this copy runs in: its display (as X reads it) and its data folder.
std::string desktop_session_key() {
  const char* display = std::getenv("DISPLAY");
  return single_instance::display_identity(display ? display : "") + "\n" +
         app_folders::log_file().parent_path().string();
}

}  // namespace

Outcome<int> run_desktop_shell(std::shared_ptr<AppState> state, const CommandTable& commands) {
  // One running copy per desktop session: a later launch shows the first's main
  // window and ends, before it touches a recording or a window; a launch while the
  // first ends runs once it has ended (its exit waits 30 s at most for a recording).
  single_instance::Launch launched;
  if (auto folder = app_folders::instance_folder())
    launched = single_instance::launch(*folder, desktop_session_key(), std::chrono::seconds(10), std::chrono::seconds(60));
  else
    launched.claim.listen_failure = "neither the runtime folder nor the local data folder is a folder of the user's own";
  using single_instance::Answer;
  if (!launched.claim.first) {
    if (launched.answer == Answer::Shown)
      TLOG_INFO(kLibTarget, "Tessaran Desktop already runs in this desktop session: its main window is shown");
    else if (launched.answer == Answer::Ending)
      TLOG_WARN(kLibTarget, "Tessaran Desktop is ending in this desktop session and did not end within 60 s");
    else
      TLOG_WARN(kLibTarget, "Tessaran Desktop already runs in this desktop session, and did not answer");
    return 0;
  }
  if (launched.answer == Answer::Ending)
    TLOG_INFO(kLibTarget, "Tessaran Desktop was ending in this desktop session: this launch runs now that it has ended");
  if (!launched.claim.listen_failure.empty())
    TLOG_WARN(kLibTarget, "No hand-over socket ({}): a later launch in this desktop session cannot show this window",
              launched.claim.listen_failure);
  single_instance::Claim instance = std::move(launched.claim);
  shell::ShellOptions options;
  options.instance_listener = instance.listener.get();
  // The configuration and the asset table are assembled on a thread of their own.
  run_on_context_thread([&] {
    options.config = shell::app_config();
    options.assets = &shell::embedded_assets();
  });
  // A close or quit of the user's lets the page stop a running recording first.
  options.before_exit = [state](AppHandle& app, std::function<void()> proceed) {
    audio::stop_recording_before_exit(state, app, std::move(proceed));
  };
  // Recordings an earlier run left unfinished: recovered once the window shows.
  options.shown = [state](const std::shared_ptr<AppHandle>& app) {
    rt::spawn_blocking([state, app] { recover_and_finish(state, app); });
  };
  // Whatever ends the program finalises a recording still running (the next start
  // recovers it); the local language-model server ends with the program.
  options.on_run_event = [state](RunEvent event) {
    if (event != RunEvent::Exit && event != RunEvent::ExitRequested) return;
    audio::finish_recording_at_exit(*state);
    state->sidecar->shutdown();
  };
  options.state = std::move(state);
  options.invoke = [&commands](Invocation inv) { return invoke_handler(std::move(inv), commands); };
  options.setup = shell::setup_app;
  options.close_requested = shell::on_close_requested;
  options.data_dir = app_folders::web_data_folder();
  updater::register_operations(options.operations);
  updater::finish_previous_update();
  return shell::run(std::move(options));  // `instance` is held until the loop has ended
}

void run_on_context_thread(const std::function<void()>& fn) {
  bool panicked = false;
  if (!threads::run_with_stack(8 * 1024 * 1024, "gen-context", [&] { panicked = !run_guarded(fn); }))
    TESSARAN_PANIC("unable to create thread with 8MiB stack");
  if (panicked) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::_Exit(101);
  }
}

int run(const ShellRunner& shell) {
  auto log_path = app_folders::log_file();
  files::create_private_folders(log_path.parent_path());
  std::FILE* log_file = files::open_private_append(log_path);
  const char* filter = std::getenv(log::kFilterVar);
  log::init(log_file, filter ? std::optional<std::string>(filter) : std::nullopt);
  if (log_file) TLOG_INFO(kLibTarget, "=== Tessaran Desktop starting (log: {}) ===", log_path.string());
  crash::install(log_path);
  // A file size limit refuses the write (EFBIG) instead of ending the program: a
  // recording that reaches it stops and keeps what it wrote.
  std::signal(SIGXFSZ, SIG_IGN);

  if (auto p = app_folders::settings_file()) {
    if (auto err = settings::load(*p)) TLOG_ERROR(kLibTarget, "{}", *err);
  }
  auto state = AppState::create();
  const CommandTable commands = program_command_table();
  TLOG_INFO(kLibTarget, "Application state created ({} commands); building the shell application", commands.size());

  if (!shell) return 0;
  auto ended = shell(state, commands);
  if (ended) return ended.value();
  std::string text = "Tessaran Desktop failed to start:\n" + ended.error();
  TLOG_ERROR(kLibTarget, "{}", text);
  if (auto file = app_folders::crash_file()) crash::append_line(*file, text);
  dialog::show_fatal_error(text);
  return 1;
}

}  // namespace tessaran
