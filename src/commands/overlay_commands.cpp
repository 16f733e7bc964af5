#include "commands/registry.h"

namespace tessaran {

void register_overlay_commands(CommandTable&) {}

}  // namespace tessaran
