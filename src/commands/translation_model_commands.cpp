#include "commands/registry.h"

namespace tessaran {

void register_translation_model_commands(CommandTable&) {}

}  // namespace tessaran
