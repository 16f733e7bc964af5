#include "commands/registry.h"

namespace tessaran {

void register_api_proxy(CommandTable&) {}

}  // namespace tessaran
