/*
 * Holds the process-wide hooks for live recognizers and cloud connections, plus the connect
 * timeout, and ends a cloud stream. One mutex guards both hooks, while the timeout is a separate
 * atomic.
 */
#include "audio/cloud_seam.h"
#include "audio/recognizer_seam.h"

#include <mutex>

namespace tessaran::audio {

namespace {
std::mutex& seam_mutex() {
  static std::mutex m;
  return m;
}
LiveRecognizers& recognizers_slot() {
  static LiveRecognizers r;
  return r;
}
ConnectCloudStream& connect_slot() {
  static ConnectCloudStream c;
  return c;
}
}  // namespace

void set_live_recognizers(LiveRecognizers recognizers) {
  std::lock_guard lock(seam_mutex());
  recognizers_slot() = std::move(recognizers);
}

// Returned by value, so the caller uses its own copy after the lock is released; before any set it
// is a default-constructed one.
LiveRecognizers live_recognizers() {
  std::lock_guard lock(seam_mutex());
  return recognizers_slot();
}

void set_connect_cloud_stream(ConnectCloudStream connect) {
  std::lock_guard lock(seam_mutex());
  connect_slot() = std::move(connect);
}

ConnectCloudStream connect_cloud_stream_fn() {
  std::lock_guard lock(seam_mutex());
  return connect_slot();
}

namespace {
std::atomic<std::chrono::milliseconds::rep> g_cloud_connect_timeout{kCloudConnectTimeout.count()};
}  // namespace

void set_cloud_connect_timeout(std::chrono::milliseconds limit) { g_cloud_connect_timeout = limit.count(); }

std::chrono::milliseconds cloud_connect_timeout() { return std::chrono::milliseconds(g_cloud_connect_timeout.load()); }

void CloudStreamControl::stop() {
  // Emptying stop_tx makes a second call send no stop. The request goes out before the audio
  // sender is dropped.
  if (auto tx = std::move(stop_tx)) {
    stop_tx.reset();
    tx->try_send(CloudStop{});
  }
  audio_tx.reset();
}

}  // namespace tessaran::audio
