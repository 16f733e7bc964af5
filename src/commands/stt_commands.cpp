#include "commands/registry.h"

namespace tessaran {

void register_stt_commands(CommandTable&) {}

}  // namespace tessaran
