// The command table and the handler the shell calls for every invocation.
#pragma once

#include "support/command.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaran {

using CommandBody = std::function<Reply(CommandContext&)>;

class CommandTable {
 public:
  void add(std::string name, CommandBody body);
  const CommandBody* find(std::string_view name) const;
  std::vector<std::string> names() const;
  size_t size() const { return bodies_.size(); }

 private:
  std::unordered_map<std::string, CommandBody> bodies_;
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

// The process's table, built on first use and fixed afterwards.
const CommandTable& command_table();

// Text of the rejection of a call whose body failed unexpectedly.
inline constexpr const char* kInternalErrorText = "Internal error in command {}";

// Known name: starts the body as a task and returns true at once. Unknown name:
// discards the invocation without answering and returns false.
bool invoke_handler(Invocation invocation, const CommandTable& table = command_table());

}  // namespace tessaran
