#include "audio/cache.h"
#include "audio/cache_copy.h"
#include "audio/recording_owner.h"
#include "commands/registry.h"
#include "commands/upload_commands.h"
#include "state.h"
#include "support/log.h"
#include "support/session_id.h"
#include "support/runtime.h"

namespace tessaran {
namespace {

constexpr const char* kCacheCommandsTarget = "tessaran_desktop_lib::commands::cache_commands";

Reply cache_audio(CommandContext& c) {
  auto session_id = c.args.get<std::string>("sessionId");
  auto source = c.args.get<std::string>("sourcePath");
  const AudioCache& cache = *c.state->audio_cache;
  if (!valid_session_id(session_id)) return Reply::err("Invalid session id for the audio cache");
  // A recording of this run is its recording account's; another file is the
  // account's signed in now.
  auto copied = c.state->recordings->cache(session_id, source, signed_in_account(*c.state));
  if (!copied) return Reply::err(copied.error());
  auto dest = copied.value().string();
  TLOG_INFO(kCacheTarget, "[AudioCache] Cached {} -> {}", source, dest);
  rt::spawn_blocking([dir = cache.dir, limit = cache.max_bytes] { evict_audio_cache(dir, limit); });
  return Reply::ok(dest);
}

Reply get_cached_audio_bytes(CommandContext& c) {
  auto session_id = c.args.get<std::string>("sessionId");
  auto audio = read_cached_audio(*c.state->audio_cache, session_id);
  if (!audio) return Reply::err(audio.error());
  if (!audio.value()) return Reply::ok(nullptr);
  // A recording of an hour is about 115 MB: serialised straight to text.
  return Reply::ok_raw(bytes_to_json_array(*audio.value()));
}

// The cached recordings the signed-in account's sync may ask its backend about:
// its own and those of no known account. Another account's waits for that one's
// sign-in, and one the recovery finishes is left to it.
Reply list_cached_sessions(CommandContext& c) {
  const AudioCache& cache = *c.state->audio_cache;
  const auto now = signed_in_account(*c.state);
  std::vector<std::string> out;
  for (auto& id : list_cached_session_ids(cache.dir)) {
    const auto owner = c.state->recordings->account_of(id);
    if ((owner && owner != now) || held_for_recovery(id)) continue;
    out.push_back(std::move(id));
  }
  return Reply::ok(out);
}

// Another account's recording stays whatever the signed-in account's backend says
// of its session: it waits for its own account's upload.
Reply evict_cached_audio(CommandContext& c) {
  auto session_id = c.args.get<std::string>("sessionId");
  const AudioCache& cache = *c.state->audio_cache;
  auto path = cache_file_path(cache, session_id);
  if (!path) return Reply::ok(false);
  const auto owner = cached_recording_account(cache, session_id);
  if (owner && owner != signed_in_account(*c.state)) {
    TLOG_INFO(kCacheCommandsTarget, "[AudioCache] Kept the cached recording of session {}: another account recorded it",
              session_id);
    return Reply::ok(false);
  }
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) {
    TLOG_WARN(kCacheCommandsTarget, "[AudioCache] Failed to evict {}: {}", path->string(), ec.message());
    return Reply::err("Failed to evict: " + ec.message());
  }
  remove_cache_record(cache.dir, session_id);
  TLOG_INFO(kCacheCommandsTarget, "[AudioCache] Evicted stale cache for session {}", session_id);
  return Reply::ok(true);
}

}  // namespace

void register_cache_commands(CommandTable& t) {
  t.add("cache_audio", cache_audio);
  t.add("get_cached_audio_bytes", get_cached_audio_bytes);
  t.add("list_cached_sessions", list_cached_sessions);
  t.add("evict_cached_audio", evict_cached_audio);
}

}  // namespace tessaran
