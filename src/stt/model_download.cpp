/*
 * Reports which model files are on disk, and fetches or deletes models under one common folder.
 * The speech model comes as a single archive that is unpacked in a staging folder and then
 * installed, while a translation model is fetched file by file straight into its own folder.
 * Readiness is judged by the presence of the listed files, and a complete model is returned
 * without any transfer. Both downloads first claim the model's folder path in the shared registry,
 * which keeps a second download of the same model out and lets deletion see a running one.
 * Progress goes to the page as JSON events, and failures come back as texts.
 */
#include "stt/model_download.h"

#include "platform/app_folders.h"
#include "platform/process.h"
#include "stt/archive.h"
#include "stt/model_catalog.h"
#include "stt/sherpa_ffi.h"
#include "support/log.h"
#include "support/settings.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <span>
#include <system_error>

namespace tessaran::stt {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kHalfMiB = 524'288;

std::vector<std::string> names(std::span<const std::string_view> files) {
  return std::vector<std::string>(files.begin(), files.end());
}

// Built once on first use; the catalogue entry is a compile-time constant, so the list cannot go
// stale.
const std::vector<std::string>& speech_files() {
  static const std::vector<std::string> files = names(kSpeechModel.files);
  return files;
}

std::string speech_model_url() {
  return settings::get(std::string(kSpeechModel.url_setting),
                       std::string(settings::kLocalServiceOrigin) + std::string(kSpeechModel.default_path));
}

// The texts of a failed transfer: `file` names the file (empty for the archive).
std::string transfer_error(const download::Report& t, const std::string& file) {
  // With file "model.int8.onnx" and detail "404", a BadStatus reads "Download failed for
  // model.int8.onnx: HTTP 404"; with an empty file the middle part vanishes and it reads "Download
  // failed: HTTP 404".
  const std::string on = file.empty() ? "" : " for " + file;
  // There is no default case, so a compiler can warn when a new kind of report is left without a
  // text.
  switch (t.kind) {
    case download::Report::Ok: return {};
    case download::Report::Refused:
    case download::Report::SendFailed: return fmt::format("Download failed{}: {}", on, t.detail);
    case download::Report::BadStatus: return fmt::format("Download failed{}: HTTP {}", on, t.detail);
    case download::Report::CreateFailed:
      return file.empty() ? "Failed to create archive file: " + t.detail
                          : fmt::format("Failed to create file {}: {}", file, t.detail);
    case download::Report::WriteFailed: return fmt::format("Write failed{}: {}", on, t.detail);
    case download::Report::FlushFailed: return fmt::format("Flush failed{}: {}", on, t.detail);
    case download::Report::RenameFailed:
      return fmt::format("Failed to rename {}: {}", file.empty() ? kArchiveName : file, t.detail);
    case download::Report::Interrupted: return fmt::format("Download interrupted{}: {}", on, t.detail);
    // Cancellation carries neither file nor detail, and matches the text
    // download_translation_model returns when it notices the cancellation between files.
    case download::Report::Cancelled: return "Download cancelled";
  }
  return {};
}

}  // namespace

fs::path speech_models_dir() { return app_folders::speech_models_folder(); }

fs::path speech_model_dir() { return speech_models_dir() / std::string(kSpeechModel.dir_name); }

// An empty result is what the callers here take as a complete model, for installed folders and for
// the staging folder alike.
std::vector<std::string> missing_files(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (!file_present(dir / n)) out.push_back(n);
  return out;
}

// The lossy conversion has to come first: nlohmann's dump throws on strings that are not valid
// UTF-8, which a path may be.
std::string path_json(const fs::path& p) { return nlohmann::json(utf8::lossy(p.string())).dump(); }

// Writes only the member, not the closing brace, so the caller can go on adding members or close
// the object itself.
void serialize_missing_files(std::string& out, bool first, const std::vector<std::string>& names) {
  if (!first) out += ',';
  out += "\"missingFiles\":";
  out += nlohmann::json(names).dump();
}

// `error` is written only on refusal and must not be null then. No connection is made here; the
// caller still sets the progress and cancellation callbacks before passing the request on.
std::optional<download::Request> build_download_client(const std::string& url, std::string* error) {
  if (auto reason = download::refused(url)) {
    *error = *reason;
    return std::nullopt;
  }
  download::Request r;
  r.url = url;
  r.headers = {{"User-Agent", "TessaranDesktop/1.0"}};
  r.max_redirects = 10;
  return r;
}

nlohmann::ordered_json to_json(const DownloadProgress& p) {
  nlohmann::ordered_json j;
  // An unset language leaves the key out altogether, whereas an unknown total is written as null,
  // so readers always find totalBytes.
  if (p.language) j["language"] = *p.language;
  j["fileName"] = p.file_name;
  j["fileIndex"] = p.file_index;
  j["totalFiles"] = p.total_files;
  j["bytesDownloaded"] = p.bytes_downloaded;
  j["totalBytes"] = p.total_bytes ? nlohmann::ordered_json(*p.total_bytes) : nlohmann::ordered_json(nullptr);
  j["percent"] = p.percent;
  return j;
}

void emit_model_download_progress(AppHandle& app, const DownloadProgress& p) {
  app.emit_json("model-download-progress", to_json(p).dump());
}

std::string check_model_status() {
  fs::path dir = speech_model_dir();
  auto missing = missing_files(dir, speech_files());
  std::string out = "{\"isReady\":";
  out += missing.empty() ? "true" : "false";
  out += ",\"modelDir\":" + path_json(dir);
  serialize_missing_files(out, false, missing);
  return out + "}";
}

Outcome<fs::path> download_model(AppHandle& app, download::Registry& downloads) {
  const char* T = kModelCommandsTarget;
  const std::string name(kSpeechModel.dir_name);
  const fs::path models = speech_models_dir();
  const fs::path model = models / name;
  // Done before claiming, so a ready model returns its path at once, even without any progress
  // event.
  if (missing_files(model, speech_files()).empty()) return model;

  // Keyed by the model folder's path. The claim stays in scope for the whole function, so it
  // covers unpacking and installing as well as the transfer.
  auto claim = downloads.claim(model.string(), kSpeechDownloads);
  if (!claim) return Outcome<fs::path>::failure("Download already in progress");

  std::error_code ec;
  fs::create_directories(models, ec);
  if (ec) return Outcome<fs::path>::failure("Failed to create models directory: " + ec.message());
  const fs::path archive = models / kArchiveName;
  const std::string url = speech_model_url();
  std::string error;
  auto request = build_download_client(url, &error);
  if (!request) return Outcome<fs::path>::failure("Failed to create HTTP client: " + error);

  TLOG_INFO(T, "Downloading model archive from {}", url);
  // The download counts as two steps: index 0 is the transfer and index 1 the unpacking. During
  // the second, file_name carries a status text instead of a file's name.
  emit_model_download_progress(app, {std::nullopt, kArchiveName, 0, 2, 0, std::nullopt, 0.0});
  request->progress_step = kMiB;
  // Captures by reference, which holds because to_file is called with the request inside this
  // function, while `app` is still alive.
  request->on_progress = [&](uint64_t bytes, std::optional<uint64_t> length) {
    emit_model_download_progress(
        app, {std::nullopt, kArchiveName, 0, 2, bytes, length, download::file_percent(bytes, length)});
  };
  const download::Report t = download::to_file(*request, archive);
  if (t.kind != download::Report::Ok) return Outcome<fs::path>::failure(transfer_error(t, ""));
  TLOG_INFO(T, "Archive downloaded ({} bytes), extracting...", t.bytes);
  emit_model_download_progress(app, {std::nullopt, "展開中...", 1, 2, 0, std::nullopt, 50.0});

  // Unpacked beside the models, moved into place only once the model is complete.
  const fs::path staging = models / fmt::format(".unpack-{}", process::current_process_id());
  // Clears what an earlier run with the same process id may have left, so old files cannot make an
  // incomplete archive look complete. Errors of the cleanup calls in this function are not acted
  // on; `ec` is simply overwritten.
  fs::remove_all(staging, ec);
  if (auto err = extract_archive(archive, staging)) {
    fs::remove_all(staging, ec);
    return Outcome<fs::path>::failure(*err);
  }
  // Once unpacked, the archive has served its purpose; the remaining steps work on the staging
  // folder alone.
  fs::remove(archive, ec);
  // The archive is expected to hold a top folder named like the model. Checking it in staging
  // means that a wrong or partial archive never reaches the installed model. The error names the
  // first missing file and the final folder, not the staging one.
  auto missing = missing_files(staging / name, speech_files());
  if (!missing.empty()) {
    fs::remove_all(staging, ec);
    return Outcome<fs::path>::failure(
        fmt::format("Extract succeeded but {} not found in {}", missing.front(), model.string()));
  }
  auto installed = install_staged(staging, models, name, T);
  // Runs whether or not the installation succeeded, before its result is looked at, so both
  // outcomes leave through the same cleanup.
  fs::remove_all(staging, ec);
  if (installed) return Outcome<fs::path>::failure("Extract failed: " + *installed);

  emit_model_download_progress(app, {std::nullopt, "完了", 1, 2, t.bytes, t.length, 100.0});
  TLOG_INFO(T, "Model ready at {}", model.string());
  return model;
}

// ---- translation models ----

std::vector<std::pair<std::string, TranslationModelSpec>> translation_catalog() {
  std::vector<std::pair<std::string, TranslationModelSpec>> out;
  for (const auto& e : kTranslationModels) {
    // Looked up again on each call, as nothing is kept here. One override replaces the whole base
    // URL, including the entry's own path, for every entry.
    const std::string base = settings::get(std::string(kTranslationBaseSetting),
                                           std::string(settings::kLocalServiceOrigin) + std::string(e.default_base_path));
    out.emplace_back(std::string(e.language),
                     TranslationModelSpec{std::string(e.dir_name), std::string(e.model_type), names(e.files), base,
                                          std::string(e.display_name), e.approx_size_mb});
  }
  return out;
}

Outcome<TranslationModelSpec> lookup_translation_model(const std::string& language) {
  // The match is case-sensitive: "multilingual" is found, "Multilingual" ends in the error text.
  for (auto& [key, spec] : translation_catalog())
    if (key == language) return spec;
  return Outcome<TranslationModelSpec>::failure("Unknown translation language: " + language);
}

std::string check_all_translation_models() {
  std::string out = "[";
  bool first_item = true;
  for (const auto& [key, spec] : translation_catalog()) {
    fs::path dir = speech_models_dir() / spec.dir_name;
    auto missing = missing_files(dir, spec.files);
    // Stays empty, and is written as null, when the folder is absent, cannot be listed or holds no
    // bytes. A number therefore means that something is on disk, even if the model is not
    // complete.
    std::optional<uint64_t> installed;
    std::error_code ec;
    uint64_t sum = 0;
    bool listed = false;
    // The error code overload keeps a missing folder, the normal state before a download, from
    // throwing.
    fs::directory_iterator it(dir, ec);
    if (!ec) {
      listed = true;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Separate from `ec`, so a file whose size cannot be read is just left out of the sum and
        // does not stop the listing.
        std::error_code sec;
        // Subfolders are not entered; only regular files directly in the model folder count.
        if (!it->is_regular_file(sec)) continue;
        uintmax_t size = it->file_size(sec);
        if (!sec) sum += size;
      }
    }
    if (listed && sum > 0) installed = sum;
    nlohmann::ordered_json j;
    j["language"] = key;
    j["displayName"] = spec.display_name;
    j["isReady"] = missing.empty();
    j["modelDir"] = utf8::lossy(dir.string());
    j["modelType"] = spec.model_type;
    j["approxSizeMB"] = spec.approx_size_mb;
    std::string item = j.dump();
    // Dropping the final brace turns {...,"approxSizeMB":234} into an open object, to which
    // missingFiles and installedBytes are appended before the brace is put back.
    item.pop_back();  // the object continues
    serialize_missing_files(item, false, missing);
    item += ",\"installedBytes\":" + (installed ? std::to_string(*installed) : std::string("null")) + "}";
    out += (first_item ? "" : ",") + item;
    first_item = false;
  }
  return out + "]";
}

Outcome<fs::path> download_translation_model(AppHandle& app, download::Registry& downloads,
                                                               const std::string& language) {
  const char* T = kTranslationModelCommandsTarget;
  auto found = lookup_translation_model(language);
  if (!found) return Outcome<fs::path>::failure(found.error());
  // Refers into `found`, which must therefore outlive every use of `spec` below.
  const TranslationModelSpec& spec = found.value();
  const fs::path dir = speech_models_dir() / spec.dir_name;
  if (missing_files(dir, spec.files).empty()) return dir;

  // A refused call leaves the running download's cancellation as it is.
  auto claim = downloads.claim(dir.string(), kTranslationDownloads);
  if (!claim) return Outcome<fs::path>::failure("Download already in progress");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Outcome<fs::path>::failure("Failed to create model directory: " + ec.message());

  const uint64_t n = spec.files.size();
  auto emit = [&](const std::string& file, uint64_t i, uint64_t bytes, std::optional<uint64_t> total, double percent) {
    DownloadProgress p{language, file, i, n, bytes, total, percent};
    app.emit_json("translation-model-download-progress", to_json(p).dump());
  };
  for (uint64_t i = 0; i < n; ++i) {
    const std::string& file = spec.files[i];
    // Covers the gaps between transfers and files that are skipped; the request's own `cancelled`
    // callback covers the time within a transfer.
    if (claim.cancelled()) return Outcome<fs::path>::failure("Download cancelled");
    // Files already present are kept, so a repeated call after a failure fetches only what is
    // still missing. With two files, skipping the first reports 50 percent and skipping the second
    // 100.
    if (file_present(dir / file)) {
      emit(file, i, 0, std::nullopt, double(i + 1) / double(n) * 100.0);
      continue;
    }
    // The slash is added here, so a configured base URL should come without one: a base ending in
    // "/resolve/main" gives "/resolve/main/model.int8.onnx".
    const std::string url = spec.base_url + "/" + file;
    std::string error;
    auto request = build_download_client(url, &error);
    if (!request) return Outcome<fs::path>::failure("Failed to create HTTP client: " + error);
    TLOG_INFO(T, "Downloading translation model file: {}", url);
    request->progress_step = kHalfMiB;
    request->on_progress = [&](uint64_t bytes, std::optional<uint64_t> length) {
      emit(file, i, bytes, length, download::overall_percent(download::file_percent(bytes, length), i, n));
    };
    request->cancelled = [&] { return claim.cancelled(); };
    const download::Report t = download::to_file(*request, dir / file);
    if (t.kind != download::Report::Ok) return Outcome<fs::path>::failure(transfer_error(t, file));
    TLOG_INFO(T, "Downloaded: {} ({} bytes)", file, t.bytes);
  }
  // The last index is n - 1, or 1 for two files. The guard matters because n is unsigned: with no
  // files, 0 - 1 would wrap to a huge index.
  emit("完了", n == 0 ? 0 : n - 1, 0, std::nullopt, 100.0);
  TLOG_INFO(T, "Translation model [{}] ready at {}", language, dir.string());
  return dir;
}

// Returns nothing on success, and a model that was not there to begin with counts as success too.
std::optional<std::string> delete_translation_model(const download::Registry& downloads, const std::string& language) {
  auto found = lookup_translation_model(language);
  if (!found) return found.error();
  const fs::path dir = speech_models_dir() / found.value().dir_name;
  // Refused while a download holds the folder, since removing it would take away the files being
  // written.
  if (downloads.busy(dir.string())) return std::string("Failed to delete model: a download of it is running");
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (ec) return "Failed to delete model: " + ec.message();  // whether it exists is unknown
    return std::nullopt;
  }
  // Removes the whole folder, including anything in it that the catalogue does not list.
  fs::remove_all(dir, ec);
  if (ec) return "Failed to delete model: " + ec.message();
  TLOG_INFO(kTranslationModelCommandsTarget, "Translation model [{}] deleted", language);
  return std::nullopt;
}

}  // namespace tessaran::stt
