/*
 * Turns a request path into a decompressed body with its content type. resolve_asset normalises
 * the path through request_key, tries a fixed series of keys against the table and unpacks the
 * entry that matched. The content type follows that entry's key, not the request, so a route
 * answered by the fallback page goes out as HTML. Nothing is cached: each call decompresses again.
 */
#include "shell/assets.h"

#include "support/url.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace tessaran::shell {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  for (size_t i = 0; i < count; ++i)
    if (key == entries[i].key) return &entries[i];
  return nullptr;
}

std::string request_key(std::string_view path) {
  // Cutting before decoding keeps an escaped "?" in the key: "/a%3Fb/?x=1" becomes "/a%3Fb/", then
  // "/a%3Fb", then "/a?b".
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key = url::percent_decode(path);
  if (key.empty()) return "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
  std::string key = request_key(path);
  const AssetEntry* entry = nullptr;
  // The exact key goes first. A missing "/app.js" also ends at "/index.html", so it yields that
  // page rather than nothing.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if ((entry = table.find(candidate))) break;
  }
  if (!entry) return std::nullopt;
  auto body = brotli_decompress(entry->data, entry->size);
  if (!body) return std::nullopt;
  return ResolvedAsset{entry->key, content_type_for(entry->key), std::move(*body)};
}

std::string content_type_for(std::string_view key) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  // The comparison is case-sensitive: "/A.PNG" gets the fallback type.
  for (auto& [ext, type] : kTypes)
    if (ends_with(key, ext)) return type;
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result;
  // Each round drains up to 64 KiB while next_in and avail_in keep their place; a 150 KiB body
  // takes at least three rounds. A truncated stream ends the loop asking for input and is refused
  // below.
  do {
    uint8_t buffer[64 * 1024];
    size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace tessaran::shell
