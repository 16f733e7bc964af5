/*
 * Downloads, reports on and deletes the local model's files, all driven by the table
 * assistant::kInstallableFiles. A download first claims a slot in the shared registry, then takes
 * the table's files in order, skips those already on disk and stops at the first failure. Progress
 * goes to the page as events, while the command's own reply comes at the end. The cancel command
 * works through the same registry key: it marks the claim, which the running transfer polls.
 */
#include "assistant/model_files.h"
#include "commands/registry.h"
#include "net/download.h"
#include "net/http.h"
#include "state.h"
#include "support/app_handle.h"
#include "support/log.h"
#include "support/settings.h"

#include <fmt/format.h>


namespace tessaran {

namespace fs = std::filesystem;
using assistant::kGemmaModelTarget;

namespace {

// Taken from the table, so a new entry there also changes the loops and the progress figures.
constexpr uint32_t kTotalFiles = assistant::kInstallableFiles.size();
constexpr int kMaxRedirects = 10;

// The group and key of the local model's download (net/download.h).
constexpr const char* kDownloads = "local-model";

// An unknown total goes out as null rather than 0, so the page can tell the two apart. Without an
// app handle nothing is sent.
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

// Downloads one file into dir/name (through "<name>.downloading").
std::optional<std::string> download_file(CommandContext& c, const download::Registry::Claim& claim,
                                         const fs::path& dir, uint32_t index) {
  const auto& file = assistant::kInstallableFiles[index];
  const std::string name = file.name;
  download::Request req;
  req.url = settings::get("gemma_model_base_url", settings::kLocalServiceOrigin) + file.hub_path;
  req.max_redirects = kMaxRedirects;
  req.progress_step = assistant::kProgressStep;
  // Captures by reference, which holds because to_file returns its report before these locals go
  // out of scope. The file's own percentage is folded into one for the whole set, so the bar
  // doesn't start again with each file.
  req.on_progress = [&](uint64_t written, std::optional<uint64_t> total) {
    emit_gemma_download_progress(c, name, index, written, total,
                                 download::overall_percent(download::file_percent(written, total), index, kTotalFiles));
  };
  req.cancelled = [&] { return claim.cancelled(); };
  TLOG_INFO(kGemmaModelTarget, "Downloading Gemma model file: {}", req.url);
  const download::Report t = download::to_file(req, dir / name);
  using K = download::Report;
  // Ok alone leaves the switch; the other kinds return their text to the page. A cancel is
  // reported the same way, as an error text without a file name.
  switch (t.kind) {
    case K::Ok: break;
    case K::Refused:
      return fmt::format("Download failed for {}: only https addresses are allowed ({})", name, t.address);
    case K::SendFailed: return fmt::format("Download failed for {}: {}", name, t.detail);
    case K::BadStatus: {
      // A status code without a known phrase still gets a readable text in its place.
      auto reason = http::reason_phrase(t.status);
      return fmt::format("Download failed for {}: HTTP {} {}", name, t.status,
                         reason.empty() ? std::string_view("<unknown status code>") : reason);
    }
    case K::CreateFailed: return fmt::format("Failed to create file {}: {}", name, t.detail);
    case K::WriteFailed: return fmt::format("Write failed for {}: {}", name, t.detail);
    case K::FlushFailed: return fmt::format("Flush failed for {}: {}", name, t.detail);
    case K::RenameFailed: return fmt::format("Failed to finalize {}: {}", name, t.detail);
    case K::Interrupted: return fmt::format("Download interrupted for {}: {}", name, t.detail);
    case K::Cancelled: return std::string("Download cancelled");
  }
  TLOG_INFO(kGemmaModelTarget, "Downloaded: {}", (dir / name).string());
  return std::nullopt;
}

Reply download_gemma_model(CommandContext& c) {
  // One download at a time: a second one would write the same temporary files.
  auto claim = c.state->downloads->claim(kDownloads, kDownloads);
  // The claim lives until this function returns, so the slot stays taken across all files and a
  // cancel between two of them is still seen by the next.
  if (!claim) return Reply::err("A model download is already running");

  auto dir = assistant::gemma_model_dir();
  if (!dir) return Reply::err(dir.error());
  const fs::path& model_dir = dir.value();
  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (ec) return Reply::err(fmt::format("Failed to create model directory: {}", ec.message()));

  for (uint32_t i = 0; i < kTotalFiles; ++i) {
    const std::string name = assistant::kInstallableFiles[i].name;
    // A file under its final name counts as complete, because a transfer writes to the temporary
    // name and is renamed at its end. The event carries no bytes but moves the bar on: with two
    // files, skipping index 0 gives (0 + 1) / 2 * 100 = 50.
    if (fs::exists(model_dir / name, ec)) {
      emit_gemma_download_progress(c, name, i, 0, std::nullopt, static_cast<double>(i + 1) / kTotalFiles * 100);
      continue;
    }
    // Files finished before a failure stay, so the next call skips them and goes on with the one
    // that failed.
    if (auto failure = download_file(c, claim, model_dir, i)) return Reply::err(*failure);
  }
  return Reply::ok(model_dir.string());
}

Reply gemma_model_status(CommandContext&) {
  auto dir = assistant::gemma_model_dir();
  if (!dir) return Reply::err(dir.error());
  auto model = assistant::find_gguf_model();
  std::optional<fs::path> model_path;
  // Finding no model is a normal status here, not an error: the path stays empty and the status is
  // built without it.
  if (model) model_path = model.value();
  auto status = assistant::model_status(dir.value(), model_path, assistant::find_mmproj_file());
  return Reply::ok_raw(status.dump());
}

Reply delete_gemma_model(CommandContext&) {
  auto dir = assistant::gemma_model_dir();
  if (!dir) return Reply::err(dir.error());
  bool removed = false;
  for (const auto& file : assistant::kInstallableFiles) {
    fs::path p = dir.value() / file.name;
    std::error_code ec;
    // Looks at the entry itself instead of following a link, so a link whose target is gone is
    // still found and removed.
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    if (!fs::remove(p, ec) || ec) return Reply::err(fmt::format("Failed to delete {}: {}", p.string(), ec.message()));
    removed = true;
  }
  // False when none of the files was there, so deleting twice is no error.
  return Reply::ok(removed);
}

}  // namespace

void register_gemma_model_commands(CommandTable& t) {
  t.add("gemma_model_status", gemma_model_status);
  t.add("download_gemma_model", download_gemma_model);
  t.add("cancel_gemma_model_download", [](CommandContext& c) {
    // The reply doesn't wait for the transfer to end; the download command itself answers
    // "Download cancelled" later.
    c.state->downloads->cancel(kDownloads);
    return Reply::ok(true);
  });
  t.add("delete_gemma_model", delete_gemma_model);
}

}  // namespace tessaran
