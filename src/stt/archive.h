// Model archives: a .tar.bz2 unpacked into a staging folder (net/archive.h
// checks every entry), and the model's folder moved from there into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace tessaran::stt {

// Unpacked archives larger than this are refused.
inline constexpr uint64_t kMaxUnpackedBytes = 4ull << 30;

// Unpacks into `staging`, at most `max_bytes` in all. nullopt, or
// "Extract failed: {}" / "Failed to open archive: {}".
std::optional<std::string> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                           uint64_t max_bytes = kMaxUnpackedBytes);

// The rename of a path, as std::filesystem::rename (tests fail it on demand).
using Rename = std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)>;
void rename_path(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Moves the folder `name` from `staging` into `dest`, in place of the folder of
// that name there, which is deleted only once the new one is in place (it comes
// back if the move fails, else stays beside `staging` and the error says where).
// Every other top-level entry is skipped and logged under `log_target`; nothing
// else in `dest` is touched. nullopt, or the system's error text.
std::optional<std::string> install_staged(const std::filesystem::path& staging, const std::filesystem::path& dest,
                                          const std::string& name, const char* log_target,
                                          const Rename& rename = rename_path);

}  // namespace tessaran::stt
