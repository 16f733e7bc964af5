#include "commands/registry.h"

namespace tessaran {

void register_cache_commands(CommandTable&) {}

}  // namespace tessaran
