#include "commands/registry.h"

namespace tessaran {

void register_session_event_commands(CommandTable&) {}

}  // namespace tessaran
