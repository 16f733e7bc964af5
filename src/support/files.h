// Whole-file reads.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tessaran {

// Reads the whole file into `out` (a std::string or a byte vector) with one
// sized read. Returns the system's error text on failure.
template <class Container>
std::optional<std::string> read_whole_file(const std::filesystem::path& path, Container& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::string(std::strerror(errno));
  auto size = in.tellg();
  if (size < 0) return std::string(std::strerror(errno));
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) {
    out.clear();
    return std::string(errno ? std::strerror(errno) : "short read");
  }
  return std::nullopt;
}

}  // namespace tessaran
