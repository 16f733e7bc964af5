#include "commands/registry.h"

namespace tessaran {

void register_privacy_commands(CommandTable&) {}

}  // namespace tessaran
