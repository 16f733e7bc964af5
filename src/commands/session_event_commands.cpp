/*
 * Opens and closes the session-event WebSocket kept in the shared state, and adds or drops
 * sessions on it. Connecting needs the id token of a signed-in user; subscribing and unsubscribing
 * go to the same session_events object, whose error texts are handed back as error replies.
 */
#include "commands/registry.h"
#include "state.h"
#include "stt/session_events.h"
#include "support/log.h"
#include "support/url.h"

namespace tessaran {
namespace {

constexpr const char* kSessionEventTarget = "tessaran_desktop_lib::commands::session_event_commands";

Reply connect_session_events(CommandContext& c) {
  // The earlier connection ends first, so a failed attempt leaves none.
  c.state->session_events->reset();
  std::optional<std::string> token;
  {
    // The auth lock covers just the copy of the token, so it is not held while the connection is
    // being opened.
    auto lock = c.state->auth->lock();
    token = lock->id_token;
  }
  if (!token) return Reply::err("Not authenticated");
  // The token is encoded because characters such as & or + would otherwise change the meaning of
  // the query.
  auto url = websocket_base_url(api_base_url(*c.state)) + "/ws/sessions?token=" + url::encode_query_value(*token);
  if (auto e = c.state->session_events->open(url, c.app)) return Reply::err("Failed to connect session events: " + *e);
  TLOG_INFO(kSessionEventTarget, "Session events WebSocket connected");
  return Reply::ok(nullptr);
}

Reply disconnect_session_events(CommandContext& c) {
  c.state->session_events->reset();
  TLOG_INFO(kSessionEventTarget, "Session events WebSocket disconnected");
  return Reply::ok(nullptr);
}

Reply subscribe(CommandContext& c) {
  // An engaged optional carries the error text; an empty one means success.
  if (auto e = c.state->session_events->subscribe(c.args.get<std::string>("sessionId"))) return Reply::err(*e);
  return Reply::ok(nullptr);
}

Reply unsubscribe(CommandContext& c) {
  if (auto e = c.state->session_events->unsubscribe(c.args.get<std::string>("sessionId"))) return Reply::err(*e);
  return Reply::ok(nullptr);
}

}  // namespace

void register_session_event_commands(CommandTable& t) {
  t.add("connect_session_events", connect_session_events);
  t.add("disconnect_session_events", disconnect_session_events);
  t.add("subscribe_session", subscribe);
  t.add("unsubscribe_session", unsubscribe);
}

}  // namespace tessaran
