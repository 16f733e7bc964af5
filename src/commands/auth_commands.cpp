#include "commands/registry.h"

namespace tessaran {

void register_auth_commands(CommandTable&) {}

}  // namespace tessaran
