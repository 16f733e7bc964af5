#include "commands/registry.h"

namespace tessaran {

void register_gemma_model_commands(CommandTable&) {}

}  // namespace tessaran
