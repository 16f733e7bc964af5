/*
 * Moves recordings and files to storage, and fetches exports from it. A background upload goes
 * from start_upload to a thread running run_upload, which repeats upload_attempt: prepare, PUT the
 * bytes, commit. Its outcome is sent as an event, not as the reply to the command that began it.
 * Two mutex-guarded records steer this: per-session generation numbers that make older jobs stop,
 * and the job table of running, finished and held sessions. The direct upload commands share
 * put_bytes with the background path but make a single try, and the export command downloads,
 * saves and perhaps opens a document.
 */
#include "commands/upload_commands.h"

#include "audio/cache.h"
#include "audio/cache_copy.h"
#include "audio/recording_owner.h"
#include "auth/session.h"
#include "commands/api_proxy.h"
#include "commands/registry.h"
#include "net/http.h"
#include "platform/app_folders.h"
#include "platform/safe_save.h"
#include "support/base64.h"
#include "support/digest.h"
#include "platform/read_file.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/url.h"
#include "support/utf8.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <thread>

namespace tessaran {
namespace {

namespace fs = std::filesystem;
constexpr const char* kUploadTarget = "tessaran_desktop_lib::commands::upload_commands";
// Counts failed attempts only; a change of account does not use one up.
constexpr uint32_t kAttempts = 3;

bool clean_header_text(std::string_view s) {
  // The explicit length 3 is needed because the set contains a NUL, at which a plain C string
  // would end.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// https, or http to a loopback host; the refusal text otherwise.
std::optional<std::string> check_transfer_url(const std::string& u) {
  auto parsed = url::parse(u);
  if (!parsed) return "invalid URL: " + parsed.error();
  const auto& p = parsed.value();
  if (url::transfer_allowed(p)) return std::nullopt;
  return "only https URLs are allowed (http only for a loopback host), not " + p.scheme;
}

// The URL for logs: nothing from the query on.
std::string loggable_url(const std::string& u) { return u.substr(0, u.find('?')); }

bool success(long status) { return status >= 200 && status <= 299; }

// With error and status both unset the PUT succeeded. error means no usable answer or a refused
// request, status means the server answered outside 2xx.
struct PutOutcome {
  std::optional<std::string> error;  // "Upload failed: ..." style, without the prefix
  std::optional<long> status;        // a non-2xx answer
  std::string body;                  // its text
};

// PUT of `body` with `headers`; no Authorization.
PutOutcome put_bytes(const std::string& upload_url, std::vector<http::Header> headers, std::string body,
                     std::function<bool()> cancelled = {}) {
  // URL and headers are checked before a request is built, so a refusal here means nothing was
  // sent.
  if (auto e = check_transfer_url(upload_url)) return {*e, std::nullopt, {}};
  // A line break inside a value would end that header and begin another one in the request.
  for (const auto& h : headers)
    if (h.name.empty() || !clean_header_text(h.name) || !clean_header_text(h.value))
      return {std::string("header with an empty name or a line break"), std::nullopt, {}};
  http::Request req;
  req.method = "PUT";
  req.url = upload_url;
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.cancelled = std::move(cancelled);
  auto res = http::send(req);
  // Status 0 stands for no answer at all. Otherwise the server did answer: a 200 whose body failed
  // to arrive still counts as success, and a 503 is reported with an empty text.
  if (auto* e = res.error_if()) {
    // The answer's body is read only for a failure status, and counts as
    // empty when it cannot be read.
    if (e->status == 0) return {e->message, std::nullopt, {}};
    if (!success(e->status)) return {std::nullopt, e->status, {}};
    return {};
  }
  auto& r = res.value();
  if (!success(r.status)) return {std::nullopt, r.status, utf8::lossy(r.body)};
  return {};
}

// Counts cancellations per session. A job carries the number it was made under and is stale as
// soon as the two differ.
struct UploadGenerations {
  std::mutex mutex;
  std::map<std::string, uint64_t> by_session;
};
UploadGenerations& upload_generations() {
  // Never deleted, so that detached upload threads can still use it while static objects are
  // destroyed at exit.
  static auto* g = new UploadGenerations;
  return *g;
}

bool upload_cancelled(const UploadJob& job) {
  // upload_generation takes the generations mutex, so this must not be called with that mutex
  // held.
  return upload_generation(job.session_id) != job.generation || job.state->recordings->discarded(job.session_id);
}

// Travels as an ordinary error text. run_upload checks for cancellation before it looks at the
// text, so a cancelled job ends without a failure event.
constexpr const char* kUploadCancelled = "cancelled";

// The bytes a job's earlier attempt sent and could not commit (the account signed
// out in between, the commit went unanswered): committed without sending them again
// while the file is unchanged.
struct SentBytes {
  // Digest and size are compared with the file as read by the next attempt; both must match for
  // the transfer to be skipped.
  std::string digest;
  uint64_t size = 0;
  std::optional<std::string> storage_path;
};

// Prepares the upload and sends the file's bytes: its error text, or nothing with
// `sent` set.
std::optional<std::string> send_bytes(const UploadJob& job, const std::string& token, const std::string& session_path,
                                      std::string bytes, const std::string& digest, std::optional<SentBytes>& sent) {
  const auto& T = kCacheTarget;
  // Taken now, because bytes is moved into the PUT further down while the size is still needed
  // afterwards.
  const uint64_t size = bytes.size();

  http::Request prepare;
  prepare.method = "POST";
  prepare.url = session_path + "/audio:prepareUpload";
  prepare.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  // Format and sample rate are fixed values, not read from the file, and the commit repeats them.
  // The cached file has to match them.
  prepare.body = nlohmann::json{{"codec", "pcm_s16le"}, {"contentType", "audio/wav"}, {"fileSize", size}, {"sampleRate", 16000}}.dump();
  auto pr = http::send(prepare);
  if (auto* e = pr.error_if()) {
    // Answered, but the body could not be read (empty for a failure status).
    if (e->status != 0 && !success(e->status)) return "Prepare failed (" + http::status_text(e->status) + "): ";
    if (e->status != 0) return "Failed to parse prepare response: " + e->message;
    return "Prepare request failed: " + e->message;
  }
  auto& presp = pr.value();
  if (!success(presp.status))
    return "Prepare failed (" + http::status_text(presp.status) + "): " + utf8::lossy(presp.body);

  // With exceptions switched off, malformed text yields a discarded value, which the check below
  // turns into an error text.
  auto j = nlohmann::json::parse(presp.body, nullptr, false);
  std::string upload_url;
  std::optional<std::string> storage_path;
  std::vector<http::Header> extra;
  {
    auto bad = [](const std::string& why) { return "Failed to parse prepare response: " + why; };
    if (j.is_discarded() || !j.is_object()) return bad("not a JSON object");
    auto u = j.find("uploadUrl");
    if (u == j.end() || !u->is_string()) return bad("missing field `uploadUrl`");
    upload_url = u->get<std::string>();
    // An absent storagePath and a null one are treated alike and later sent as null in the commit;
    // any other non-text value is an error.
    if (auto s = j.find("storagePath"); s != j.end() && !s->is_null()) {
      if (!s->is_string()) return bad("`storagePath` is not a text");
      storage_path = s->get<std::string>();
    }
    // Headers may be absent, but unlike storagePath a null is refused, since it is not an object.
    if (auto h = j.find("headers"); h != j.end()) {
      if (!h->is_object()) return bad("`headers` is not an object");
      for (auto& [name, value] : h->items()) {
        if (!value.is_string()) return bad("header `" + name + "` is not a text");
        extra.push_back({name, value.get<std::string>()});
      }
    }
  }
  {
    const std::string shown = loggable_url(upload_url);
    TLOG_INFO(T, "[AudioUpload] Prepared: uploadUrl={}, storagePath={}", utf8::cut(shown, 80),
              storage_path ? *storage_path : "(none)");
  }

  std::vector<http::Header> headers{{"Content-Length", std::to_string(size)}};
  bool has_type = false;
  for (auto& h : extra) {
    // Names are compared without regard to case. The default type is added only if the prepare
    // answer named none, so the header is not sent twice by this code.
    has_type |= url::iequals_ascii(h.name, "content-type");
    headers.push_back(h);
  }
  if (!has_type) headers.push_back({"Content-Type", "audio/wav"});
  // Last look before the transfer; from here on the callback handed to put_bytes does the
  // watching.
  if (upload_cancelled(job)) return kUploadCancelled;
  // A discard while the bytes go out breaks the transfer off.
  auto put = put_bytes(upload_url, std::move(headers), std::move(bytes), [&job] { return upload_cancelled(job); });
  if (put.error) return "Upload failed: " + *put.error;
  if (put.status) return "Upload failed (" + http::status_text(*put.status) + "): " + put.body;
  TLOG_INFO(T, "[AudioUpload] Binary uploaded ({} bytes)", size);
  // Set only after a 2xx answer. upload_attempt relies on it being filled whenever this function
  // returns nothing.
  sent = SentBytes{digest, size, storage_path};
  return std::nullopt;
}

// One attempt of the background upload; its error text, or nothing on success.
std::optional<std::string> upload_attempt(const UploadJob& job, std::optional<SentBytes>& sent) {
  const auto& T = kCacheTarget;
  // The token is asked for on behalf of the job's account. Its error must be passed on unchanged,
  // because run_upload compares the text with auth::kOtherAccount.
  auto token = valid_id_token(*job.state, "Token refresh failed: ", job.account);
  if (!token) return token.error();

  std::string bytes;
  // Read anew on each attempt, even when the bytes were sent before: the digest is what shows
  // whether the file is still the same.
  if (auto e = files::read_whole_file(job.file_path, bytes)) return "Failed to read file: " + *e;
  const uint64_t size = bytes.size();
  const std::string digest = sha256_hex(bytes);
  const std::string session_path = job.base_url + "/sessions/" + url::encode_path_segment(job.session_id);
  // A changed file makes the earlier transfer worthless, so the upload starts again from the
  // prepare step.
  if (sent && (sent->digest != digest || sent->size != size)) sent.reset();
  if (!sent) {
    if (auto e = send_bytes(job, token.value(), session_path, std::move(bytes), digest, sent)) return e;
  } else {
    TLOG_INFO(T, "[AudioUpload] Session {}: its bytes were sent already, committing them", job.session_id);
  }

  // The transfer can take long; a recording discarded meanwhile must not be committed.
  if (upload_cancelled(job)) return kUploadCancelled;
  // Asked for again because the first token may have run out, or the account may have changed,
  // while the bytes were going out.
  auto token2 = valid_id_token(*job.state, "Token refresh failed: ", job.account);
  if (!token2) return token2.error();
  http::Request commit;
  commit.method = "POST";
  commit.url = session_path + "/audio:commit";
  commit.headers = {{"Authorization", "Bearer " + token2.value()}, {"Content-Type", "application/json"}};
  // Digest and size come from this attempt's read and equal those in sent, so the server can check
  // the stored bytes against them. sent is filled on both ways to this point.
  nlohmann::json body = {
      {"contentType", "audio/wav"},
      {"expectedPayloadSha256", digest},
      {"expectedSizeBytes", size},
      {"metadata",
       {{"channels", 1}, {"codec", "pcm_s16le"}, {"container", "wav"}, {"payloadSha256", digest},
        {"sampleRate", 16000}, {"sizeBytes", size}, {"variant", "linear16"}}},
      {"sizeBytes", size},
      {"storagePath", sent->storage_path ? nlohmann::json(*sent->storage_path) : nlohmann::json(nullptr)}};
  commit.body = body.dump();
  auto cr = http::send(commit);
  if (auto* e = cr.error_if()) {
    // Answered: a success needs no body, a failure's unreadable body is empty. A
    // refused commit sends the bytes again; an unanswered one commits them again.
    if (e->status != 0 && !success(e->status)) {
      // After a refusal such as 409 the next attempt prepares and sends again. With status 0 sent
      // is kept, so the next attempt goes straight to the commit.
      sent.reset();
      return "Commit failed (" + http::status_text(e->status) + "): ";
    }
    if (e->status == 0) return "Commit request failed: " + e->message;
  } else if (auto& cresp = cr.value(); !success(cresp.status)) {
    sent.reset();
    return "Commit failed (" + http::status_text(cresp.status) + "): " + utf8::lossy(cresp.body);
  }
  TLOG_INFO(T, "[AudioUpload] Committed successfully");
  return std::nullopt;
}

Reply start_background_upload(CommandContext& c) {
  auto session_id = c.args.get<std::string>("sessionId");
  // Returns once the job is accepted, not when it is done. Success also covers cases where no new
  // job is needed, such as one already running.
  if (auto e = start_upload(c.state, c.app, session_id, sleep_between_attempts)) return Reply::err(*e);
  return Reply::ok(nullptr);
}

// {size, sha256} in this order.
Reply upload_result(uint64_t size, const std::string& digest) {
  return Reply::ok_raw(nlohmann::ordered_json{{"size", size}, {"sha256", digest}}.dump());
}

Reply finish_put(const PutOutcome& put) {
  if (put.error) return Reply::err("Upload failed: " + *put.error);
  if (put.status) return Reply::err("Upload failed with status " + http::status_text(*put.status) + ": " + put.body);
  return Reply::ok(nullptr);
}

std::vector<http::Header> extra_headers(const std::map<std::string, std::string>& m) {
  std::vector<http::Header> out;
  for (const auto& [k, v] : m) out.push_back({k, v});
  return out;
}

Reply upload_bytes_to_url(CommandContext& c) {
  auto upload_url = c.args.get<std::string>("uploadUrl");
  auto content_type = c.args.get<std::string>("contentType");
  // The base64 text is read in place (as JSON writes it, it has no escapes).
  std::string unescaped;
  const std::string_view data = c.args.text("dataBase64", unescaped);
  auto extras = c.args.get<std::map<std::string, std::string>>("extraHeaders");
  std::string bytes;  // the PUT's body
  // Decoding fails before any request is made, so bad input sends nothing.
  if (auto e = base64::decode_strict(data, bytes)) return Reply::err("base64 デコード失敗: " + *e);
  // Digest and size have to be taken before bytes is moved into put_bytes.
  const auto digest = sha256_hex(bytes);
  TLOG_INFO(kUploadTarget, "Uploading {} bytes (sha256={}) to signed URL", bytes.size(), digest);
  std::vector<http::Header> headers{{"Content-Length", std::to_string(bytes.size())}};
  bool has_type = false;
  // The temporary vector lives until the loop ends, so its elements can be moved from.
  for (auto& h : extra_headers(extras)) {
    has_type |= url::iequals_ascii(h.name, "content-type");
    headers.push_back(std::move(h));
  }
  // The contentType argument is a fallback: a type among the extra headers wins.
  if (!has_type) headers.push_back({"Content-Type", content_type});
  const uint64_t size = bytes.size();
  auto put = put_bytes(upload_url, std::move(headers), std::move(bytes));
  if (put.error || put.status) return finish_put(put);
  return upload_result(size, digest);
}

Reply upload_file_to_url(CommandContext& c) {
  auto file_path = c.args.get<std::string>("filePath");
  auto upload_url = c.args.get<std::string>("uploadUrl");
  auto content_type = c.args.get<std::string>("contentType");
  auto extras = c.args.get<std::map<std::string, std::string>>("extraHeaders");
  std::string bytes;
  // The file is read into memory once, so the digest in the reply describes exactly the bytes
  // handed to the PUT, even if the file changes afterwards.
  if (auto e = files::read_whole_file(file_path, bytes)) return Reply::err("Failed to read file " + file_path + ": " + *e);
  const auto digest = sha256_hex(bytes);
  const uint64_t size = bytes.size();
  TLOG_INFO(kUploadTarget, "Uploading {} ({} bytes, sha256={}) to signed URL", file_path, size, digest);
  std::vector<http::Header> headers{{"Content-Type", content_type}, {"Content-Length", std::to_string(size)}};
  for (auto& h : extra_headers(extras)) headers.push_back(std::move(h));
  auto put = put_bytes(upload_url, std::move(headers), std::move(bytes));
  if (put.error || put.status) return finish_put(put);
  TLOG_INFO(kUploadTarget, "Upload complete for {}", file_path);
  return upload_result(size, digest);
}

Reply get_file_stat(CommandContext& c) {
  auto path = c.args.get<std::string>("path");
  struct stat st {};
  // stat follows symbolic links, so the size reported is that of the target.
  if (::stat(path.c_str(), &st) != 0) return Reply::err("Failed to stat file " + path + ": " + std::strerror(errno));
  return Reply::ok({{"size", static_cast<uint64_t>(st.st_size)}});
}

std::mutex& opener_mutex() {
  static std::mutex m;
  return m;
}
// Hands out a reference to the one shared opener; hold opener_mutex while reading or replacing it.
DocumentOpener& opener_slot() {
  static DocumentOpener o = [](const fs::path& file) {
    // The default application through GIO, never a shell; not awaited.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // The conversion gives null when it fails, for example for a relative path; then nothing is
    // opened. A non-null result belongs to this function and is freed below.
    if (!uri) return;
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
  };
  return o;
}

Reply download_and_open_export(CommandContext& c) {
  auto u = c.args.get<std::string>("url");
  auto filename = c.args.get<std::string>("filename");
  auto exports = app_folders::exports_folder();
  if (!exports) return Reply::err("保存先を解決できません: no Downloads or application data folder");
  const fs::path folder = *exports;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Reply::err("保存ディレクトリの作成に失敗: " + ec.message());
  // export_file_name reduces the given name to its last part, so the file lands directly in the
  // exports folder.
  const fs::path target = folder / export_file_name(filename);

  if (auto e = check_transfer_url(u)) return Reply::err("ダウンロードに失敗: " + *e);
  http::Request req;
  req.url = u;
  // Storage links answer with redirects; never from https to http.
  req.redirects = http::Redirects::Follow;
  req.max_redirects = 10;
  // Stays unset until response headers arrive, which lets the code below tell a failed connection
  // from a failed read.
  std::optional<long> status;
  std::string bytes;
  auto res = http::stream(
      req,
      [&](const http::Response& r) {
        status = r.status;
        return r.status >= 200 && r.status <= 299;  // a failure's body is not read
      },
      [&](std::string_view piece) {
        bytes.append(piece);
        return true;
      });
  // Checked before the transport error: refusing the body in the callback above may itself end the
  // stream with an error, and the status is the more useful message.
  if (status && (*status < 200 || *status > 299)) return Reply::err("ダウンロードに失敗 (status " + http::status_text(*status) + ")");
  if (auto* e = res.error_if()) {
    if (!status) return Reply::err("ダウンロードに失敗: " + e->message);
    return Reply::err("レスポンス読み取りに失敗: " + e->message);
  }
  // The download is complete in memory by now, so one that breaks off leaves an existing file of
  // that name untouched.
  if (auto e = files::save_whole(target, bytes)) return Reply::err("ファイル書き込みに失敗: " + *e);
  // Other types are saved and reported but not opened; a .zip, for example, is left alone.
  if (is_openable_document(target)) {
    DocumentOpener open;
    {
      std::lock_guard lock(opener_mutex());
      // Copied under the lock and called after its release, so a slow opener does not block
      // set_document_opener, and an opener may itself call it without a deadlock.
      open = opener_slot();
    }
    if (open) open(target);
  }
  TLOG_INFO(kUploadTarget, "Downloaded export to {} ({} bytes)", target.string(), bytes.size());
  return Reply::ok_raw(nlohmann::ordered_json{{"path", target.string()}, {"size", bytes.size()}}.dump());
}

}  // namespace

// The real delay between attempts. It is passed in as a function, so a caller of the upload
// functions can supply another wait.
void sleep_between_attempts(std::chrono::seconds s) { std::this_thread::sleep_for(s); }

uint64_t upload_generation(const std::string& session_id) {
  auto& g = upload_generations();
  std::lock_guard lock(g.mutex);
  // Uses find rather than [], so asking about a session adds no entry; one never cancelled reads
  // as 0.
  auto it = g.by_session.find(session_id);
  return it == g.by_session.end() ? 0 : it->second;
}

void cancel_uploads(const std::string& session_id) {
  auto& g = upload_generations();
  std::lock_guard lock(g.mutex);
  // A new entry starts at 0, so the first cancel makes it 1 and a job made under 0 stops at its
  // next check. The thread is not interrupted directly.
  ++g.by_session[session_id];
}

namespace {

// Until the recording's account is signed in; false once the job is cancelled.
bool await_account(const UploadJob& job) {
  // A job without an account has nobody to wait for.
  if (!job.account) return true;
  if (upload_cancelled(job)) return false;
  if (signed_in_account(*job.state) != job.account)
    TLOG_INFO(kCacheTarget, "[AudioUpload] Session {} waits for the sign-in of the account that recorded it",
              job.session_id);
  // Blocks until the account is signed in or the job is cancelled; the result is empty in the
  // latter case.
  return await_signed_in(*job.state, job.account, [&job] { return upload_cancelled(job); }).has_value();
}

// The job; true once the recording is at the backend.
bool run_upload(const UploadJob& job, AppHandle& app, const UploadWait& wait) {
  const auto& T = kCacheTarget;
  std::string last_error;
  const auto cancelled = [&] {
    if (!upload_cancelled(job)) return false;
    TLOG_INFO(T, "[AudioUpload] Cancelled for session {}: its recording was discarded", job.session_id);
    return true;
  };
  // Kept outside the loop, so that an attempt can build on bytes an earlier one already sent.
  std::optional<SentBytes> sent;
  for (uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
    if (!await_account(job) || cancelled()) return false;
    TLOG_INFO(T, "[AudioUpload] Attempt {}/{} for session {}", attempt, kAttempts, job.session_id);
    auto error = upload_attempt(job, sent);
    if (!error) {
      TLOG_INFO(T, "[AudioUpload] Success for session {}", job.session_id);
      // sent is filled here, because upload_attempt clears it only on paths that return an error.
      // The record thus names the very bytes that were committed.
      note_cached_recording_uploaded(*job.state->audio_cache, job.session_id, {sent->digest, sent->size});
      app.emit_json("audio-upload-complete", nlohmann::ordered_json{{"sessionId", job.session_id}}.dump());
      return true;
    }
    // Must come before the error is judged, or a cancelled job would be logged and retried as a
    // failure.
    if (cancelled()) return false;
    if (*error == auth::kOtherAccount) {  // signed out or in as another meanwhile: not an attempt
      // Cancels out the loop's increment: attempt 1 drops to 0 and becomes 1 again. The waiting is
      // done by await_account at the top of the loop.
      --attempt;
      continue;
    }
    last_error = *error;
    TLOG_ERROR(T, "[AudioUpload] Attempt {} failed for session {}: {}", attempt, job.session_id, last_error);
    if (attempt < kAttempts) {
      // Gives 1 << 1 = 2 seconds after the first failure and 1 << 3 = 8 after the second; the
      // third is not followed by a wait.
      auto seconds = std::chrono::seconds(1 << (2 * attempt - 1));
      TLOG_INFO(T, "[AudioUpload] Retrying in {}s...", seconds.count());
      wait(seconds);
    }
  }
  TLOG_ERROR(T, "[AudioUpload] All retries exhausted for session {}", job.session_id);
  app.emit_json("audio-upload-failed",
                nlohmann::ordered_json{{"sessionId", job.session_id}, {"error", last_error}}.dump());
  return false;
}

// A cached file as it was sent: a changed file (cached again) is sent again.
struct FileStamp {
  uintmax_t size = 0;
  fs::file_time_type mtime;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stamp_of(const fs::path& p) {
  std::error_code ec;
  // On failure file_size sets ec and its return value is meaningless, hence the check before the
  // stamp is used.
  FileStamp s{fs::file_size(p, ec), {}};
  if (ec) return std::nullopt;
  s.mtime = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return s;
}

struct UploadJobs {
  std::mutex mutex;
  // Sessions with an upload thread; an id is entered before the thread starts and removed when its
  // job has ended.
  std::set<std::string> running;
  // Stamp of the file behind each session's last successful upload by this process.
  std::map<std::string, FileStamp> sent;
  // Held for the recovery: true once a start was asked for meanwhile.
  std::map<std::string, bool> held;
};
UploadJobs& upload_jobs() {
  // Never deleted, for the same reason as the generations: a detached thread may still record its
  // end at exit.
  static auto* jobs = new UploadJobs;
  return *jobs;
}

}  // namespace

// Runs the job on the calling thread, retries included, and enters nothing in the job table.
void upload_cached_session(const UploadJob& job, AppHandle& app, const UploadWait& wait) { run_upload(job, app, wait); }

std::optional<std::string> start_upload(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                                        const std::string& session_id, const UploadWait& wait, UploadBy by) {
  auto& jobs = upload_jobs();
  {
    std::lock_guard lock(jobs.mutex);
    if (by == UploadBy::Recovery) {
      // The recovery's own start lifts the hold; a start by others only leaves a mark on it, and
      // the caller is told that all is well.
      jobs.held.erase(session_id);
    } else if (auto held = jobs.held.find(session_id); held != jobs.held.end()) {
      held->second = true;
      TLOG_INFO(kCacheTarget, "[AudioUpload] Session {} is finished by the recovery: its outcome comes from that upload",
                session_id);
      return std::nullopt;
    }
  }
  auto path = cache_file_path(*state->audio_cache, session_id);
  if (!path || state->recordings->discarded(session_id)) return std::string("No cached audio for this session");
  // Taken before the job reads the file. If the file is replaced later, the stamps differ and the
  // next start sends it again.
  const auto stamp = stamp_of(*path);
  {
    // Looking for a running job and entering the new one happen under one lock, so two starts at
    // the same time cannot both create a thread.
    std::lock_guard lock(jobs.mutex);
    if (jobs.running.count(session_id)) {
      TLOG_INFO(kCacheTarget, "[AudioUpload] Session {} is being uploaded already: its outcome comes from that job",
                session_id);
      return std::nullopt;
    }
    // Without a stamp there is nothing to compare, so the file is sent again. On a match the event
    // is repeated, since this caller is waiting for an outcome too.
    if (auto it = jobs.sent.find(session_id); it != jobs.sent.end() && stamp && it->second == *stamp) {
      TLOG_INFO(kCacheTarget, "[AudioUpload] Session {} was uploaded already", session_id);
      app->emit_json("audio-upload-complete", nlohmann::ordered_json{{"sessionId", session_id}}.dump());
      return std::nullopt;
    }
    jobs.running.insert(session_id);
  }
  // A recording of this run, or a cached one with its record, is its account's;
  // another goes with whoever is signed in when the job starts.
  std::optional<std::string> account = state->recordings->account_of(session_id);
  if (!account) account = signed_in_account(*state);
  // The base URL is fixed at this point; an override set later does not affect a job already
  // started.
  UploadJob job{session_id, path->string(), api_base_url(*state), state};
  job.account = std::move(account);
  // The thread is detached and outlives this call, so it works on its own copies, including a
  // shared pointer that keeps the app handle alive.
  rt::spawn_thread("audio-upload", [job, app, wait, stamp] {
    const bool sent = run_upload(job, *app, wait);
    auto& jobs = upload_jobs();
    std::lock_guard lock(jobs.mutex);
    jobs.running.erase(job.session_id);
    // Only a success with a known stamp is remembered, so after a failure a new start tries again.
    // Both changes share one lock, so others do not see a state between them.
    if (sent && stamp) jobs.sent[job.session_id] = *stamp;
  }).detach();
  return std::nullopt;
}

void hold_for_recovery(const std::string& session_id) {
  auto& jobs = upload_jobs();
  std::lock_guard lock(jobs.mutex);
  // emplace leaves an existing entry as it is, so holding a session twice does not lose the mark
  // that a start was asked for.
  jobs.held.emplace(session_id, false);
}

bool held_for_recovery(const std::string& session_id) {
  auto& jobs = upload_jobs();
  std::lock_guard lock(jobs.mutex);
  return jobs.held.count(session_id) > 0;
}

void release_recovery_hold(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                           const std::string& session_id) {
  bool asked = false;
  {
    auto& jobs = upload_jobs();
    std::lock_guard lock(jobs.mutex);
    auto it = jobs.held.find(session_id);
    // No hold is left if the recovery has started the upload itself, and then there is nothing to
    // make up for.
    if (it == jobs.held.end()) return;
    asked = it->second;
    // The hold must be gone and the mutex released before start_upload runs: it takes the same
    // mutex, and would merely mark a hold that is still there.
    jobs.held.erase(it);
  }
  if (!asked) return;
  // Its caller was answered already: what cannot start is told as the outcome.
  if (auto e = start_upload(state, app, session_id, sleep_between_attempts)) {
    TLOG_WARN(kCacheTarget, "[AudioUpload] Session {}: {}", session_id, *e);
    app->emit_json("audio-upload-failed", nlohmann::ordered_json{{"sessionId", session_id}, {"error", *e}}.dump());
  }
}

std::string export_file_name(std::string_view filename) {
  const std::string fallback = "export.bin";
  // A single control character rejects the whole name instead of being cut out of it.
  for (unsigned char ch : filename)
    if (ch < 0x20 || ch == 0x7F) return fallback;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is stored too. Both slash kinds separate:
  // "a/b\c.pdf" gives "a", "b" and "c.pdf".
  for (size_t i = 0; i <= filename.size(); ++i) {
    if (i == filename.size() || filename[i] == '/' || filename[i] == '\\') {
      parts.push_back(filename.substr(start, i - start));
      start = i + 1;
    }
  }
  // A drive prefix such as "C:" is not part of a name.
  if (!parts.empty() && parts[0].size() >= 2 && parts[0][1] == ':' && std::isalpha(static_cast<unsigned char>(parts[0][0])))
    parts[0].remove_prefix(2);
  while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  // Trailing empty and "." parts are gone by now: "reports/." yields "reports", while "x/.." and
  // an empty name fall back to "export.bin".
  if (parts.empty() || parts.back() == "..") return fallback;
  return std::string(parts.back());
}

bool is_openable_document(const fs::path& file) {
  static const char* kTypes[] = {".pdf", ".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx",
                                 ".odt", ".odp", ".ods", ".rtf", ".txt", ".csv"};
  auto ext = file.extension().string();
  // The list is in lower case, so ".PDF" matches ".pdf". The cast to unsigned char is needed
  // because tolower is undefined for negative values.
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return ext == t; });
}

void set_document_opener(DocumentOpener opener) {
  std::lock_guard lock(opener_mutex());
  // Applies to later downloads; an empty function switches opening off, as the download command
  // tests it before the call.
  opener_slot() = std::move(opener);
}

void register_upload_commands(CommandTable& t) {
  // All are added as plain bodies, which invoke_handler runs on the blocking pool, so they may
  // wait for disk and network.
  t.add("start_background_upload", start_background_upload);
  t.add("upload_bytes_to_url", upload_bytes_to_url);
  t.add("upload_file_to_url", upload_file_to_url);
  t.add("get_file_stat", get_file_stat);
  t.add("download_and_open_export", download_and_open_export);
}

}  // namespace tessaran
