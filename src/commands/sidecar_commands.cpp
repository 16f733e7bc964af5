// The local language-model server's commands: start, status, stop, and the
// requests forwarded to it.
#include "assistant/sidecar.h"
#include "assistant/sidecar_client.h"
#include "commands/registry.h"
#include "state.h"
#include "support/app_handle.h"

namespace tessaran {

namespace {

void emit_ordered(CommandContext& c, std::string_view event, const nlohmann::ordered_json& payload) {
  if (c.app) c.app->emit_json(event, payload.dump());
}

// The request is sent from the calling thread (the server is local), so that the
// hand-off to the pool overlaps the server's work; a large body is read on the pool.
CommandRest gemma_sidecar_stream_request(CommandContext& c) {
  const auto start = [&c] {
    const std::string stream_id = c.args.get<std::string>("streamId");
    std::string path = c.args.get<std::string>("path");
    nlohmann::json body = c.args.value("body");
    auto callbacks = std::make_shared<assistant::StreamCallbacks>();
    callbacks->on_delta = [&c, stream_id](const std::string& delta) {
      nlohmann::ordered_json j;
      j["streamId"] = stream_id;
      j["delta"] = delta;
      emit_ordered(c, "gemma-stream-delta", j);
    };
    callbacks->on_done = [&c, stream_id](const std::optional<std::string>& error) {
      nlohmann::ordered_json j;
      j["streamId"] = stream_id;
      if (error) j["error"] = *error;
      emit_ordered(c, "gemma-stream-done", j);
    };
    return [callbacks, read = assistant::start_stream_request(path, std::move(body), *callbacks)] {
      if (auto error = read()) return Reply::err(*error);
      return Reply::ok();
    };
  };
  if (c.args.raw("body").size() > kStartedBodyLimit) return [start] { return start()(); };
  return start();
}

}  // namespace

void register_sidecar_commands(CommandTable& t) {
  t.add("ensure_gemma_sidecar", [](CommandContext& c) {
    auto status = c.state->sidecar->ensure();
    if (!status) return Reply::err(status.error());
    return Reply::ok_raw(status->dump());
  });
  t.add("gemma_sidecar_status", [](CommandContext& c) {
    return Reply::ok_raw(assistant::sidecar_status_json(c.state->sidecar->healthy()).dump());
  });
  t.add("stop_gemma_sidecar", [](CommandContext& c) {
    c.state->sidecar->stop();
    return Reply::ok();
  });
  t.add("gemma_sidecar_request", [](CommandContext& c) {
    std::string path = c.args.get<std::string>("path");
    nlohmann::json body = c.args.value("body");
    auto answer = assistant::sidecar_request(path, body);
    if (!answer) return Reply::err(answer.error());
    return Reply::ok_raw(answer.take());
  });
  t.add_started("gemma_sidecar_stream_request", gemma_sidecar_stream_request);
}

}  // namespace tessaran
