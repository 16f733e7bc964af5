// The command families outside the backend exchange, empty for these tests.
#include "commands/registry.h"

namespace tessaran {
void register_settings_commands(CommandTable&) {}
void register_privacy_commands(CommandTable&) {}
void register_overlay_commands(CommandTable&) {}
void register_audio_commands(CommandTable&) {}
void register_stt_commands(CommandTable&) {}
void register_model_commands(CommandTable&) {}
void register_translation_model_commands(CommandTable&) {}
void register_auth_commands(CommandTable&) {}
void register_sidecar_commands(CommandTable&) {}
void register_gemma_model_commands(CommandTable&) {}
void register_screen_commands(CommandTable&) {}
}  // namespace tessaran
