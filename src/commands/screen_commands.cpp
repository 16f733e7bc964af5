#include "commands/registry.h"

namespace tessaran {

void register_screen_commands(CommandTable&) {}

}  // namespace tessaran
