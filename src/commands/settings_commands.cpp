#include "commands/registry.h"
#include "state.h"
#include "support/debug_fmt.h"
#include "support/log.h"
#include "support/url.h"

#include <variant>

namespace tessaran {
namespace {

constexpr const char* kTarget = "tessaran_desktop_lib::commands::settings_commands";

// Unicode white space at either end (ASCII and the common multi-byte spaces).
std::string_view trim_unicode(std::string_view s) {
  static const char* kSpaces[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                  "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                  "\u2029", "\u202f", "\u205f", "\u3000", "\u0085"};
  auto strip = [&](bool front) {
    while (!s.empty()) {
      unsigned char c = static_cast<unsigned char>(front ? s.front() : s.back());
      if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
        front ? s.remove_prefix(1) : s.remove_suffix(1);
        continue;
      }
      bool cut = false;
      for (const char* sp : kSpaces) {
        std::string_view w(sp);
        if (front ? s.starts_with(w) : s.ends_with(w)) {
          front ? s.remove_prefix(w.size()) : s.remove_suffix(w.size());
          cut = true;
          break;
        }
      }
      if (!cut) return;
    }
  };
  strip(true);
  strip(false);
  return s;
}

Reply set_api_base_url(CommandContext& c) {
  auto url = c.args.opt<std::string>("url");
  auto& slot = *c.state->api_base_url_override;
  std::unique_lock lock(slot.mutex);
  std::string_view trimmed = url ? trim_unicode(*url) : std::string_view();
  if (!url || trimmed.empty()) {
    slot.value.reset();
    TLOG_INFO(kTarget, "API base URL reset to default");
    return Reply::ok();
  }
  auto parsed = url::parse(trimmed);
  if (auto* reason = std::get_if<std::string>(&parsed)) return Reply::err("Invalid URL: " + *reason);
  auto& u = std::get<url::Url>(parsed);
  if (!url::transfer_allowed(u))
    return Reply::err(u.scheme == "http" ? std::string("http is only allowed for localhost/loopback")
                                         : "Unsupported scheme: " + u.scheme);
  std::string value(trimmed);
  while (!value.empty() && value.back() == '/') value.pop_back();
  TLOG_INFO(kTarget, "API base URL overridden (scheme={}, host={})", u.scheme, dbg_opt(u.host));
  slot.value = std::move(value);
  return Reply::ok();
}

Reply get_app_config(CommandContext& c) {
  const auto& cfg = *c.state->backend_config;
  nlohmann::ordered_json out;
  out["apiBaseUrl"] = api_base_url(*c.state);
  out["sherpaModelPath"] = cfg.sherpa_model_path ? nlohmann::ordered_json(*cfg.sherpa_model_path) : nullptr;
  out["recordingDeviceIndex"] =
      cfg.recording_device_index ? nlohmann::ordered_json(*cfg.recording_device_index) : nullptr;
  return Reply::ok_ordered(out);
}

Reply set_recording_device(CommandContext& c) {
  auto index = c.args.opt<uint64_t>("deviceIndex");
  TLOG_INFO(kTarget, "set_recording_device: {}", dbg_opt(index));
  return Reply::ok();
}

}  // namespace

void register_settings_commands(CommandTable& t) {
  t.add("set_api_base_url", set_api_base_url);
  t.add("get_app_config", get_app_config);
  t.add("set_recording_device", set_recording_device);
}

}  // namespace tessaran
