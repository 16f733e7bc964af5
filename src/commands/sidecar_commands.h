// The local language-model server's child process slot.
#pragma once

#include "platform/process.h"

#include <mutex>
#include <optional>

namespace tessaran {

inline constexpr const char* kSidecarTarget = "tessaran_desktop_lib::commands::sidecar_commands";

struct SidecarSlot {
  std::mutex mutex;
  std::optional<process::Child> child;
};

// The process-wide slot, created on first use.
SidecarSlot& sidecar_process();

// Ends the held child, if any: terminate, wait, log, empty the slot. Blocks on
// the slot's lock, so it must not run on a runtime worker.
void shutdown_sidecar();

}  // namespace tessaran
