// What a command body sees: its typed argument reader, the shared state, the
// shell, and the reply it gives.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaran {

struct AppState;
class AppHandle;

// The arguments of one call as the page sent them: the JSON text of one object,
// or a raw byte payload.
struct Payload {
  bool is_bytes = false;
  std::string text;
  std::vector<uint8_t> bytes;

  static Payload json(std::string text) { return Payload{false, std::move(text), {}}; }
  static Payload raw(std::vector<uint8_t> bytes) { return Payload{true, {}, std::move(bytes)}; }
};

// The invalid-arguments rejection; its text names the key and the command.
class InvalidArgs : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads arguments by key without building a tree of the whole payload: the
// object is indexed once, and each value is parsed from its own text when read.
class Args {
 public:
  Args(std::string command, Payload payload);
  Args(Args&&) noexcept;
  Args& operator=(Args&&) noexcept;
  ~Args();

  // Required: a missing key, a null, a wrong type or a byte payload throws InvalidArgs.
  template <class T>
  T get(std::string_view key) const {
    T out{};
    read(key, /*required=*/true, &out);
    return out;
  }
  // Optional: absent when the key is missing or null.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    T out{};
    if (!read(key, /*required=*/false, &out)) return std::nullopt;
    return out;
  }
  // Any JSON value, required; null is a value.
  nlohmann::json value(std::string_view key) const;
  // The raw JSON text of a key's value; empty when the key is missing.
  std::string_view raw(std::string_view key) const;
  // A required string, uncopied where it needs no unescaping (else decoded into
  // `storage`); valid while the arguments and `storage` are.
  std::string_view text(std::string_view key, std::string& storage) const;

  const std::string& command() const { return command_; }

  // Throws InvalidArgs for a JSON payload that is not one object (or null), so
  // that a command which reads no key is refused too.
  void require_object() const;

 private:
  bool read(std::string_view key, bool required, std::string* out) const;
  bool read(std::string_view key, bool required, bool* out) const;
  bool read(std::string_view key, bool required, int64_t* out) const;
  bool read(std::string_view key, bool required, int32_t* out) const;
  bool read(std::string_view key, bool required, uint64_t* out) const;
  bool read(std::string_view key, bool required, uint32_t* out) const;
  bool read(std::string_view key, bool required, uint16_t* out) const;
  bool read(std::string_view key, bool required, double* out) const;
  bool read(std::string_view key, bool required, std::vector<float>* out) const;
  bool read(std::string_view key, bool required, std::vector<double>* out) const;
  bool read(std::string_view key, bool required, std::vector<uint8_t>* out) const;
  bool read(std::string_view key, bool required, std::vector<std::string>* out) const;
  bool read(std::string_view key, bool required, std::map<std::string, std::string>* out) const;
  bool read(std::string_view key, bool required, nlohmann::json* out) const;  // object or array

  // The value text for `key`, or nullopt (missing or null). Throws for a byte
  // payload, a malformed object, and a required key that is missing.
  std::optional<std::string_view> locate(std::string_view key, bool required) const;
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  std::string command_;
  struct Index;  // the payload and its index
  std::unique_ptr<Index> index_;
};

// The single answer of a command: a JSON value, or a failure text.
class Reply {
 public:
  static Reply ok(const nlohmann::json& value = nullptr) { return Reply(true, value.dump()); }
  // A record whose key order is fixed (nlohmann::json sorts keys).
  static Reply ok_ordered(const nlohmann::ordered_json& value) { return Reply(true, value.dump()); }
  // An already serialised JSON value, passed through as text.
  static Reply ok_raw(std::string json_text) { return Reply(true, std::move(json_text)); }
  static Reply err(std::string text) { return Reply(false, std::move(text)); }

  bool is_ok() const { return ok_; }
  // JSON text of the value, or the failure text.
  const std::string& body() const { return body_; }
  std::string take_body() { return std::move(body_); }

 private:
  Reply(bool ok, std::string body) : ok_(ok), body_(std::move(body)) {}
  bool ok_;
  std::string body_;
};

// One call of a command from a page, as the shell hands it on.
struct Invocation {
  std::string command;
  Payload payload;
  std::string window;  // calling window's label
  std::shared_ptr<AppState> state;
  std::shared_ptr<AppHandle> app;
  std::function<void(Reply)> respond;  // called exactly once
};

// The end of the event loop: asked for (a signal, an exit, a restart), then reached.
enum class RunEvent { Ready, ExitRequested, Exit, Other };

struct CommandContext {
  std::string command;
  Args args;
  std::shared_ptr<AppState> state;
  std::shared_ptr<AppHandle> app;
  std::string window;  // label of the calling window
};

}  // namespace tessaran
