/*
 * Fetches one URL into one file and tracks which downloads are running. The transfer function
 * loops once per hop: it checks the address, sends a request that follows no redirects itself, and
 * either moves on to the next address or settles the outcome in one report. The response callbacks
 * fill that report while the request runs, so the code after it only judges an outcome they left
 * open. The registry shares its key and group sets between threads under one mutex, and a claim
 * gives its key back when destroyed.
 */
#include "net/download.h"

#include "net/address.h"
#include "platform/safe_save.h"
#include "support/url.h"

#include <utility>

namespace tessaran::download {

namespace fs = std::filesystem;

namespace {

// Nineteen digits is the bound because the largest such number, 9,999,999,999,999,999,999, still
// fits in 64 bits, so the sum cannot overflow. Signs, spaces and other non-digits make the length
// unknown rather than zero.
std::optional<uint64_t> declared_length(const http::Response& head) {
  if (head.header("Transfer-Encoding")) return std::nullopt;
  auto v = head.header("Content-Length");
  if (!v || v->empty() || v->size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Appends to the whole name, so "a.tar" gives "a.tar.downloading" in the same folder.
fs::path part_of(const fs::path& file) {
  fs::path part = file;
  part += ".downloading";
  return part;
}

}  // namespace

std::optional<std::string> refused(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed) return parsed.error();
  if (url::transfer_allowed(parsed.value())) return std::nullopt;
  return std::string("only https URLs are accepted");
}

// With a step of 524,288, a piece of 16,384 bytes that brings the total to 530,000 leaves a
// remainder of 5,712; that is below the piece size, so the piece crossed a multiple. `step` must
// not be zero.
bool progress_due(uint64_t total, uint64_t len, std::optional<uint64_t> length, uint64_t step) {
  return total % step < len || (length && total == *length);
}

// `index` counts from zero: the second of four files at 50 percent gives 12.5 + 25 = 37.5. `count`
// must not be zero.
double overall_percent(double file_percent, uint64_t index, uint64_t count) {
  return file_percent / double(count) + double(index) / double(count) * 100.0;
}

double file_percent(uint64_t bytes, std::optional<uint64_t> length) {
  return length && *length > 0 ? double(bytes) / double(*length) * 100.0 : 0.0;
}

Registry::Claim::Claim(Claim&& other) noexcept { *this = std::move(other); }

Registry::Claim& Registry::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    // The key held so far is given back first; emptying `other` then leaves one owner, so the
    // taken key is erased once.
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    key_ = std::move(other.key_);
    group_ = std::move(other.group_);
  }
  return *this;
}

Registry::Claim::~Claim() { release(); }

// Only the key goes; a cancel request for the group stays until a later claim clears it. The
// registry must outlive its claims.
void Registry::Claim::release() {
  if (!registry_) return;
  std::lock_guard lock(registry_->mutex_);
  registry_->keys_.erase(key_);
  registry_ = nullptr;
}

bool Registry::Claim::cancelled() const { return registry_ && registry_->cancel_requested(group_); }

Registry::Claim Registry::claim(const std::string& key, const std::string& group) {
  Claim c;
  std::lock_guard lock(mutex_);
  // The refused claim has no registry, so its destructor cannot erase the key of the download that
  // holds it.
  if (!keys_.insert(key).second) return c;
  cancelled_groups_.erase(group);  // only once the key is held: a refused call cancels nothing away
  c.registry_ = this;
  c.key_ = key;
  c.group_ = group;
  return c;
}

bool Registry::busy(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return keys_.count(key) > 0;
}

void Registry::cancel(const std::string& group) {
  std::lock_guard lock(mutex_);
  cancelled_groups_.insert(group);
}

bool Registry::cancel_requested(const std::string& group) const {
  std::lock_guard lock(mutex_);
  return cancelled_groups_.count(group) > 0;
}

Report to_file(const Request& request, const fs::path& file) {
  Report o;
  o.address = request.url;
  auto is_cancelled = [&] { return request.cancelled && request.cancelled(); };
  bool seen_https = false;
  for (int redirects = 0;; ++redirects) {
    if (auto reason = refused(o.address)) {
      o.kind = Report::Refused;
      o.detail = *reason;
      return o;
    }
    // The address as the check read it: the scheme, and the base of a relative
    // redirect, are those of the host it allowed.
    const std::string checked = url::parse(o.address).value().href;
    const bool https = checked.rfind("https:", 0) == 0;
    // Sticky over all hops: http on loopback may lead to https, but after that even a loopback
    // http address is refused.
    if (seen_https && !https) {
      o.kind = Report::SendFailed;
      o.detail = "redirect from https to http refused";
      return o;
    }
    seen_https = seen_https || https;
    if (is_cancelled()) {
      o.kind = Report::Cancelled;
      return o;
    }

    http::Request req;
    req.url = o.address;
    req.headers = request.headers;
    req.stall_limit = request.stall_limit;
    // Each Location has to come back to this loop, where the next address is checked before
    // anything is sent to it.
    req.redirects = http::Redirects::None;
    req.cancelled = request.cancelled;
    std::optional<files::SafeSave> out;
    auto open = [&] {
      auto begun = files::SafeSave::begin_at(file, part_of(file));
      if (!begun) {
        o.kind = Report::CreateFailed;
        o.detail = begun.error();
        return false;
      }
      out.emplace(begun.take());
      return true;
    };
    std::optional<std::string> location;
    bool head_seen = false;
    o.bytes = 0;
    o.length.reset();
    auto result = http::stream(
        req,
        [&](const http::Response& head) {
          head_seen = true;
          o.status = head.status;
          // A redirect status without a Location falls through and ends as BadStatus.
          if (is_redirect(head.status) && (location = head.header("Location"))) return false;
          if (head.status < 200 || head.status > 299) {
            o.kind = Report::BadStatus;
            o.detail = http::status_text(head.status);
            return false;
          }
          o.length = declared_length(head);
          return open();
        },
        [&](std::string_view piece) {
          if (is_cancelled()) {
            o.kind = Report::Cancelled;
            return false;
          }
          // `out` is set here, since pieces arrive only after the head callback returned true,
          // which takes a successful open().
          if (auto e = out->write(piece)) {
            o.kind = Report::WriteFailed;
            o.detail = *e;
            return false;
          }
          o.bytes += piece.size();
          if (request.on_progress && progress_due(o.bytes, piece.size(), o.length, request.progress_step))
            request.on_progress(o.bytes, o.length);
          return true;
        });

    // Tested before the error, because stopping at the redirect's head makes `result` a failure
    // too.
    if (location) {
      // With a limit of 10, ten redirects are followed and the eleventh ends the download.
      if (redirects >= request.max_redirects) {
        o.kind = Report::SendFailed;
        o.detail = "too many redirects";
        return o;
      }
      auto next = http::resolve_reference(checked, *location);
      if (!next) {
        o.kind = Report::SendFailed;
        o.detail = "bad redirect location";
        return o;
      }
      o.address = *next;
      continue;
    }
    auto* error = result.error_if();
    // Covers a cancel noticed between pieces, where no callback here set the kind; otherwise it
    // would be reported as Interrupted or SendFailed.
    if (o.kind == Report::Ok && error && error->aborted && is_cancelled()) o.kind = Report::Cancelled;
    if (o.kind == Report::Cancelled) return o;  // the part goes with `out`
    if (o.kind == Report::Ok && error) {
      o.kind = head_seen ? Report::Interrupted : Report::SendFailed;
      o.detail = error->message;
    }
    if (o.kind != Report::Ok) {
      if (out) out->keep_temporary();
      return o;
    }
    // A body that announced nothing and sent nothing still opened the file.
    if (!out && !open()) return o;
    // Synced before the rename, so the final name never points to data that has not been flushed.
    if (auto e = out->sync()) {
      o.kind = Report::FlushFailed;
      o.detail = *e;
      out->keep_temporary();
    } else if (auto r = out->commit()) {
      o.kind = Report::RenameFailed;
      o.detail = *r;
    }
    return o;
  }
}

}  // namespace tessaran::download
