#include "commands/registry.h"

namespace tessaran {

void register_audio_commands(CommandTable&) {}

}  // namespace tessaran
