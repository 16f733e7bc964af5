// Calls commands through a table the way the shell does, and waits for the answer.
#pragma once

#include "commands/registry.h"
#include "fakes/fake_app.h"
#include "state.h"

#include <chrono>
#include <future>
#include <optional>

namespace tessaran::testing {

struct CallResult {
  bool known = true;    // false: the registry did not know the name
  bool ok = false;
  std::string body;     // JSON text of the value, or the error text
  nlohmann::json value() const { return nlohmann::json::parse(body); }
};

// The table of `Families`, built on first use: the commands a test exercises.
template <CommandFamily... Families>
const CommandTable& table_of() {
  static const CommandTable table = CommandTable::with({Families...});
  return table;
}

inline CallResult call_command(const CommandTable& table, const std::string& name, const std::string& args_json,
                               std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto promise = std::make_shared<std::promise<tessaran::Reply>>();
  auto future = promise->get_future();
  Invocation inv{name, Payload::json(args_json), "main", std::move(state), std::move(app),
                 [promise](tessaran::Reply r) { promise->set_value(std::move(r)); }};
  if (!invoke_handler(std::move(inv), table)) return CallResult{false, false, {}};
  if (future.wait_for(limit) != std::future_status::ready) return CallResult{true, false, "<no answer in time>"};
  tessaran::Reply r = future.get();
  return CallResult{true, r.is_ok(), r.take_body()};
}

}  // namespace tessaran::testing
