#include "stt/archive.h"

#include "net/archive.h"
#include "support/log.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace tessaran::stt {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::optional<std::string> extract_archive(const fs::path& archive_path, const fs::path& staging, uint64_t max_bytes) {
  {
    std::FILE* probe = std::fopen(archive_path.c_str(), "rb");
    if (!probe) return "Failed to open archive: " + os_error(errno);
    std::fclose(probe);
  }
  if (auto error = archive::extract_tar(archive_path, staging, {.max_bytes = max_bytes}))
    return "Extract failed: " + *error;
  return std::nullopt;
}

void rename_path(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

std::optional<std::string> install_staged(const fs::path& staging, const fs::path& dest, const std::string& name,
                                          const char* log_target, const Rename& rename) {
  std::error_code ec;
  std::vector<fs::path> others;
  for (const auto& entry : fs::directory_iterator(staging, ec))
    if (entry.path().filename() != name) others.push_back(entry.path());
  if (ec) return ec.message();
  for (const auto& p : others) {
    TLOG_WARN(log_target, "Skipped archive entry outside the model folder: {}", p.filename().string());
    fs::remove_all(p, ec);  // staging only; whatever stays goes with the staging folder
  }
  // The installed folder is moved aside (out of the staging folder, which the
  // caller removes) and comes back if the new one cannot take its place; it is
  // deleted only once the new one is there.
  const fs::path target = dest / name, previous = fs::path(staging).concat(".previous");
  const auto status = fs::symlink_status(target, ec);
  if (ec && status.type() != fs::file_type::not_found) return ec.message();
  const bool replacing = fs::exists(status);
  if (replacing) {
    rename(target, previous, ec);
    if (ec) return ec.message();
  }
  rename(staging / name, target, ec);
  if (ec) {
    std::string error = ec.message();
    if (replacing) {
      rename(previous, target, ec);
      if (ec) return fmt::format("{}; the installed model is kept in {}", error, previous.string());
    }
    return error;
  }
  if (replacing) fs::remove_all(previous, ec);
  return std::nullopt;
}

}  // namespace tessaran::stt
