#include "commands/registry.h"

namespace tessaran {

void register_upload_commands(CommandTable&) {}

}  // namespace tessaran
