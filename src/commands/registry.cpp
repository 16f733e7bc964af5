/*
 * Maps command names to handlers and carries one call from lookup to reply. invoke_handler finds
 * the name, checks that the arguments are an object and runs the body on the blocking pool; a
 * two-part command runs its first part on the calling thread and only the rest on the pool. What a
 * handler throws on either path is turned into an error reply, so the caller of a known command
 * still gets an answer. The table has no lock of its own, so it should be filled before calls are
 * looked up in it.
 */
#include "commands/registry.h"

#include "support/panic.h"
#include "support/runtime.h"

#include <fmt/format.h>

namespace tessaran {

void CommandTable::add(std::string name, CommandBody body) {
  // A plain command replaces a two-part one of the same name; a leftover start would be preferred
  // by invoke_handler. The erase comes first because the next line moves the name away.
  starts_.erase(name);
  bodies_[std::move(name)] = std::move(body);
}

void CommandTable::add_started(std::string name, CommandStart start) {
  // Storing the joined body as well keeps two-part commands visible to find, names and size. Name
  // and start are copied here and moved only on the next line.
  bodies_[name] = [start](CommandContext& c) { return start(c)(); };
  starts_[std::move(name)] = std::move(start);
}

const CommandBody* CommandTable::find(std::string_view name) const {
  auto it = bodies_.find(std::string(name));
  return it == bodies_.end() ? nullptr : &it->second;
}

const CommandStart* CommandTable::find_start(std::string_view name) const {
  auto it = starts_.find(std::string(name));
  return it == starts_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The order is that of the hash map, so callers must not rely on it.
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

namespace {

// The rejection of the exception being handled.
Reply rejection(const std::string& name) {
  try {
    // Rethrows the exception in flight to sort it by type. Call this only from inside a catch
    // block: with no active exception, a bare throw ends the program.
    throw;
  } catch (const InvalidArgs& e) {
    return Reply::err(e.what());
  } catch (...) {
    report_panic(panic_info_from_current_exception());
    return Reply::err(fmt::format(kInternalErrorText, name));
  }
}

// One part of a call: its reply, or the rejection of what it threw.
template <class Part>
Reply run_part(const std::string& name, Part&& part) {
  try {
    return part();
  } catch (...) {
    return rejection(name);
  }
}

}  // namespace

bool invoke_handler(Invocation inv, const CommandTable& table) {
  const CommandBody* found = table.find(inv.command);
  if (!found) return false;
  if (const CommandStart* start = table.find_start(inv.command)) {
    // The first part here, the rest on the pool; the context lives as long as both.
    std::shared_ptr<CommandContext> ctx;
    CommandRest rest;
    try {
      // The command name is copied, not moved, because the catch block below still needs it for
      // its reply.
      ctx = std::make_shared<CommandContext>(CommandContext{inv.command, Args(inv.command, std::move(inv.payload)),
                                                            std::move(inv.state), std::move(inv.app), inv.window});
      ctx->args.require_object();
      rest = (*start)(*ctx);
    } catch (...) {
      inv.respond(rejection(inv.command));
      return true;
    }
    rt::spawn_blocking([ctx, rest = std::move(rest), respond = std::move(inv.respond)] {
      respond(run_part(ctx->command, rest));
    });
    return true;
  }
  rt::spawn_blocking([body = *found, inv = std::move(inv)]() mutable {
    const auto respond = std::move(inv.respond);
    const std::string name = inv.command;
    respond(run_part(name, [&] {
      // Built inside run_part, so that a failure over the arguments also becomes a reply instead
      // of leaving the pool task as an exception.
      CommandContext ctx{inv.command, Args(inv.command, std::move(inv.payload)), std::move(inv.state),
                         std::move(inv.app), std::move(inv.window)};
      ctx.args.require_object();
      return body(ctx);
    }));
  });
  return true;
}

}  // namespace tessaran
