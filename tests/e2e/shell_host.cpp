// The real shell with a fixture page and a small command set, for end-to-end
// tests. Prints "REPORT <window> <name> <json>" for every report of a page and
// "RUN_EVENT <name>" for the run events.
#include "shell/app.h"
#include "shell/setup.h"
#include "support/log.h"
#include "support/runtime.h"

#ifdef TESSARAN_HOST_COMMANDS
#include "commands/registry.h"
#include "state.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

// The page table it serves (the benchmarks build this host with their own pages;
// with TESSARAN_HOST_COMMANDS the program's own commands answer the other names).
#ifndef TESSARAN_HOST_ASSETS
#define TESSARAN_HOST_ASSETS e2e_fixture_assets
#endif

namespace tessaran::shell {
const AssetTable& TESSARAN_HOST_ASSETS();
}

namespace {

std::mutex g_mutex;
std::set<std::string> g_ready;

void print_line(const std::string& line) {
  std::lock_guard lock(g_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

tessaran::Reply run_command(const std::string& name, const std::string& window, const nlohmann::json& args) {
  using tessaran::Reply;
  if (name == "echo") return Reply::ok(args);
  if (name == "fail") return Reply::err("deliberate failure: 失敗");
  if (name == "big") return Reply::ok_raw("\"" + std::string(10'000'000, 'x') + "\"");
  if (name == "echo_length") return Reply::ok(args.value("data", std::string()).size());
  if (name == "scenario") {
    const char* s = std::getenv("TESSARAN_HOST_SCENARIO");
    return Reply::ok(std::string(s ? s : ""));
  }
  if (name == "is_ready") {
    std::lock_guard lock(g_mutex);
    return Reply::ok(g_ready.count(args.value("label", std::string())) > 0);
  }
  // report
  std::string what = args.value("name", std::string());
  print_line("REPORT " + window + " " + what + " " + args["value"].dump());
  if (what == "checks") {
    std::lock_guard lock(g_mutex);
    g_ready.insert(window);
  }
  return Reply::ok();
}

}  // namespace

int main() {
  using namespace tessaran;
  // Log records go to standard output with the reports; every request of a page is one.
  log::init(stdout, std::string("info,tessaran_desktop_lib::shell=debug"));
  shell::ShellOptions options;
  options.config = shell::app_config();
  options.assets = &shell::TESSARAN_HOST_ASSETS();
  options.invoke = [](Invocation inv) {
    static const std::set<std::string> known = {"echo", "fail", "big", "echo_length", "is_ready", "scenario", "report"};
#ifdef TESSARAN_HOST_COMMANDS
    static const CommandTable commands = program_command_table();
    if (!known.count(inv.command)) return tessaran::invoke_handler(std::move(inv), commands);
#else
    if (!known.count(inv.command)) return false;
#endif
    rt::spawn_blocking([inv = std::move(inv)]() mutable {
      auto args = nlohmann::json::parse(inv.payload.text, nullptr, false);
      inv.respond(run_command(inv.command, inv.window, args));
    });
    return true;
  };
#ifdef TESSARAN_HOST_COMMANDS
  options.state = AppState::create();
#endif
  options.setup = shell::setup_app;
  options.close_requested = shell::on_close_requested;
  options.on_run_event = [](RunEvent e) {
    print_line(e == RunEvent::Exit ? "RUN_EVENT Exit" : e == RunEvent::ExitRequested ? "RUN_EVENT ExitRequested" : "RUN_EVENT Other");
  };
  const char* data = std::getenv("XDG_DATA_HOME");
  options.data_dir = std::filesystem::path(data ? data : "/tmp") / "TessaranDesktop" / "webview";
  auto ended = shell::run(std::move(options));
  if (!ended) {
    print_line("BUILD_ERROR " + ended.error());
    return 1;
  }
  return ended.value();
}
