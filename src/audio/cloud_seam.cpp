/*
 * Shuts down a recording's cloud stream; repeated calls send nothing more.
 */
#include "audio/cloud_seam.h"

namespace tessaran::audio {

void CloudStreamControl::stop() {
  if (auto tx = std::move(stop_tx)) {
    // A moved-from optional still counts as engaged, so it is cleared explicitly.
    stop_tx.reset();
    tx->try_send(CloudStop{});
  }
  audio_tx.reset();
}

}  // namespace tessaran::audio
