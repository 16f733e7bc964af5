/*
 * Keeps one JSON object for the process behind a shared mutex: load and replace swap it whole
 * under the exclusive lock, while get reads under the shared lock and returns a copy.
 */
#include "support/settings.h"

#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

namespace tessaran::settings {
namespace {
std::shared_mutex g_mutex;
nlohmann::json& values() {
  // Not freed, so reads during process exit still find it.
  static nlohmann::json* v = new nlohmann::json(nlohmann::json::object());
  return *v;
}
}  // namespace

std::optional<std::string> load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, bad JSON comes back as a discarded value.
  auto parsed = nlohmann::json::parse(ss.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return "Settings file " + file.string() + " is not a JSON object; built-in defaults are used";
  std::unique_lock lock(g_mutex);
  values() = std::move(parsed);
  return std::nullopt;
}

std::string get(std::string_view key, std::string_view fallback) {
  std::shared_lock lock(g_mutex);
  auto it = values().find(key);
  // A value that is not a string counts as missing.
  if (it != values().end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

void replace(nlohmann::json v) {
  std::unique_lock lock(g_mutex);
  values() = v.is_object() ? std::move(v) : nlohmann::json::object();
}

}  // namespace tessaran::settings
