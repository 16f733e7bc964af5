// Window commands of the main window and the overlay, and the overlay state sync.
#include "commands/registry.h"
#include "support/app_handle.h"
#include "support/channel.h"
#include "support/log.h"
#include "support/url.h"

#include <cstdio>

namespace tessaran {
namespace {

constexpr const char* kOverlayTarget = "tessaran_desktop_lib::commands::overlay_commands";
// The longest a command waits for the main thread when its reply depends on the answer.
constexpr auto kMainThreadBound = std::chrono::seconds(5);

// Line and newline go out in one write and are flushed at once, so the trace is there even if the
// process ends right after.
void stderr_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Answers true when the window was brought up, false when it was minimised or doesn't exist.
Reply toggle_main_window(CommandContext& c) {
  auto app = c.app;
  // Window calls run on the main thread, so the answer comes back through a one-shot channel. The
  // task owns the sender and its own app handle, and stays valid if this command has stopped
  // waiting.
  auto [tx, rx] = make_oneshot<bool>();
  app->run_on_main([app, tx = std::move(tx)]() mutable {
    auto w = app->get_window("main");
    if (!w) {
      tx.send(false);
      return;
    }
    // Both are checked because a minimised window may still count as visible. It is restored
    // before it is shown and focused.
    if (!w->is_visible() || w->is_minimized()) {
      w->unminimize();
      w->show();
      w->set_focus();
      tx.send(true);
    } else {
      w->minimize();
      tx.send(false);
    }
  });
  auto result = rx.recv_for(kMainThreadBound);
  // Empty when no answer came within the bound.
  if (!result) return Reply::err("channel closed");
  return Reply::ok(*result);
}

Reply show_overlay(CommandContext& c) {
  stderr_line("[overlay] show_overlay ENTRY");
  auto app = c.app;
  // The command replies without waiting for this task, so success means it was queued; a missing
  // window shows up in the log and on stderr, not in the reply.
  app->run_on_main([app] {
    stderr_line("[overlay] show_overlay closure START");
    auto w = app->get_window("overlay");
    if (!w) {
      TLOG_WARN(kOverlayTarget, "[overlay] show_overlay: overlay window not found!");
      stderr_line("[overlay] show_overlay: overlay window NOT FOUND");
      return;
    }
    TLOG_WARN(kOverlayTarget, "[overlay] show_overlay called");
    stderr_line("[overlay] show_overlay called (window found)");
    w->show();
  });
  return Reply::ok();
}

// The overlay's page hides itself (shrinks and turns click-through).
Reply hide_overlay(CommandContext& c) {
  auto app = c.app;
  app->run_on_main([app] { (void)app->get_window("overlay"); });
  return Reply::ok();
}

Reply ensure_overlay_visible(CommandContext& c) {
  auto app = c.app;
  app->run_on_main([app] {
    auto w = app->get_window("overlay");
    // A visible overlay is left alone, so repeated calls change nothing.
    if (w && !w->is_visible()) w->show();
  });
  return Reply::ok();
}

Reply toggle_overlay(CommandContext& c) {
  auto app = c.app;
  // The visibility is read and changed within one main-thread task, so two quick toggles can't
  // both act on the same old state.
  app->run_on_main([app] {
    auto w = app->get_window("overlay");
    if (!w) return;
    if (w->is_visible())
      w->hide();
    else
      w->show();
  });
  return Reply::ok();
}

Reply debug_overlay(CommandContext& c) {
  auto app = c.app;
  // A missing window is a normal answer of this diagnostic command, not an error.
  if (!app->get_window("overlay")) return Reply::ok("overlay window not found");
  struct Answer {
    std::string title, address;
    bool visible = false;
  };
  // Shared with the main-thread task, which may outlive a wait that timed out.
  auto answer = std::make_shared<Answer>();
  bool answered = app->run_on_main_wait(
      [answer, app] {
        auto w = app->get_window("overlay");
        if (!w) return;
        answer->title = w->get_title().value_or("");
        answer->visible = w->is_visible();
        // An address that doesn't parse stays empty in the text.
        auto parsed = url::parse(w->url());
        if (parsed) answer->address = parsed->href;
      },
      kMainThreadBound);
  // After a timeout the shared answer isn't read, since the task may be writing it at that moment.
  // The text then shows the defaults: visible=false with an empty url and title.
  Answer a = answered ? *answer : Answer{};
  std::string text = fmt::format("visible={}, url={}, title={}", a.visible, a.address, a.title);
  TLOG_INFO(kOverlayTarget, "[overlay debug] {}", text);
  return Reply::ok(text);
}

// The overlay refuses focus so that clicks on it leave the focus where it was; while
// its question field is used it accepts focus and takes it, then gives it back.
Reply focus_overlay_for_input(CommandContext& c) {
  auto app = c.app;
  app->run_on_main([app] {
    auto w = app->get_window("overlay");
    if (!w) return;
    // Accepting comes first: a window that refuses focus could not take it in the next call.
    w->set_accept_focus(true);
    w->set_focus();
  });
  return Reply::ok();
}

Reply unfocus_overlay_input(CommandContext& c) {
  auto app = c.app;
  app->run_on_main([app] {
    auto w = app->get_window("overlay");
    if (w) w->set_accept_focus(false);
  });
  return Reply::ok();
}

Reply sync_overlay_state(CommandContext& c) {
  bool is_recording = c.args.get<bool>("isRecording");
  bool is_paused = c.args.get<bool>("isPaused");
  uint64_t elapsed_ms = c.args.get<uint64_t>("elapsedMs");
  uint32_t chunk_count = c.args.get<uint32_t>("chunkCount");
  std::string mode = c.args.get<std::string>("mode");
  auto session_mode = c.args.opt<std::string>("sessionMode");
  auto meeting_title = c.args.opt<std::string>("meetingTitle");
  auto translation_language = c.args.opt<std::string>("translationLanguage");
  stderr_line(fmt::format("[overlay] sync_overlay_state isRecording={}", is_recording));

  // Absent optional values are sent as null, so the overlay finds the same keys in every payload.
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json payload = {
      {"isRecording", is_recording},
      {"isPaused", is_paused},
      {"elapsedMs", elapsed_ms},
      {"chunkCount", chunk_count},
      {"mode", mode},
      {"sessionMode", text_or_null(session_mode)},
      {"meetingTitle", text_or_null(meeting_title)},
      {"translationLanguage", text_or_null(translation_language)},
  };
  c.app->emit("overlay-sync-state", payload);
  // Recording is tested before paused: isRecording=false with isPaused=true still gives the plain
  // name, and the paused text needs both to be true.
  const char* tooltip = !is_recording ? "Tessaran Desktop" : is_paused ? "Tessaran — 一時停止中" : "Tessaran — 録音中";
  c.app->set_tray_tooltip(tooltip);
  return Reply::ok();
}

}  // namespace

void register_overlay_commands(CommandTable& t) {
  t.add("toggle_main_window", toggle_main_window);
  t.add("show_overlay", show_overlay);
  t.add("hide_overlay", hide_overlay);
  t.add("ensure_overlay_visible", ensure_overlay_visible);
  t.add("toggle_overlay", toggle_overlay);
  t.add("focus_overlay_for_input", focus_overlay_for_input);
  t.add("unfocus_overlay_input", unfocus_overlay_input);
  t.add("debug_overlay", debug_overlay);
  t.add("sync_overlay_state", sync_overlay_state);
}

}  // namespace tessaran
