#include "stt/model_download.h"

#include "platform/folders.h"
#include "stt/sherpa.h"
#include "stt/sherpa_text.h"
#include "support/archive.h"
#include "support/log.h"
#include "support/settings.h"
#include "support/url.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

namespace tessaran::stt {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kHalfMiB = 524'288;

const std::vector<std::string>& speech_files() {
  static const std::vector<std::string> files = {kEncoderFile, kDecoderFile, kJoinerFile, kTokensFile};
  return files;
}

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// One download per model folder at a time; a second one is refused.
class InFlight {
 public:
  explicit InFlight(std::string key) : key_(std::move(key)) {
    std::lock_guard lock(mutex());
    held_ = keys().insert(key_).second;
  }
  ~InFlight() {
    if (!held_) return;
    std::lock_guard lock(mutex());
    keys().erase(key_);
  }
  bool held() const { return held_; }
  static bool busy(const std::string& key) {
    std::lock_guard lock(mutex());
    return keys().count(key) > 0;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::string>& keys() {
    static std::set<std::string> k;
    return k;
  }
  std::string key_;
  bool held_ = false;
};

std::optional<uint64_t> declared_length(const http::Response& head) {
  if (head.header("Transfer-Encoding")) return std::nullopt;
  auto v = head.header("Content-Length");
  if (!v || v->empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

// A file written chunk by chunk.
class OutFile {
 public:
  ~OutFile() { close(); }
  bool open(const fs::path& p, std::string* error) {
    f_ = std::fopen(p.c_str(), "wb");
    if (!f_) *error = os_error(errno);
    return f_ != nullptr;
  }
  bool write(std::string_view piece, std::string* error) {
    if (std::fwrite(piece.data(), 1, piece.size(), f_) == piece.size()) return true;
    *error = os_error(errno);
    return false;
  }
  bool flush(std::string* error) {
    if (std::fflush(f_) == 0 && ::fsync(fileno(f_)) == 0) return true;
    *error = os_error(errno);
    return false;
  }
  void close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }

 private:
  std::FILE* f_ = nullptr;
};

// Outcome of streaming one URL into one file.
struct Transfer {
  enum Kind { Ok, SendFailed, BadStatus, CreateFailed, WriteFailed, Interrupted, Cancelled } kind = Ok;
  std::string detail;
  uint64_t total = 0;
  std::optional<uint64_t> length;
};

// GETs the URL into `file`, created only once a 2xx head arrived. `on_chunk`
// runs after each written chunk; `cancelled` is asked before each chunk is written.
Transfer fetch_to_file(const http::Request& request, const fs::path& file,
                       const std::function<void(const Transfer&, uint64_t len)>& on_chunk,
                       const std::function<bool()>& cancelled) {
  Transfer t;
  OutFile out;
  bool head_seen = false;
  http::Request req = request;
  req.cancelled = cancelled;  // also asked while no byte arrives
  auto result = http::stream(
      req,
      [&](const http::Response& head) {
        head_seen = true;
        if (head.status < 200 || head.status > 299) {
          t.kind = Transfer::BadStatus;
          t.detail = http::status_text(head.status);
          return false;
        }
        t.length = declared_length(head);
        if (!out.open(file, &t.detail)) {
          t.kind = Transfer::CreateFailed;
          return false;
        }
        return true;
      },
      [&](std::string_view piece) {
        if (cancelled && cancelled()) {
          t.kind = Transfer::Cancelled;
          return false;
        }
        if (!out.write(piece, &t.detail)) {
          t.kind = Transfer::WriteFailed;
          return false;
        }
        t.total += piece.size();
        on_chunk(t, piece.size());
        return true;
      });
  if (t.kind != Transfer::Ok) return t;
  if (auto* e = std::get_if<http::Error>(&result)) {
    if (e->aborted && cancelled && cancelled()) {
      t.kind = Transfer::Cancelled;
      return t;
    }
    t.kind = head_seen ? Transfer::Interrupted : Transfer::SendFailed;
    t.detail = e->message;
    return t;
  }
  if (!out.flush(&t.detail)) t.kind = Transfer::WriteFailed, t.detail = "flush:" + t.detail;
  out.close();
  return t;
}

// Moves the folder `name` from `staging` into `models`, in place of the folder of
// that name there. Every other top-level entry of the archive is skipped and logged;
// nothing else in `models` is touched.
std::optional<std::string> install_staged(const fs::path& staging, const fs::path& models, const std::string& name) {
  std::error_code ec;
  std::vector<fs::path> others;
  for (const auto& entry : fs::directory_iterator(staging, ec))
    if (entry.path().filename() != name) others.push_back(entry.path());
  if (ec) return ec.message();
  for (const auto& p : others) {
    TLOG_WARN(kModelCommandsTarget, "Skipped archive entry outside the model folder: {}", p.filename().string());
    fs::remove_all(p, ec);  // staging only; whatever stays goes with the staging folder
  }
  // The old folder is moved aside and comes back if the new one cannot take its place.
  const fs::path target = models / name, previous = staging / "previous";
  const bool replacing = fs::exists(fs::symlink_status(target, ec));
  if (replacing) {
    fs::rename(target, previous, ec);
    if (ec) return ec.message();
  }
  fs::rename(staging / name, target, ec);
  if (ec) {
    std::string error = ec.message();
    if (replacing) fs::rename(previous, target, ec);
    return error;
  }
  return std::nullopt;
}

std::string speech_model_url() {
  return settings::get("speech_model_url", std::string(settings::kLocalServiceOrigin) + kSpeechModelPath);
}

}  // namespace

fs::path speech_models_dir() {
  if (auto d = folders::local_app_data()) return *d / "Tessaran" / "models";
  if (auto d = folders::profile()) return *d / "Tessaran" / "models";
  return fs::path("Tessaran") / "models";
}

fs::path speech_model_dir() { return speech_models_dir() / kSpeechModelName; }

std::vector<std::string> missing_files(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (!file_present(dir / n)) out.push_back(n);
  return out;
}

std::string path_json(const fs::path& p) {
  return nlohmann::json(p.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void serialize_missing_files(std::string& out, bool first, const std::vector<std::string>& names) {
  if (!first) out += ',';
  out += "\"missingFiles\":";
  out += nlohmann::json(names).dump();
}

std::optional<http::Request> build_download_client(const std::string& url, std::string* error) {
  auto parsed = url::parse(url);
  if (auto* e = std::get_if<std::string>(&parsed)) {
    *error = *e;
    return std::nullopt;
  }
  const auto& u = std::get<url::Url>(parsed);
  bool loopback = u.host && url::is_loopback_host(*u.host);
  if (u.scheme != "https" && !(u.scheme == "http" && loopback)) {
    *error = "only https URLs are accepted";
    return std::nullopt;
  }
  http::Request r;
  r.url = url;
  r.headers = {{"User-Agent", "TessaranDesktop/1.0"}};
  r.redirects = http::Redirects::Follow;
  r.max_redirects = 10;
  return r;
}

bool progress_due(uint64_t total, uint64_t len, std::optional<uint64_t> length, uint64_t step) {
  return total % step < len || (length && total == *length);
}

nlohmann::ordered_json to_json(const DownloadProgress& p) {
  nlohmann::ordered_json j;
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

std::optional<std::string> extract_archive(const fs::path& archive_path, const fs::path& staging, uint64_t max_bytes) {
  {
    std::FILE* probe = std::fopen(archive_path.c_str(), "rb");
    if (!probe) return "Failed to open archive: " + os_error(errno);
    std::fclose(probe);
  }
  if (auto error = archive::extract_tar(archive_path, staging, {.max_bytes = max_bytes})) return "Extract failed: " + *error;
  return std::nullopt;
}

std::variant<fs::path, std::string> download_model(AppHandle& app) {
  const char* T = kModelCommandsTarget;
  const fs::path models = speech_models_dir();
  const fs::path model = models / kSpeechModelName;
  if (missing_files(model, speech_files()).empty()) return model;

  InFlight guard(model.string());
  if (!guard.held()) return std::string("Download already in progress");

  std::error_code ec;
  fs::create_directories(models, ec);
  if (ec) return "Failed to create models directory: " + ec.message();
  const fs::path archive = models / kArchiveName;
  const std::string url = speech_model_url();
  std::string error;
  auto request = build_download_client(url, &error);
  if (!request) return "Failed to create HTTP client: " + error;

  TLOG_INFO(T, "Downloading model archive from {}", url);
  emit_model_download_progress(app, {std::nullopt, kArchiveName, 0, 2, 0, std::nullopt, 0.0});
  Transfer t = fetch_to_file(
      *request, archive,
      [&](const Transfer& now, uint64_t len) {
        if (!progress_due(now.total, len, now.length, kMiB)) return;
        double percent = now.length && *now.length > 0 ? double(now.total) / double(*now.length) * 100.0 : 0.0;
        emit_model_download_progress(app, {std::nullopt, kArchiveName, 0, 2, now.total, now.length, percent});
      },
      nullptr);
  switch (t.kind) {
    case Transfer::Ok: break;
    case Transfer::SendFailed: return "Download failed: " + t.detail;
    case Transfer::BadStatus: return "Download failed: HTTP " + t.detail;
    case Transfer::CreateFailed: return "Failed to create archive file: " + t.detail;
    case Transfer::WriteFailed:
      if (t.detail.rfind("flush:", 0) == 0) return "Flush failed: " + t.detail.substr(6);
      return "Write failed: " + t.detail;
    case Transfer::Interrupted: return "Download interrupted: " + t.detail;
    case Transfer::Cancelled: return std::string("Download cancelled");
  }
  TLOG_INFO(T, "Archive downloaded ({} bytes), extracting...", t.total);
  emit_model_download_progress(app, {std::nullopt, "展開中...", 1, 2, 0, std::nullopt, 50.0});

  // Unpacked beside the models, moved into place only once the model is complete.
  const fs::path staging = models / fmt::format(".unpack-{}", ::getpid());
  fs::remove_all(staging, ec);
  if (auto err = extract_archive(archive, staging)) {
    fs::remove_all(staging, ec);
    return *err;
  }
  fs::remove(archive, ec);
  auto missing = missing_files(staging / kSpeechModelName, speech_files());
  if (!missing.empty()) {
    fs::remove_all(staging, ec);
    return fmt::format("Extract succeeded but {} not found in {}", missing.front(), model.string());
  }
  auto installed = install_staged(staging, models, kSpeechModelName);
  fs::remove_all(staging, ec);
  if (installed) return "Extract failed: " + *installed;

  emit_model_download_progress(app, {std::nullopt, "完了", 1, 2, t.total, t.length, 100.0});
  TLOG_INFO(T, "Model ready at {}", model.string());
  return model;
}

// ---- translation models ----

std::vector<std::pair<std::string, TranslationModelSpec>> translation_catalog() {
  const std::string base = settings::get(
      "translation_model_base_url",
      std::string(settings::kLocalServiceOrigin) +
          "/csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main");
  return {{"multilingual",
           TranslationModelSpec{"sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17", "offlineSenseVoice",
                                {"model.int8.onnx", "tokens.txt"}, base, "多言語音声認識モデル (SenseVoice)", 234}}};
}

std::variant<TranslationModelSpec, std::string> lookup_translation_model(const std::string& language) {
  for (auto& [key, spec] : translation_catalog())
    if (key == language) return spec;
  return "Unknown translation language: " + language;
}

std::atomic<bool>& translation_download_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string check_all_translation_models() {
  std::string out = "[";
  bool first_item = true;
  for (const auto& [key, spec] : translation_catalog()) {
    fs::path dir = speech_models_dir() / spec.dir_name;
    auto missing = missing_files(dir, spec.files);
    std::optional<uint64_t> installed;
    std::error_code ec;
    uint64_t sum = 0;
    bool listed = false;
    fs::directory_iterator it(dir, ec);
    if (!ec) {
      listed = true;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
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
    j["modelDir"] = dir.string();
    j["modelType"] = spec.model_type;
    j["approxSizeMB"] = spec.approx_size_mb;
    std::string item = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    item.pop_back();  // the object continues
    serialize_missing_files(item, false, missing);
    item += ",\"installedBytes\":" + (installed ? std::to_string(*installed) : std::string("null")) + "}";
    out += (first_item ? "" : ",") + item;
    first_item = false;
  }
  return out + "]";
}

std::variant<fs::path, std::string> download_translation_model(AppHandle& app, const std::string& language) {
  const char* T = kTranslationModelCommandsTarget;
  auto found = lookup_translation_model(language);
  if (auto* e = std::get_if<std::string>(&found)) return *e;
  const TranslationModelSpec& spec = std::get<TranslationModelSpec>(found);
  const fs::path models = speech_models_dir();
  auto& cancel = translation_download_cancel();
  cancel.store(false);
  const fs::path dir = models / spec.dir_name;
  if (missing_files(dir, spec.files).empty()) return dir;

  InFlight guard(dir.string());
  if (!guard.held()) return std::string("Download already in progress");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "Failed to create model directory: " + ec.message();

  const uint64_t n = spec.files.size();
  auto emit = [&](const std::string& file, uint64_t i, uint64_t bytes, std::optional<uint64_t> total, double percent) {
    DownloadProgress p{language, file, i, n, bytes, total, percent};
    app.emit_json("translation-model-download-progress", to_json(p).dump());
  };
  for (uint64_t i = 0; i < n; ++i) {
    const std::string& file = spec.files[i];
    if (cancel.load()) return std::string("Download cancelled");
    if (file_present(dir / file)) {
      emit(file, i, 0, std::nullopt, double(i + 1) / double(n) * 100.0);
      continue;
    }
    const std::string url = spec.base_url + "/" + file;
    std::string error;
    auto request = build_download_client(url, &error);
    if (!request) return "Failed to create HTTP client: " + error;
    TLOG_INFO(T, "Downloading translation model file: {}", url);
    const fs::path temp = dir / (file + ".downloading");
    Transfer t = fetch_to_file(
        *request, temp,
        [&](const Transfer& now, uint64_t len) {
          if (!progress_due(now.total, len, now.length, kHalfMiB)) return;
          double p = now.length && *now.length > 0 ? double(now.total) / double(*now.length) * 100.0 : 0.0;
          emit(file, i, now.total, now.length, p / double(n) + double(i) / double(n) * 100.0);
        },
        [&] { return cancel.load(); });
    switch (t.kind) {
      case Transfer::Ok: break;
      case Transfer::SendFailed: return fmt::format("Download failed for {}: {}", file, t.detail);
      case Transfer::BadStatus: return fmt::format("Download failed for {}: HTTP {}", file, t.detail);
      case Transfer::CreateFailed: return fmt::format("Failed to create file {}: {}", file, t.detail);
      case Transfer::WriteFailed:
        if (t.detail.rfind("flush:", 0) == 0) return fmt::format("Flush failed for {}: {}", file, t.detail.substr(6));
        return fmt::format("Write failed for {}: {}", file, t.detail);
      case Transfer::Interrupted: return fmt::format("Download interrupted for {}: {}", file, t.detail);
      case Transfer::Cancelled:
        fs::remove(temp, ec);
        return std::string("Download cancelled");
    }
    fs::rename(temp, dir / file, ec);
    if (ec) return fmt::format("Failed to rename {}: {}", file, ec.message());
    TLOG_INFO(T, "Downloaded: {} ({} bytes)", file, t.total);
  }
  emit("完了", n == 0 ? 0 : n - 1, 0, std::nullopt, 100.0);
  TLOG_INFO(T, "Translation model [{}] ready at {}", language, dir.string());
  return dir;
}

std::optional<std::string> delete_translation_model(const std::string& language) {
  auto found = lookup_translation_model(language);
  if (auto* e = std::get_if<std::string>(&found)) return *e;
  const fs::path dir = speech_models_dir() / std::get<TranslationModelSpec>(found).dir_name;
  if (InFlight::busy(dir.string())) return std::string("Failed to delete model: a download of it is running");
  std::error_code ec;
  if (!fs::exists(dir, ec)) return std::nullopt;
  fs::remove_all(dir, ec);
  if (ec) return "Failed to delete model: " + ec.message();
  TLOG_INFO(kTranslationModelCommandsTarget, "Translation model [{}] deleted", language);
  return std::nullopt;
}

}  // namespace tessaran::stt
