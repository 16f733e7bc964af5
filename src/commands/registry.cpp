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

CommandTable CommandTable::with(std::initializer_list<CommandFamily> families) {
  CommandTable table;
  for (CommandFamily family : families) family(table);
  return table;
}

CommandTable program_command_table() {
  return CommandTable::with({register_settings_commands, register_privacy_commands, register_overlay_commands,
                             register_audio_commands, register_stt_commands, register_model_commands,
                             register_translation_model_commands, register_auth_commands, register_api_proxy,
                             register_cache_commands, register_upload_commands, register_session_event_commands,
                             register_sidecar_commands, register_gemma_model_commands, register_screen_commands});
}

bool invoke_handler(Invocation inv, const CommandTable& table) {
  const CommandBody* found = table.find(inv.command);
  if (!found) return false;
  rt::spawn_blocking([body = *found, inv = std::move(inv)]() mutable {
    auto respond = std::move(inv.respond);
    std::string name = inv.command;
    try {
      CommandContext ctx{inv.command, Args(inv.command, std::move(inv.payload)), std::move(inv.state),
                         std::move(inv.app), std::move(inv.window)};
      ctx.args.require_object();
      Reply reply = body(ctx);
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
