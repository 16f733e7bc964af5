// The audio cache: one WAV file per session in AppState.audio_cache.dir.
#pragma once

#include "state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaran {

// The cached recording's bytes; nothing when the session has none; or the error
// text "Failed to read cached audio: {}".
using CachedAudio = std::variant<std::monostate, std::vector<uint8_t>, std::string>;
CachedAudio read_cached_audio(const AudioCache& cache, const std::string& session_id);

}  // namespace tessaran
