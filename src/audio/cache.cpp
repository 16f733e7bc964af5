/*
 * Finds, reads, lists and evicts the WAV files of the cache folder, and renders bytes as JSON
 * text. The file name is the only link between a session and its recording: the stem is the
 * session id, and the same stem leads to the record kept by cache_copy. Eviction relies on that
 * record to tell which recordings may go.
 */
#include "audio/cache.h"

#include "audio/cache_copy.h"

#include "platform/directory_listing.h"
#include "platform/read_file.h"
#include "support/digest.h"
#include "support/log.h"
#include "support/session_id.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace tessaran {

namespace fs = std::filesystem;

std::optional<fs::path> cache_file_path(const AudioCache& cache, const std::string& session_id) {
  if (!valid_session_id(session_id)) return std::nullopt;
  auto path = cache.dir / (session_id + ".wav");
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  return path;
}

Outcome<std::optional<std::vector<uint8_t>>> read_cached_audio(const AudioCache& cache, const std::string& session_id) {
  using Out = Outcome<std::optional<std::vector<uint8_t>>>;
  auto path = cache_file_path(cache, session_id);
  // No metadata (no such file): nothing, without reading.
  if (!path) return Out(std::nullopt);
  std::vector<uint8_t> bytes;
  // A file that is there but cannot be read is a failure, kept apart from the empty result for a
  // session without a recording.
  if (auto err = files::read_whole_file(*path, bytes)) return Out::failure("Failed to read cached audio: " + *err);
  return Out(std::move(bytes));
}

// The comparison is exact: "a.WAV" and "a.wav.tmp" do not count, nor does a file named just
// ".wav", which has no extension.
bool is_cache_entry(const fs::path& p) { return p.filename().extension() == ".wav"; }

std::vector<std::string> list_cached_session_ids(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : files::list_names(dir).value_or(std::vector<std::string>{})) {
    const fs::path p(name);
    if (!is_cache_entry(p)) continue;
    auto stem = p.stem().string();
    // A name that is not valid UTF-8 is left out of the list.
    if (utf8::valid(stem)) out.push_back(std::move(stem));
  }
  return out;
}

namespace {

// Whether the cached file is, byte for byte, what its record says reached the backend.
bool uploaded_as_cached(const fs::path& dir, const fs::path& file, uint64_t size) {
  const auto sent = cached_recording_uploaded(dir, file.stem().string());
  // The size is compared first, so a file of another length is refused without being read and
  // hashed.
  if (!sent || sent->size != size) return false;
  std::string bytes;
  if (files::read_whole_file(file, bytes)) return false;
  return sha256_hex(bytes) == sent->sha256;
}

}  // namespace

void evict_audio_cache(const fs::path& dir, uint64_t limit) {
  struct Entry {
    fs::path path;
    uint64_t size;
    fs::file_time_type mtime;
  };
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) {
    TLOG_WARN(kCacheTarget, "[AudioCache] Eviction error: {}", "Failed to read cache dir: " + ec.message());
    return;
  }
  std::vector<Entry> entries;
  uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;  // a listing error ends the listing; what was gathered counts
    const auto& p = it->path();
    if (!is_cache_entry(p)) continue;
    std::error_code mec;
    auto size = fs::file_size(p, mec);
    if (mec) continue;
    auto mtime = fs::last_write_time(p, mec);
    if (mec) continue;
    entries.push_back({p, size, mtime});
    total += size;
  }
  if (total <= limit) return;
  // Oldest first. With limit 100 and sizes 60, 50, 40 the total is 150; removing the 60 leaves 90
  // and ends the walk. If the 60 must be kept, removing the 50 leaves 100, which is within the
  // limit.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
  const auto now = fs::file_time_type::clock::now();
  const auto min_age = std::chrono::seconds(600);
  for (const auto& e : entries) {
    if (total <= limit) break;
    // A time ahead of the clock would give a negative age and look young, so the first test
    // excludes it from this protection.
    if (e.mtime <= now && now - e.mtime < min_age) continue;  // young: kept, the walk goes on
    if (!uploaded_as_cached(dir, e.path, e.size)) {
      TLOG_INFO(kCacheTarget, "[AudioCache] Kept {}: not yet uploaded", e.path.string());
      continue;
    }
    std::error_code rec;
    if (fs::remove(e.path, rec) && !rec) {
      // The record goes only after its file is gone; a recording that could not be removed keeps
      // its account and upload note.
      remove_cache_record(dir, e.path.stem().string());
      TLOG_INFO(kCacheTarget, "[AudioCache] Evicted {} ({} bytes)", e.path.string(), e.size);
      total -= e.size;
    } else {
      // remove reports false without an error when the file was already gone; the code is set so
      // that the warning has a text.
      if (!rec) rec = std::make_error_code(std::errc::no_such_file_or_directory);
      TLOG_WARN(kCacheTarget, "[AudioCache] Failed to evict {}: {}", e.path.string(), rec.message());
    }
  }
}

std::string bytes_to_json_array(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "[]";
  // "," and the decimal digits of every value, padded to four bytes.
  struct Entry {
    // The longest entry, ",255", fills all four bytes, so there is no terminator and size tells
    // how many count.
    char text[4];
    uint32_t size;
  };
  static const auto table = [] {
    std::array<Entry, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const auto s = "," + std::to_string(i);
      std::memcpy(t[i].text, s.data(), s.size());
      t[i].size = static_cast<uint32_t>(s.size());
    }
    return t;
  }();
  // The exact length first, so that no page beyond the text is touched.
  size_t length = 1;  // the closing "]"; the first "," becomes "["
  for (uint8_t b : bytes) length += table[b].size;
  // Each copy writes four bytes though p may advance by only two or three; the next copy
  // overwrites the surplus. For {82,73} the length is 1 + 3 + 3 = 7, the text becomes ",82,73",
  // and the two brackets make it "[82,73]".
  std::string out(length + 3, '\0');  // room for the last four-byte copy
  char* p = out.data();
  for (uint8_t b : bytes) {
    std::memcpy(p, table[b].text, 4);
    p += table[b].size;
  }
  *p = ']';
  out[0] = '[';
  out.resize(length);
  return out;
}

}  // namespace tessaran
