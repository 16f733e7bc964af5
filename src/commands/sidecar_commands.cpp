#include "commands/sidecar_commands.h"

#include "commands/registry.h"
#include "support/log.h"

namespace tessaran {

SidecarSlot& sidecar_process() {
  static SidecarSlot* slot = new SidecarSlot();
  return *slot;
}

void shutdown_sidecar() {
  auto& slot = sidecar_process();
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return;
  slot.child->terminate();
  slot.child->wait();
  TLOG_INFO(kSidecarTarget, "llama-server stopped (shutdown hook)");
  slot.child.reset();
}

void register_sidecar_commands(CommandTable&) {}

}  // namespace tessaran
