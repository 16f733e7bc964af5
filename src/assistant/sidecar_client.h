// The requests the page sends to the local language-model server: a path below
// its address and a JSON body, answered whole or as a stream of text deltas.
#pragma once

#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tessaran::assistant {

// POSTs `body` to `path`: the answer's JSON text, or the error text.
Outcome<std::string> sidecar_request(const std::string& path, const nlohmann::json& body);

struct StreamCallbacks {
  // Each non-empty text delta, in order.
  std::function<void(const std::string& delta)> on_delta;
  // Once the server has answered: the end of the stream, with its error if any.
  std::function<void(const std::optional<std::string>& error)> on_done;
};

// POSTs `body` (an object or null) with "stream": true to `path` and reads the
// event stream up to "[DONE]". The call's error text, or nothing.
std::optional<std::string> sidecar_stream_request(const std::string& path, nlohmann::json body,
                                                  const StreamCallbacks& callbacks);

// The same in two steps: this one checks and sends the request without waiting
// for the server; the step it returns reads the stream. The callbacks must
// outlive that step.
std::function<std::optional<std::string>()> start_stream_request(const std::string& path, nlohmann::json body,
                                                                 const StreamCallbacks& callbacks);

}  // namespace tessaran::assistant
