#include "commands/registry.h"

#include "support/panic.h"
#include "support/runtime.h"

#include <fmt/format.h>

namespace tessaran {

void CommandTable::add(std::string name, CommandBody body) { bodies_[std::move(name)] = std::move(body); }

const CommandBody* CommandTable::find(std::string_view name) const {
  auto it = bodies_.find(std::string(name));
  return it == bodies_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (auto& [name, body] : bodies_) out.push_back(name);
  return out;
}

const CommandTable& command_table() {
  static const CommandTable* table = [] {
    auto* t = new CommandTable();
    register_settings_commands(*t);
    register_privacy_commands(*t);
    register_overlay_commands(*t);
    register_audio_commands(*t);
    register_stt_commands(*t);
    register_model_commands(*t);
    register_translation_model_commands(*t);
    register_auth_commands(*t);
    register_api_proxy(*t);
    register_cache_commands(*t);
    register_upload_commands(*t);
    register_session_event_commands(*t);
    register_sidecar_commands(*t);
    register_gemma_model_commands(*t);
    register_screen_commands(*t);
    return t;
  }();
  return *table;
}

bool invoke_handler(Invocation inv, const CommandTable& table) {
  const CommandBody* body = table.find(inv.command);
  if (!body) return false;
  rt::spawn_blocking([body, inv = std::move(inv)]() mutable {
    auto respond = std::move(inv.respond);
    std::string name = inv.command;
    try {
      CommandContext ctx{inv.command, Args(inv.command, std::move(inv.payload)), std::move(inv.state),
                         std::move(inv.app), std::move(inv.window)};
      ctx.args.require_object();
      Reply reply = (*body)(ctx);
      respond(std::move(reply));
    } catch (const InvalidArgs& e) {
      respond(Reply::err(e.what()));
    } catch (...) {
      report_panic(panic_info_from_current_exception());
      respond(Reply::err(fmt::format(kInternalErrorText, name)));
    }
  });
  return true;
}

}  // namespace tessaran
