/*
 * Unpacks a tar file, compressed or not, into a folder. Each entry name is first reduced to a
 * relative path by safe_entry_path, then cut to the part below only_under, and only then joined to
 * dest. Entries without such a path are skipped, while read and write errors end the run with
 * their text. Entries unpacked before an error stay in dest.
 */
#include "net/archive.h"

#include "platform/write_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <vector>

namespace tessaran::archive {
namespace {

namespace fs = std::filesystem;

// `rel` below `under`: the rest of it, or nullopt.
std::optional<fs::path> below(const fs::path& rel, const fs::path& under) {
  if (under.empty()) return rel;
  auto r = rel.begin();
  // Compares whole components, so "a/b/c" under "a/b" leaves "c", while "ab/c" is not below "a".
  for (auto u = under.begin(); u != under.end(); ++u, ++r)
    if (r == rel.end() || *r != *u) return std::nullopt;
  fs::path rest;
  for (; r != rel.end(); ++r) rest /= *r;
  return rest;  // empty for the folder itself
}

}  // namespace

std::optional<fs::path> safe_entry_path(std::string_view name) {
  fs::path out;
  size_t start = 0;
  bool first = true;
  // The bound includes name.size(), so an empty name gets one pass with an empty part and ends as
  // nullopt.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (first && part.size() == 2 && part[1] == ':') part = {};  // drive prefix
    first = false;
    // Skipping empty parts also drops a leading slash: "/x//./y" becomes "x/y".
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> extract_tar(const fs::path& archive_path, const fs::path& dest, const ExtractOptions& options) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  auto archive_text = [&] {
    const char* s = archive_error_string(a.get());
    return std::string(s ? s : "unknown archive error");
  };
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) return archive_text();
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return ec.message();

  uint64_t unpacked = 0;
  std::vector<char> buf(65536);
  for (;;) {
    struct archive_entry* entry;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings rank above this limit, so an entry read with one is still unpacked.
    if (rc < ARCHIVE_WARN) return archive_text();
    const char* name = archive_entry_pathname(entry);
    auto rel = name ? safe_entry_path(name) : std::nullopt;
    if (rel) rel = below(*rel, options.only_under);
    // A tar hard link can carry the regular file type, so the type alone does not rule it out.
    const auto type = archive_entry_filetype(entry);
    // Links, devices and paths leaving the folder are not unpacked.
    if (!rel || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
      archive_read_data_skip(a.get());
      continue;
    }
    fs::path target = dest / *rel;
    if (type == AE_IFDIR) {
      fs::create_directories(target, ec);
      if (ec) return ec.message();
      continue;
    }
    // An empty rest means the entry is only_under itself, which has to be a folder.
    if (rel->empty()) return fmt::format("{} is a file, not a folder", options.only_under.string());
    fs::create_directories(target.parent_path(), ec);
    if (ec) return ec.message();
    // Any one execute bit counts: 0744 becomes 0755, 0640 becomes 0644.
    const unsigned mode = options.keep_executable && (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    auto out = files::WriteFile::create(target, {.mode = mode, .exact_mode = true, .through_links = false});
    if (!out) return out.error();
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) return archive_text();
      unpacked += uint64_t(n);
      // The total runs across all entries and is checked before the write, so the block that
      // passes the limit is not appended.
      if (unpacked > options.max_bytes) return fmt::format("unpacked size exceeds {} bytes", options.max_bytes);
      if (auto e = out->append(buf.data(), size_t(n))) return e;
    }
    if (auto e = out->close_reporting()) return e;
  }
  return std::nullopt;
}

}  // namespace tessaran::archive
