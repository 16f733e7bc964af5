// The one download engine: one URL into one file, with the transfer rule checked
// on every hop, redirects followed here, progress, cancellation and the stall
// limit of every request. Callers turn its report into their own texts.
#pragma once

#include "net/http.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaran::download {

// The transfer rule: https, or http to a loopback host. Nothing when `address`
// may be fetched, else the reason ("only https URLs are accepted", or the
// parser's text for an address that is no URL).
std::optional<std::string> refused(const std::string& address);

// The progress rule: after a piece of `len` bytes that brought the total to
// `total`, an event is due when a multiple of `step` was reached or crossed, or
// when the declared length was reached.
bool progress_due(uint64_t total, uint64_t len, std::optional<uint64_t> length, uint64_t step);

// The whole of `count` files while file `index` is at `file_percent` (in this
// order, so that equal inputs give equal doubles everywhere).
double overall_percent(double file_percent, uint64_t index, uint64_t count);

// bytes / length as a percentage; 0 without a (non-zero) declared length.
double file_percent(uint64_t bytes, std::optional<uint64_t> length);

struct Request {
  std::string url;
  std::vector<http::Header> headers;
  int max_redirects = 10;
  std::chrono::seconds stall_limit{30};
  uint64_t progress_step = 524'288;
  // After every written piece that progress_due() names.
  std::function<void(uint64_t bytes, std::optional<uint64_t> length)> on_progress;
  // Asked before every hop and every piece, and while no byte arrives.
  std::function<bool()> cancelled;
};

struct Report {
  enum Kind {
    Ok,
    Refused,       // a hop's address broke the transfer rule; `address` names it
    SendFailed,    // no answer (connection, redirect trouble); `detail` says why
    BadStatus,     // an answer outside 2xx; `detail` is http::status_text()
    CreateFailed,  // the file could not be created
    WriteFailed,
    FlushFailed,   // the whole file could not be synced to disk
    RenameFailed,  // the whole file could not take its name
    Interrupted,   // the body broke off after the head
    Cancelled,     // the part is removed
  } kind = Ok;
  std::string detail;
  std::string address;  // the address of the last hop
  long status = 0;
  uint64_t bytes = 0;
  std::optional<uint64_t> length;  // the declared length of the answer
};

// The downloads that run: one per key at a time, and a cancel request per group
// of downloads that the next download of the group forgets once it holds its key.
class Registry {
 public:
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();
    explicit operator bool() const { return registry_ != nullptr; }
    // Whether the group's download was cancelled since this claim began.
    bool cancelled() const;

   private:
    friend class Registry;
    void release();
    Registry* registry_ = nullptr;
    std::string key_, group_;
  };

  // `key` for one download of `group`, or an empty claim while another holds it.
  Claim claim(const std::string& key, const std::string& group);
  bool busy(const std::string& key) const;
  void cancel(const std::string& group);
  bool cancel_requested(const std::string& group) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> keys_;
  std::set<std::string> cancelled_groups_;
};

// GETs the URL into `file` through the safe save: the body goes to
// "<file>.downloading" (created once a 2xx head arrived, replacing the part of an
// earlier attempt), which is synced and renamed to `file` once whole. A
// cancellation removes the part; other failures leave it for the next attempt to
// replace. Redirects (301, 302, 303, 307, 308) are followed up to
// `max_redirects`, each hop under the transfer rule and never from https to http.
Report to_file(const Request& request, const std::filesystem::path& file);

}  // namespace tessaran::download
