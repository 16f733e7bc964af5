// The embedded web interface: a table of Brotli-compressed files fixed at build
// time, and the resolution of a request path to one of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::shell {

struct AssetEntry {
  const char* key;  // "/index.html"
  const unsigned char* data;  // Brotli stream
  size_t size;
};

struct AssetTable {
  const AssetEntry* entries;
  size_t count;
  const AssetEntry* find(std::string_view key) const;
};

// The table compiled into the program (generated from web/dist).
const AssetTable& embedded_assets();

struct ResolvedAsset {
  std::string key;           // the entry that answered
  std::string content_type;  // with charset for text kinds
  std::string body;          // decompressed bytes
};

// Request path (without scheme and host; query and fragment allowed) to the key
// looked up first: query and fragment cut, one trailing "/" removed, percent
// escapes decoded, "" -> "/index.html".
std::string request_key(std::string_view path);

// The entry for a request path: the key, then key + ".html", key + "/index.html",
// and last "/index.html". Nothing only when the table lacks "/index.html" too or an
// entry does not decompress.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view path);

std::string content_type_for(std::string_view key);

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size);

}  // namespace tessaran::shell
