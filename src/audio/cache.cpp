#include "audio/cache.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tessaran {

CachedAudio read_cached_audio(const AudioCache& cache, const std::string& session_id) {
  auto path = cache.dir / (session_id + ".wav");
  std::error_code ec;
  // No metadata (no such file): nothing, without reading.
  if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) return std::monostate{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("Failed to read cached audio: ") + std::strerror(errno);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::string("Failed to read cached audio: ") + std::strerror(errno);
  return bytes;
}

}  // namespace tessaran
