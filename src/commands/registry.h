// The command table and the handler the shell calls for every invocation.
#pragma once

#include "support/command.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaran {

using CommandBody = std::function<Reply(CommandContext&)>;

// A command in two parts: the first runs on the calling thread and must not
// wait (it may send a request, never await one); it returns the rest of the
// call, which runs on the blocking pool with the same context.
using CommandRest = std::function<Reply()>;
using CommandStart = std::function<CommandRest(CommandContext&)>;
// Largest request body a first part prepares and sends itself; a larger one is
// left to the rest.
inline constexpr size_t kStartedBodyLimit = 64 * 1024;

class CommandTable;
// A family of commands: adds its commands to a table.
using CommandFamily = void (*)(CommandTable&);

class CommandTable {
 public:
  // A table of the commands of `families`, added in their order.
  static CommandTable with(std::initializer_list<CommandFamily> families);

  void add(std::string name, CommandBody body);
  void add_started(std::string name, CommandStart start);
  // The whole call as one body (a started command runs both parts in a row).
  const CommandBody* find(std::string_view name) const;
  const CommandStart* find_start(std::string_view name) const;
  std::vector<std::string> names() const;
  size_t size() const { return bodies_.size(); }

 private:
  std::unordered_map<std::string, CommandBody> bodies_;
  std::unordered_map<std::string, CommandStart> starts_;
};

// Every family adds its commands here.
void register_settings_commands(CommandTable&);
void register_privacy_commands(CommandTable&);
void register_overlay_commands(CommandTable&);
void register_audio_commands(CommandTable&);
void register_stt_commands(CommandTable&);
void register_model_commands(CommandTable&);
void register_translation_model_commands(CommandTable&);
void register_auth_commands(CommandTable&);
void register_api_proxy(CommandTable&);
void register_cache_commands(CommandTable&);
void register_upload_commands(CommandTable&);
void register_session_event_commands(CommandTable&);
void register_sidecar_commands(CommandTable&);
void register_gemma_model_commands(CommandTable&);
void register_screen_commands(CommandTable&);

// The table of every family: the program's.
CommandTable program_command_table();

// Text of the rejection of a call whose body failed unexpectedly.
inline constexpr const char* kInternalErrorText = "Internal error in command {}";

// Known name in `table`: starts the body as a task and returns true at once.
// Unknown name: discards the invocation without answering and returns false.
// The task holds its own copy of the body, so the table need not outlive it.
bool invoke_handler(Invocation invocation, const CommandTable& table);

}  // namespace tessaran
