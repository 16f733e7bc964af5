#include "commands/registry.h"

namespace tessaran {

void register_model_commands(CommandTable&) {}

}  // namespace tessaran
