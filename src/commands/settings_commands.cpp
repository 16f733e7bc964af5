/*
 * Handles the settings calls: it checks and stores an override of the API base URL, and assembles
 * the configuration report. The override lives in the shared state behind a write lock, while the
 * report is put together from the backend configuration, the effective base URL and the outcome of
 * the shortcut set-up.
 */
#include "commands/registry.h"
#include "state.h"
#include "support/app_handle.h"
#include "support/debug_fmt.h"
#include "support/log.h"
#include "support/url.h"
#include "support/utf8.h"

#include <variant>

namespace tessaran {
namespace {

constexpr const char* kSettingsTarget = "tessaran_desktop_lib::commands::settings_commands";

Reply set_api_base_url(CommandContext& c) {
  auto url = c.args.opt<std::string>("url");
  // The lock is held until the function returns, so checking and replacing are one step for other
  // users of the slot. A rejected URL returns before the slot is touched and leaves the earlier
  // override in place.
  auto slot = c.state->api_base_url_override->write();
  std::string_view trimmed = url ? utf8::trim(*url) : std::string_view();
  if (!url || trimmed.empty()) {
    slot->reset();
    TLOG_INFO(kSettingsTarget, "API base URL reset to default");
    return Reply::ok();
  }
  // The local variable url does not hide the namespace here, because name lookup before :: ignores
  // variables.
  auto parsed = url::parse(trimmed);
  if (!parsed) return Reply::err("Invalid URL: " + parsed.error());
  auto& u = parsed.value();
  if (!url::transfer_allowed(u))
    return Reply::err(u.scheme == "http" ? std::string("http is only allowed for localhost/loopback")
                                         : "Unsupported scheme: " + u.scheme);
  std::string value(trimmed);
  while (!value.empty() && value.back() == '/') value.pop_back();
  // Logged before the value is moved into the slot, and with scheme and host only, so path and
  // query stay out of the log.
  TLOG_INFO(kSettingsTarget, "API base URL overridden (scheme={}, host={})", u.scheme, dbg_opt(u.host));
  *slot = std::move(value);
  return Reply::ok();
}

Reply get_app_config(CommandContext& c) {
  const auto& cfg = *c.state->backend_config;
  nlohmann::ordered_json out;
  out["apiBaseUrl"] = api_base_url(*c.state);
  // An unset value is written as null, so the key is present either way.
  out["sherpaModelPath"] = cfg.sherpa_model_path ? nlohmann::ordered_json(*cfg.sherpa_model_path) : nullptr;
  out["recordingDeviceIndex"] =
      cfg.recording_device_index ? nlohmann::ordered_json(*cfg.recording_device_index) : nullptr;
  // Whether the system-wide shortcuts work in this run, and why not; null before set-up tried.
  auto shortcuts = c.app ? c.app->hotkeys_outcome() : std::nullopt;
  // An empty text means that registration worked, giving registered true and error null; any other
  // text is reported as the error with registered false.
  if (shortcuts)
    out["globalShortcuts"] = {{"registered", shortcuts->empty()},
                              {"error", shortcuts->empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(*shortcuts)}};
  else
    out["globalShortcuts"] = nullptr;
  return Reply::ok_ordered(out);
}

Reply set_recording_device(CommandContext& c) {
  auto index = c.args.opt<uint64_t>("deviceIndex");
  TLOG_INFO(kSettingsTarget, "set_recording_device: {}", dbg_opt(index));
  return Reply::ok();
}

}  // namespace

void register_settings_commands(CommandTable& t) {
  t.add("set_api_base_url", set_api_base_url);
  t.add("get_app_config", get_app_config);
  t.add("set_recording_device", set_recording_device);
}

}  // namespace tessaran
