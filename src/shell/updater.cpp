/*
 * Serves the updater operations: a check fetches the manifest and offers a release under a numeric
 * handle, and later calls download, verify and install it. The window sends back only that handle,
 * so the address and signature used are those the check stored. updater.downloadAndInstall does in
 * one call what updater.download and updater.install do in two, with g_downloaded carrying the
 * verified package between them. The work runs on the blocking pool; g_installing admits one
 * download or install step at a time, while checks may overlap them.
 */
#include "shell/updater.h"

#include "net/http.h"
#include "platform/process.h"
#include "platform/write_file.h"
#include "shell/config.h"
#include "shell/operations.h"
#include "shell/updater_install.h"
#include "shell/updater_minisign.h"
#include "platform/read_file.h"
#include "support/json_text.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/runtime.h"
#include "support/url.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>

namespace tessaran::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kMaxManifestBytes = 1 << 20;
constexpr auto kProgressEvery = 100ms;
// Offers remembered at once; the oldest is dropped beyond this, and its handle then finds nothing.
constexpr size_t kKeptOffers = 8;

// Gives the reason for a refusal, or nullopt when the address may be used; `what` names the
// address in that text.
std::optional<std::string> address_refused(const std::string& address, const char* what) {
  auto parsed = url::parse(address);
  if (!parsed) return fmt::format("The {} {} is not a valid address: {}", what, address, parsed.error());
  const auto& u = parsed.value();
  if (url::transfer_allowed(u)) return std::nullopt;
  return fmt::format("The {} must use https (http only for this computer): {}", what, address);
}

std::string user_agent() { return "TessaranDesktop/" + shell::app_config().version; }

// The whole value must be one decimal number that fits 64 bits: "5000" gives 5000, while "5000 "
// or "5000, 5000" gives nullopt. The download then treats the length as not announced.
std::optional<uint64_t> declared_length(const http::Response& head) {
  auto value = head.header("Content-Length");
  if (!value) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// `kept` runs from the oldest offer to the newest. Handles count up from 1 and are not reused, so
// a stale handle cannot point at a newer release.
struct Offers {
  std::mutex mutex;
  uint64_t next = 1;
  std::deque<std::pair<uint64_t, Release>> kept;
};
// Allocated once and not freed, so a pool thread still at work while the program exits finds a
// live mutex.
Offers& offers() {
  static auto* o = new Offers;
  return *o;
}

// Set by one_at_a_time and cleared when its body ends; updater.check does not look at it.
std::atomic<bool> g_installing{false};

// The folder the running program's files are in now (it moves when an update
// swaps the install folder).
fs::path running_folder() { return process::executable_dir().value_or(fs::path()); }

// Runs `body` on the blocking pool and answers the call with its reply; a body
// that throws is reported by the crash hook and the call still settles.
void respond_later(shell::ShellCall call, std::function<Reply()> body) {
  rt::spawn_blocking([call = std::move(call), body = std::move(body)] {
    // The assignment below happens only if the body returns, so after a throw this text is the
    // answer.
    Reply reply = Reply::err("The updater stopped unexpectedly");
    run_guarded([&] { reply = body(); });
    call.respond(std::move(reply));
  });
}

Reply check_operation() {
  // Read again for each check, so a changed configuration file counts without a restart.
  Config config = configured(shell::app_config().version);
  auto result = check(config);
  if (!result) {
    TLOG_WARN(kTarget, "[Updater] Check failed: {}", result.error());
    return Reply::err(result.error());
  }
  auto& release = result.value();
  if (!release) {
    TLOG_INFO(kTarget, "[Updater] No update: {} is current", config.current_version);
    // An ok reply without a value is how the caller learns that there is no update.
    return Reply::ok();
  }
  TLOG_INFO(kTarget, "[Updater] Version {} offered (running {}), entry {}", release->version, config.current_version,
            release->entry.empty() ? "top level" : release->entry);
  return Reply::ok_ordered(offer_json(*release, config.current_version, keep_offer(*release)));
}

// Packages that updater.download verified, by their offer's handle, until
// updater.install takes one: the work folder beside the install folder holds it.
struct Downloaded {
  // An entry owns its work folder on disk: code that drops or replaces the entry must also delete
  // the folder or hand it on.
  fs::path work, package;
};
std::mutex g_downloaded_mutex;
std::map<uint64_t, Downloaded> g_downloaded;

// The offer and the installation it would replace, or why there is none.
Outcome<std::pair<Release, Installation>> offer_to_install(uint64_t handle) {
  // The offer is copied out of the store and the installation is looked up afresh, since the
  // install folder may have changed between the check and this step.
  auto release = find_offer(handle);
  if (!release) return fail(fmt::format("No pending update with handle {}", handle));
  auto found = find_installation(running_folder());
  if (!found) return fail(found.error());
  return std::pair{std::move(*release), found.take()};
}

std::function<void(const Progress&)> progress_to(AppHandle& app, const std::string& window, const std::string& channel) {
  // The window and channel names are copied, but the app is held by reference and must outlive the
  // step that reports progress.
  return [&app, window, channel](const Progress& p) { app.emit_json_to(window, channel, to_json(p).dump()); };
}

// Both ways of installing end here, so they log and answer alike; no error text means success.
Reply installed(const Release& release, const Installation& installation, const std::optional<std::string>& error) {
  if (error) {
    TLOG_ERROR(kTarget, "[Updater] Update to {} failed: {}", release.version, *error);
    return Reply::err(*error);
  }
  TLOG_INFO(kTarget, "[Updater] Version {} installed in {}; it runs after the restart", release.version,
            installation.folder.string());
  return Reply::ok();
}

Reply install_operation(AppHandle& app, const std::string& window, uint64_t handle, const std::string& channel) {
  auto offer = offer_to_install(handle);
  if (!offer) return Reply::err(offer.error());
  const auto& [release, installation] = offer.value();
  return installed(release, installation,
                   download_and_install(installation, release, configured(shell::app_config().version).public_key,
                                        running_folder(), progress_to(app, window, channel)));
}

Reply download_operation(AppHandle& app, const std::string& window, uint64_t handle, const std::string& channel) {
  auto offer = offer_to_install(handle);
  if (!offer) return Reply::err(offer.error());
  const auto& [release, installation] = offer.value();
  auto work = make_work_folder(installation);
  if (!work) return Reply::err(work.error());
  Downloaded d{work.value(), work.value() / "package.tar.gz"};
  const auto progress = progress_to(app, window, channel);
  std::error_code ec;
  // The package reaches g_downloaded only after its signature has been verified; a failure deletes
  // the whole work folder instead.
  if (auto error = download_verified(release, configured(shell::app_config().version).public_key, d.package,
                                     progress)) {
    fs::remove_all(d.work, ec);
    TLOG_ERROR(kTarget, "[Updater] Download of {} failed: {}", release.version, *error);
    return Reply::err(*error);
  }
  // Sent after verification, not after the last byte, so a window that sees Finished has a package
  // that passed.
  progress(Progress{Progress::Kind::Finished});
  // Locked only now, so the map is not held during a long download.
  std::lock_guard lock(g_downloaded_mutex);
  // Downloading the same handle again replaces its entry. The earlier folder is deleted first,
  // because its path is lost with the old entry.
  if (auto it = g_downloaded.find(handle); it != g_downloaded.end()) fs::remove_all(it->second.work, ec);
  g_downloaded[handle] = std::move(d);
  return Reply::ok();
}

Reply install_downloaded(uint64_t handle) {
  Downloaded d;
  {
    std::lock_guard lock(g_downloaded_mutex);
    auto it = g_downloaded.find(handle);
    if (it == g_downloaded.end()) return Reply::err(fmt::format("The update with handle {} has not been downloaded", handle));
    // The entry is taken out before the install is tried, so each download serves one attempt:
    // after a failure the package is gone and must be downloaded again.
    d = std::move(it->second);
    g_downloaded.erase(it);
  }
  std::error_code ec;
  auto offer = offer_to_install(handle);
  // The offer can be gone although its package is here, for instance when newer offers have pushed
  // it out; the folder then has no further use.
  if (!offer) {
    fs::remove_all(d.work, ec);
    return Reply::err(offer.error());
  }
  const auto& [release, installation] = offer.value();
  auto error = install_package(installation, d.package, d.work, release.version, running_folder());
  if (error) {
    fs::remove_all(d.work, ec);
  } else {
    fs::remove(d.package, ec);
    // Unlike remove_all, this deletes the folder only if it is empty, so anything install_package
    // left in it stays.
    fs::remove(d.work, ec);
  }
  return installed(release, installation, error);
}

// The handle (and with `channel`, the progress event's name) of an update call, or its refusal.
std::optional<std::string> update_args(const shell::ShellCall& call, uint64_t& handle, std::string* channel) {
  auto h = call.args.find("handle");
  // Only a JSON integer without a sign passes: -1, 1.0 and "3" are refused here. A 0 passes but
  // matches no offer.
  if (h == call.args.end() || !h->is_number_unsigned())
    return fmt::format("invalid args for {}: handle must be an update's handle", call.op);
  handle = h->get<uint64_t>();
  // A null `channel` marks an operation that reports no progress, and the argument is then not
  // asked for.
  if (!channel) return std::nullopt;
  auto c = call.args.find("channel");
  if (c == call.args.end() || !c->is_string() || c->get<std::string>().empty())
    return fmt::format("invalid args for {}: channel must be an event name", call.op);
  *channel = c->get<std::string>();
  return std::nullopt;
}

// Runs an update step unless another one runs.
void one_at_a_time(shell::ShellCall call, std::function<Reply()> body) {
  // The exchange tests and sets in one step, so of two calls at the same moment one goes on. The
  // other is refused at once rather than queued, and the flag stays with the first.
  if (g_installing.exchange(true)) return call.respond(Reply::err("An update is already being installed"));
  respond_later(std::move(call), [body = std::move(body)] {
    // The destructor clears the flag on a return and on a throw alike. It runs before
    // respond_later sends the reply, so a window may start the next step as soon as it has its
    // answer.
    struct Done {
      ~Done() { g_installing = false; }
    } done;
    return body();
  });
}

}  // namespace

// Problems with the file are stored in the config instead of being returned, and check reports
// them.
Config installation_config(const fs::path& program_folder, const std::string& current_version) {
  Config c;
  c.current_version = current_version;
  std::string why;
  // Without a readable installation the kind keeps its default value.
  if (auto installed = read_installation(program_folder, &why)) c.kind = installed->kind;
  const fs::path file = program_folder / kConfigFile;
  c.source = file.string();
  std::string text;
  std::error_code ec;
  // A missing file is not a problem in itself: the config goes back without a key, and check then
  // refuses for that reason.
  if (!fs::exists(file, ec)) return c;
  if (auto e = files::read_whole_file(file, text)) {
    c.problem = fmt::format("The update configuration {} cannot be read: {}", c.source, *e);
    return c;
  }
  auto json = parse_json_text(text);
  // False means present but not a text. An absent field counts as fine and leaves `out` as it was.
  const auto field = [&](const char* name, std::string& out) {
    auto it = json->find(name);
    if (it == json->end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  // The order matters: `field` dereferences `json`, so it may run only once the text is known to
  // have parsed as an object.
  if (!json || !json->is_object() || !field("endpoint", c.endpoint) || !field("pubkey", c.public_key))
    c.problem = fmt::format("The update configuration {} is not a JSON object of texts endpoint and pubkey", c.source);
  return c;
}

Config configured(const std::string& current_version) { return installation_config(running_folder(), current_version); }

// Three outcomes: a failure with its reason, success holding no release when there is nothing to
// install, or success holding the release to offer.
Outcome<std::optional<Release>> check(const Config& config) {
  if (!config.problem.empty()) return fail(config.problem);
  // Meant for the user: the settings screen shows it as the check's failure.
  if (config.public_key.empty())
    return fail(fmt::format("更新の署名鍵が設定されていないため、更新を確認できません（{} の pubkey）", config.source));
  // The key and the endpoint are checked before the request, so a bad configuration fails without
  // any network traffic.
  auto key = parse_public_key(config.public_key);
  if (!key) return fail(key.error());
  if (auto e = address_refused(config.endpoint, "update endpoint")) return fail(*e);

  http::Request req;
  req.url = config.endpoint;
  req.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent()}};
  req.timeout = 30s;
  req.redirects = http::Redirects::Follow;
  auto result = http::send(req);
  if (auto* e = result.error_if())
    return fail(fmt::format("Could not fetch the update manifest: {}", e->message));
  const auto& resp = result.value();
  // 204 is the server's way to say that there is no update; it has no body to parse.
  if (resp.status == 204) return std::optional<Release>();
  if (resp.status != 200) return fail(fmt::format("Could not fetch the update manifest: {}", http::status_text(resp.status)));
  if (resp.body.size() > kMaxManifestBytes) return fail("The update manifest is too large");
  auto manifest = parse_json_text(resp.body);
  if (!manifest) return fail("The update manifest is not valid JSON");
  auto picked = select_release(*manifest, config.current_version, config.target, config.kind);
  // A release whose address or signature could not be used is turned down now rather than offered
  // and refused at download. A failure from select_release skips this and is returned as it is.
  if (picked && picked.value()) {
    const Release& release = *picked.value();
    if (auto e = address_refused(release.url, "package address")) return fail(*e);
    auto sig = parse_signature(release.signature);
    if (!sig) return fail(sig.error());
  }
  return picked;
}

nlohmann::json to_json(const Progress& p) {
  switch (p.kind) {
    case Progress::Kind::Started: {
      nlohmann::json data = nlohmann::json::object();
      // Left out when the length is unknown, so a listener must not expect it.
      if (p.content_length) data["contentLength"] = *p.content_length;
      return {{"event", "Started"}, {"data", data}};
    }
    case Progress::Kind::Progress:
      // The bytes since the previous Progress event, not a total: the listener adds them up.
      return {{"event", "Progress"}, {"data", {{"chunkLength", p.chunk_length}}}};
    case Progress::Kind::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

// Returns nullopt only when the complete file has passed verify_file, otherwise the reason. After
// a failure a partial file may remain; both callers delete the work folder around it.
std::optional<std::string> download_verified(const Release& release, const std::string& public_key, const fs::path& file,
                                             const std::function<void(const Progress&)>& on_progress) {
  auto key = parse_public_key(public_key);
  if (!key) return key.error();
  auto sig = parse_signature(release.signature);
  if (!sig) return sig.error();
  if (auto e = address_refused(release.url, "package address")) return e;

  // Nothing is kept beyond the manifest's size, or beyond what a package can be.
  if (release.size && *release.size > kMaxPackageBytes)
    return fmt::format("The package is larger than {} bytes", kMaxPackageBytes);
  // With a manifest size of 5000 the limit is 5000. An answer announcing 6000 bytes is refused at
  // its head, and one announcing nothing is stopped by the piece that goes past 5000.
  const uint64_t limit = release.size.value_or(kMaxPackageBytes);
  // Exclusive creation fails if the file already exists, so nothing is written into a file that
  // was there before; mode 0600 leaves it to this user alone.
  auto out = files::WriteFile::create(file, {.mode = 0600, .exclusive = true});
  if (!out) return fmt::format("Cannot write the package to {}: {}", file.string(), out.error());
  FileHash hash;
  uint64_t received = 0, unreported = 0;
  std::optional<uint64_t> length;
  // Set by the callbacks below, which can only stop the transfer by returning false; the reason
  // travels here.
  std::optional<std::string> failure;
  auto last_report = std::chrono::steady_clock::now();

  http::Request req;
  req.url = release.url;
  req.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent()}};
  req.redirects = http::Redirects::Follow;
  auto result = http::stream(
      req,
      [&](const http::Response& head) {
        if (head.status != 200) {
          failure = fmt::format("The package download failed: {}", http::status_text(head.status));
          return false;
        }
        length = declared_length(head);
        if (length && *length > limit) {
          failure = fmt::format("The package is larger than {} bytes", limit);
          return false;
        }
        on_progress(Progress{Progress::Kind::Started, length});
        return true;
      },
      [&](std::string_view piece) {
        received += piece.size();
        // Tested before the piece is hashed or written, so the file does not grow past the limit
        // or the announced length.
        if (received > limit || (length && received > *length)) {
          failure = "The package download sent more bytes than announced";
          return false;
        }
        // Hashed as it arrives, so hash and file cover the same bytes in the same order.
        hash.update(piece);
        if (auto e = out->append(piece.data(), piece.size())) {
          failure = fmt::format("Cannot write the package to {}: {}", file.string(), *e);
          return false;
        }
        unreported += piece.size();
        auto now = std::chrono::steady_clock::now();
        // Pieces are gathered into one event per 100 ms: ten pieces of 16000 bytes in that time
        // give one event of 160000. The last announced byte is reported without waiting.
        if (now - last_report >= kProgressEvery || (length && received == *length)) {
          on_progress(Progress{Progress::Kind::Progress, std::nullopt, unreported});
          unreported = 0;
          last_report = now;
        }
        return true;
      });
  // A write error may show only on closing, so this result counts too, unless an earlier failure
  // already explains the end.
  if (auto e = out->close_reporting(); e && !failure)
    failure = fmt::format("Cannot write the package to {}: {}", file.string(), *e);
  // Reports what the interval held back, for instance the tail of a download without an announced
  // length.
  if (unreported) on_progress(Progress{Progress::Kind::Progress, std::nullopt, unreported});
  // Comes before the transport's own result because it names the actual cause of a stop made by
  // the callbacks.
  if (failure) return failure;
  if (auto* e = result.error_if()) return fmt::format("The package download failed: {}", e->message);
  const auto& resp = result.value();
  if (resp.status != 200) return fmt::format("The package download failed: {}", http::status_text(resp.status));
  if (length && received != *length)
    return fmt::format("The package download ended after {} of {} bytes", received, *length);
  // Separate from the check above, since the server may announce no length, or one that differs
  // from the manifest's size.
  if (release.size && received != *release.size)
    return fmt::format("The package download ended after {} of {} bytes", received, *release.size);
  if (received == 0) return std::string("The package download was empty");
  // The signature has the last word: a download of the right size still fails here if it does not
  // match the key.
  return verify_file(key.value(), sig.value(), file, hash.final());
}

// Does both steps in one work folder that it makes and clears itself, without an entry in
// g_downloaded.
std::optional<std::string> download_and_install(const Installation& installation, const Release& release,
                                                const std::string& public_key, const fs::path& running_folder,
                                                const std::function<void(const Progress&)>& on_progress) {
  auto work_or = make_work_folder(installation);
  if (!work_or) return work_or.error();
  const fs::path work = work_or.value();
  const fs::path package = work / "package.tar.gz";
  TLOG_INFO(kTarget, "[Updater] Downloading {} into {}", release.version, work.string());
  auto error = download_verified(release, public_key, package, on_progress);
  if (!error) {
    // Finished marks the end of the download; the install comes after it and can still fail, which
    // only the return value tells.
    on_progress(Progress{Progress::Kind::Finished});
    error = install_package(installation, package, work, release.version, running_folder);
  }
  std::error_code ec;
  if (error) {
    fs::remove_all(work, ec);
    return error;
  }
  fs::remove(package, ec);
  fs::remove(work, ec);
  return std::nullopt;
}

// The same version, address and signature keep their handle, so a second check does not invalidate
// the one a window already holds. With handles 1 to 8 kept, a different release gets 9 and handle
// 1 is dropped.
uint64_t keep_offer(const Release& release) {
  auto& o = offers();
  std::lock_guard lock(o.mutex);
  for (auto& [handle, kept] : o.kept)
    if (kept.version == release.version && kept.url == release.url && kept.signature == release.signature) {
      // Refreshes the fields that are not compared, such as the notes and the date.
      kept = release;
      return handle;
    }
  o.kept.emplace_back(o.next, release);
  if (o.kept.size() > kKeptOffers) o.kept.pop_front();
  return o.next++;
}

// Returns a copy made under the lock, so a step can go on using it after the offer has been
// dropped.
std::optional<Release> find_offer(uint64_t handle) {
  auto& o = offers();
  std::lock_guard lock(o.mutex);
  for (auto& [h, kept] : o.kept)
    if (h == handle) return kept;
  return std::nullopt;
}

// The ordered type keeps the keys as inserted here. A missing date and empty notes become null, so
// both keys are present either way.
nlohmann::ordered_json offer_json(const Release& release, const std::string& current_version, uint64_t handle) {
  nlohmann::ordered_json j;
  j["version"] = release.version;
  j["currentVersion"] = current_version;
  j["date"] = release.pub_date ? nlohmann::ordered_json(*release.pub_date) : nlohmann::ordered_json(nullptr);
  j["body"] = release.notes.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(release.notes);
  j["rawJson"] = release.raw;
  j["handle"] = handle;
  return j;
}

void register_operations(shell::ShellOperations& ops) {
  ops.add("updater.check", [](shell::ShellCall call) { respond_later(std::move(call), check_operation); });
  // Download, then install: one step each, or both in one call.
  const auto steps = {std::pair{"updater.download", &download_operation}, std::pair{"updater.downloadAndInstall", &install_operation}};
  // Both operations take the same arguments and have the same signature, so one handler serves
  // them and `step` picks the work.
  for (auto [op, step] : steps)
    ops.add(op, [step](shell::ShellCall call) {
      uint64_t handle = 0;
      std::string channel;
      if (auto refused = update_args(call, handle, &channel)) return call.respond(Reply::err(*refused));
      // Copied out first, because the call itself is moved into one_at_a_time on the line that
      // also needs them.
      auto app = call.app;
      auto window = call.window;
      one_at_a_time(std::move(call), [app, window, handle, channel, step] { return step(*app, window, handle, channel); });
    });
  ops.add("updater.install", [](shell::ShellCall call) {
    uint64_t handle = 0;
    if (auto refused = update_args(call, handle, nullptr)) return call.respond(Reply::err(*refused));
    one_at_a_time(std::move(call), [handle] { return install_downloaded(handle); });
  });
}

// Clears up after an earlier update once the program runs from its install folder. A program that
// runs from anywhere else has no installation to read, and nothing is touched or logged.
void finish_previous_update() {
  std::string why;
  auto installed = read_installation(running_folder(), &why);
  if (!installed) return;
  TLOG_INFO(kTarget, "[Updater] Version {} runs from the install folder {}", shell::app_config().version,
            installed->folder.string());
  for (const auto& removed : remove_leftovers(*installed, running_folder()))
    TLOG_INFO(kTarget, "[Updater] Removed {} left by an earlier update", removed.string());
}

}  // namespace tessaran::updater
