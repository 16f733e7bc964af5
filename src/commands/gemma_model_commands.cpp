#include "assistant/model_files.h"
#include "commands/registry.h"
#include "net/http.h"
#include "support/app_handle.h"
#include "support/log.h"
#include "support/settings.h"
#include "support/url.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessaran {

namespace fs = std::filesystem;
using assistant::kGemmaModelTarget;

namespace {

constexpr uint32_t kTotalFiles = assistant::kInstallableFiles.size();
constexpr int kMaxRedirects = 10;

std::atomic<bool> gemma_download_cancel{false};
// One download at a time: a second one would write the same temporary files.
std::atomic<bool> gemma_download_running{false};

std::string system_error() { return std::strerror(errno); }

void emit_gemma_download_progress(CommandContext& c, const std::string& file_name, uint32_t index,
                                  uint64_t downloaded, std::optional<uint64_t> total, double percent) {
  if (!c.app) return;
  nlohmann::ordered_json j;
  j["fileName"] = file_name;
  j["fileIndex"] = index;
  j["totalFiles"] = kTotalFiles;
  j["bytesDownloaded"] = downloaded;
  j["totalBytes"] = total ? nlohmann::ordered_json(*total) : nullptr;
  j["percent"] = percent;
  c.app->emit_json("gemma-model-download-progress", j.dump());
}

// https anywhere; http only on the loopback host.
bool allowed_download_url(const std::string& address) {
  auto parsed = url::parse(address);
  auto* u = std::get_if<url::Url>(&parsed);
  if (!u || !u->host) return false;
  return u->scheme == "https" || (u->scheme == "http" && url::is_loopback_host(*u->host));
}

// A Location header against the address that sent it.
std::optional<std::string> resolve_location(const std::string& from, const std::string& location) {
  if (location.starts_with("https://") || location.starts_with("http://")) return location;
  if (!location.starts_with("/") || location.starts_with("//")) return std::nullopt;
  auto parsed = url::parse(from);
  auto* u = std::get_if<url::Url>(&parsed);
  if (!u || !u->host) return std::nullopt;
  std::string origin = u->scheme + "://" + *u->host;
  if (u->port) origin += ":" + std::to_string(*u->port);
  return origin + location;
}

class FileCloser {
 public:
  explicit FileCloser(std::FILE* f) : f_(f) {}
  ~FileCloser() { close(); }
  std::FILE* get() const { return f_; }
  int close() {
    int rc = f_ ? std::fclose(f_) : 0;
    f_ = nullptr;
    return rc;
  }

 private:
  std::FILE* f_;
};

// Downloads one file into dir/name through "<name>.downloading".
std::optional<std::string> download_file(CommandContext& c, const fs::path& dir, uint32_t index) {
  const auto& file = assistant::kInstallableFiles[index];
  const std::string name = file.name;
  std::string address = settings::get("gemma_model_base_url", settings::kLocalServiceOrigin) + file.hub_path;
  TLOG_INFO(kGemmaModelTarget, "Downloading Gemma model file: {}", address);
  const fs::path temp = dir / (name + ".downloading");

  for (int redirects = 0;; ++redirects) {
    if (!allowed_download_url(address))
      return fmt::format("Download failed for {}: only https addresses are allowed ({})", name, address);
    http::Request req;
    req.url = address;
    req.redirects = http::Redirects::None;

    long status = 0;
    std::optional<std::string> location;
    std::optional<uint64_t> total;
    std::optional<FileCloser> out;
    std::optional<std::string> failure;
    bool cancelled = false;
    uint64_t written = 0;

    auto result = http::stream(
        req,
        [&](const http::Response& head) {
          status = head.status;
          if (status >= 300 && status <= 399 && (location = head.header("Location"))) return false;
          if (status < 200 || status > 299) return false;
          if (auto len = head.header("Content-Length")) {
            try {
              total = std::stoull(*len);
            } catch (...) {
            }
          }
          std::FILE* f = std::fopen(temp.c_str(), "wb");
          if (!f) {
            failure = fmt::format("Failed to create file {}: {}", name, system_error());
            return false;
          }
          out.emplace(f);
          return true;
        },
        [&](std::string_view piece) {
          if (gemma_download_cancel.load()) {
            cancelled = true;
            return false;
          }
          if (std::fwrite(piece.data(), 1, piece.size(), out->get()) != piece.size()) {
            failure = fmt::format("Write failed for {}: {}", name, system_error());
            return false;
          }
          written += piece.size();
          if (assistant::progress_due(written, piece.size(), total)) {
            double file_percent = total && *total > 0 ? static_cast<double>(written) / *total * 100 : 0.0;
            emit_gemma_download_progress(c, name, index, written, total,
                                         assistant::download_percent(file_percent, index, kTotalFiles));
          }
          return true;
        });

    if (cancelled) {
      out->close();
      std::error_code ec;
      fs::remove(temp, ec);
      return std::string("Download cancelled");
    }
    if (failure) return failure;
    if (location) {
      if (redirects >= kMaxRedirects) return fmt::format("Download failed for {}: too many redirects", name);
      auto next = resolve_location(address, *location);
      if (!next) return fmt::format("Download failed for {}: bad redirect location", name);
      address = *next;
      continue;
    }
    if (auto* e = std::get_if<http::Error>(&result); e && status == 0)
      return fmt::format("Download failed for {}: {}", name, e->message);
    if (status < 200 || status > 299) {
      auto reason = http::reason_phrase(status);
      return fmt::format("Download failed for {}: HTTP {} {}", name, status,
                         reason.empty() ? std::string_view("<unknown status code>") : reason);
    }
    if (auto* e = std::get_if<http::Error>(&result))
      return fmt::format("Download interrupted for {}: {}", name, e->message);
    // A body that announced nothing and sent nothing still opened the file.
    if (std::fflush(out->get()) != 0) return fmt::format("Flush failed for {}: {}", name, system_error());
    if (out->close() != 0) return fmt::format("Flush failed for {}: {}", name, system_error());
    std::error_code ec;
    fs::rename(temp, dir / name, ec);
    if (ec) return fmt::format("Failed to finalize {}: {}", name, ec.message());
    TLOG_INFO(kGemmaModelTarget, "Downloaded: {}", (dir / name).string());
    return std::nullopt;
  }
}

Reply download_gemma_model(CommandContext& c) {
  if (gemma_download_running.exchange(true)) return Reply::err("A model download is already running");
  struct Running {
    ~Running() { gemma_download_running = false; }
  } running;
  gemma_download_cancel = false;

  auto dir = assistant::gemma_model_dir();
  if (auto* e = std::get_if<std::string>(&dir)) return Reply::err(*e);
  const fs::path& model_dir = std::get<fs::path>(dir);
  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (ec) return Reply::err(fmt::format("Failed to create model directory: {}", ec.message()));

  for (uint32_t i = 0; i < kTotalFiles; ++i) {
    const std::string name = assistant::kInstallableFiles[i].name;
    if (fs::exists(model_dir / name, ec)) {
      emit_gemma_download_progress(c, name, i, 0, std::nullopt, static_cast<double>(i + 1) / kTotalFiles * 100);
      continue;
    }
    if (auto failure = download_file(c, model_dir, i)) return Reply::err(*failure);
  }
  return Reply::ok(model_dir.string());
}

Reply gemma_model_status(CommandContext&) {
  auto dir = assistant::gemma_model_dir();
  if (auto* e = std::get_if<std::string>(&dir)) return Reply::err(*e);
  auto model = assistant::find_gguf_model();
  std::optional<fs::path> model_path;
  if (auto* p = std::get_if<fs::path>(&model)) model_path = *p;
  auto status = assistant::model_status(std::get<fs::path>(dir), model_path, assistant::find_mmproj_file());
  return Reply::ok_raw(status.dump());
}

Reply delete_gemma_model(CommandContext&) {
  auto dir = assistant::gemma_model_dir();
  if (auto* e = std::get_if<std::string>(&dir)) return Reply::err(*e);
  bool removed = false;
  for (const auto& file : assistant::kInstallableFiles) {
    fs::path p = std::get<fs::path>(dir) / file.name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    if (!fs::remove(p, ec) || ec) return Reply::err(fmt::format("Failed to delete {}: {}", p.string(), ec.message()));
    removed = true;
  }
  return Reply::ok(removed);
}

}  // namespace

void register_gemma_model_commands(CommandTable& t) {
  t.add("gemma_model_status", gemma_model_status);
  t.add("download_gemma_model", download_gemma_model);
  t.add("cancel_gemma_model_download", [](CommandContext&) {
    gemma_download_cancel = true;
    return Reply::ok(true);
  });
  t.add("delete_gemma_model", delete_gemma_model);
}

}  // namespace tessaran
