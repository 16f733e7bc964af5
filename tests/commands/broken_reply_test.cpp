// Every caller of the HTTP layer against an answer whose head arrives and whose
// body then breaks: the server closes the connection, or it goes quiet until the
// stall limit ends the transfer. What the caller reports is the text for a body
// that could not be read, never the one for a request that got no answer.
#include "fakes/fake_browser.h"
#include "auth/firebase.h"
#include "auth/sign_in.h"
#include "commands/upload_commands.h"
#include "fakes/command_harness.h"
#include "fakes/fake_app.h"
#include "net/http.h"
#include "fakes/test_server.h"
#include "state.h"
#include "support/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tessaran {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RawRequest;
using testing::Reply;
using testing::TestServer;

// Close ends the connection right after the head; Stall keeps it open and silent, so that only the
// stall limit can end the transfer.
enum class Break { Close, Stall };

// A head that promises 64 bytes, then nothing: closed at once, or held open.
Reply broken(int status, Break how, const std::string& type = "application/json") {
  // The announced length is what makes the body broken: 64 bytes are promised and none sent, so
  // the end of the connection is an error. Without a length, a closed connection would be the
  // normal end of an empty body. The 30 seconds of a stall are far beyond the 50 ms cap the test
  // sets, so the client gives up first.
  return Reply{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                   "\r\nContent-Length: 64\r\nConnection: close\r\n\r\n",
               how == Break::Stall ? std::chrono::milliseconds(30'000) : std::chrono::milliseconds(0)};
}

Reply whole(int status, const std::string& body, const std::string& headers = {}) {
  return Reply{testing::http_reply(status, body, headers)};
}

class BrokenReplies : public ::testing::Test {
 public:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("broken-replies-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home" / "Downloads");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    // An opener that does nothing keeps the export row from starting a viewer on the machine that
    // runs the tests.
    set_document_opener([](const std::filesystem::path&) {});
  }
  void TearDown() override {
    // The stall cap, the settings and the opener belong to the process, not to this fixture, so
    // they are put back here for the tests that follow.
    http::testing::cap_stall_limit(std::nullopt);
    settings::replace(json::object());
    set_document_opener(nullptr);
    std::filesystem::remove_all(root);
  }

  // A signed-in state whose backend and every other host is `origin`.
  std::shared_ptr<AppState> state_for(const TestServer& server, bool fresh_token = true) {
    // Sign-in, token and local model requests all reach the same server as the backend, so a row's
    // answer function has to tell them apart by target or method.
    settings::replace({{"identity_toolkit_url", server.origin()},
                       {"secure_token_url", server.origin()},
                       {"google_auth_url", server.origin() + "/auth"},
                       {"google_token_url", server.origin() + "/token"},
                       {"sidecar_port", std::to_string(server.port())}});
    BackendConfig config;
    config.default_api_base_url = server.origin();
    config.firebase_api_key = "key";
    auto state = AppState::create_with(config, AudioCache{root / "cache"});
    // The lock is held until the function returns; the caller gets the state with the tokens set
    // and the lock released.
    auto lock = state->auth->lock();
    lock->id_token = "id";
    lock->refresh_token = "refresh";
    // Without this the expiry keeps its default, and a command that needs a token has to refresh
    // it first. That is how the token refresh row makes the broken reply meet the refresh and not
    // the API request.
    if (fresh_token) lock->expires_at = BootClock::now() + std::chrono::hours(1);
    return state;
  }

  std::filesystem::path root;
};

// What a path reported: its answer, then every event it emitted, in order.
using Lines = std::vector<std::string>;

// The JSON objects keep their keys sorted, so a dumped payload has one fixed spelling: "error"
// comes before "sessionId" or "streamId" in the expected lines, whatever order the sender used.
Lines answered(const testing::CallResult& r, const testing::FakeApp& app) {
  Lines out{(r.ok ? "ok: " : "error: ") + r.body};
  for (const auto& e : app.events()) out.push_back(e.event + " " + e.payload.dump());
  return out;
}

// For sign-in calls that are made directly and emit nothing to a FakeApp. The value of a success
// is dropped, since the rows expect an error and a plain "ok" is enough to fail them.
template <class T>
Lines answered(const auth::AuthResult<T>& r) {
  if (!r) return {"error: " + r.error().message};
  return {"ok"};
}

// The stand-in for Google's authorization page: straight back to the listener.
Reply google_redirect(const RawRequest& r) {
  std::string redirect, state;
  // Only the part after '?' is parsed as a form. The state value goes back unchanged, because a
  // listener following OAuth compares it with the one it sent.
  for (const auto& [k, v] : auth::parse_form(r.target.substr(r.target.find('?') + 1))) {
    if (k == "redirect_uri") redirect = v;
    if (k == "state") state = v;
  }
  return whole(302, "", "Location: " + redirect + "/?code=c&state=" + state + "\r\n");
}

// Each row pairs a server behaviour with a way to call the code and the lines expected from it.
// The rows run once with closed and once with stalled bodies against the same expectations, so a
// caller's text may differ between the two only where the expected line ends in "…".
TEST_F(BrokenReplies, EveryCallerReportsTheUnreadableBody) {
  struct Row {
    const char* name;
    std::function<Reply(const RawRequest&, Break)> answer;
    std::function<Lines(BrokenReplies&, const TestServer&)> run;
    Lines want;  // a line ending in "…" is a prefix
  };
  // For rows in which the first request to arrive is already the one that breaks; the request
  // itself is ignored.
  const auto always = [](int status, std::string type = "application/json") {
    return [status, type](const RawRequest&, Break how) { return broken(status, how, type); };
  };
  // The returned function runs long after this call has ended, so it holds name, args and
  // fresh_token by value. Each run makes its own FakeApp, which keeps the events of one row out of
  // the next.
  const auto command = [](std::string name, json args, bool fresh_token = true) {
    return [name, args, fresh_token](BrokenReplies& t, const TestServer& server) {
      auto app = std::make_shared<testing::FakeApp>();
      auto r = testing::call_command(testing::table_of<register_api_proxy, register_upload_commands, register_sidecar_commands>(), name, args.dump(), t.state_for(server, fresh_token), app);
      return answered(r, *app);
    };
  };
  // The background upload of one cached recording; `broken_step` breaks, the
  // steps before it succeed.
  const auto upload = [](const std::string& broken_step, int status) {
    return [broken_step, status](const RawRequest& r, Break how) {
      // The step is read from the request: a target ending in ":prepareUpload" is the prepare, a
      // PUT is the upload of the bytes, and whatever remains is the commit.
      const std::string step = r.target.ends_with(":prepareUpload") ? "prepare"
                               : r.method == "PUT"                  ? "put"
                                                                    : "commit";
      if (step == broken_step) return broken(status, how);
      // The server's port is not known when the table is built, so the upload URL takes its host
      // and port from the Host header of the prepare request. The PUT then comes back to this same
      // server.
      if (step == "prepare") return whole(200, R"({"uploadUrl":"http://)" + r.header("Host") + R"(/put"})");
      return whole(200, "");
    };
  };
  const auto run_upload = [](BrokenReplies& t, const TestServer& server) {
    auto state = t.state_for(server);
    std::filesystem::create_directories(t.root / "cache");
    std::ofstream(t.root / "cache" / "s.wav", std::ios::binary) << "hello";
    testing::FakeApp app;
    // Called directly, not through a command, so the events are all there is to compare. The last
    // argument replaces the wait with one that returns at once.
    upload_cached_session(UploadJob{"s", (t.root / "cache" / "s.wav").string(), server.origin(), state}, app,
                          [](std::chrono::seconds) {});
    Lines out;
    for (const auto& e : app.events()) out.push_back(e.event + " " + e.payload.dump());
    return out;
  };
  const auto stream_args = [](json body) {
    return json{{"streamId", "s1"}, {"path", "/v1/chat/completions"}, {"body", body}};
  };
  // The upload URL needs the origin of a running server, so the command is put together inside the
  // run function and called on the spot. Eight base64 characters with one pad decode to 8 / 4 * 3
  // - 1 = 5 bytes, the size the success row expects.
  const auto signed_upload = [command](BrokenReplies& t, const TestServer& server) {
    return command("upload_bytes_to_url", {{"uploadUrl", server.origin() + "/put"},
                                           {"contentType", "image/png"},
                                           {"dataBase64", "aGVsbG8="},
                                           {"extraHeaders", json::object()}})(t, server);
  };
  const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

  // Two patterns recur. After a 2xx head the caller needs the body, so the failed read itself is
  // the error. After a 4xx or 5xx head the status is the error, and the unreadable body only
  // leaves an empty text behind the last colon. The chat stream with a 2xx head differs: the
  // command answers ok and the failure arrives as an event.
  const std::vector<Row> rows = {
      {"proxy, 2xx head", always(200), command("api_get", {{"path", "/v1/x"}}),
       {"error: Failed to read response: …"}},
      {"proxy, 4xx head", always(404), command("api_post", {{"path", "/v1/x"}, {"body", json::object()}}),
       {"error: Failed to read response: …"}},
      {"chat stream, 2xx head", always(200, "text/event-stream"),
       command("api_stream_post", {{"path", "/v1/chat/stream"}, {"body", json::object()}}),
       {"ok: null", R"(chat-stream {"message":"Stream error: …)"}},
      {"chat stream, 4xx head", always(401),
       command("api_stream_post", {{"path", "/v1/chat/stream"}, {"body", json::object()}}), {"error: 401: "}},
      {"local model request", always(200),
       command("gemma_sidecar_request", {{"path", "/v1/chat/completions"}, {"body", json::object()}}),
       {"error: Failed to read response: …"}},
      {"local model stream, 2xx head", always(200, "text/event-stream"),
       command("gemma_sidecar_stream_request", stream_args(nullptr)),
       {"error: SSE read error: …", R"(gemma-stream-done {"error":"SSE read error: …)"}},
      {"local model stream, 5xx head", always(500), command("gemma_sidecar_stream_request", stream_args(nullptr)),
       {"error: llama-server returned 500 Internal Server Error: ",
        R"(gemma-stream-done {"error":"llama-server returned 500 Internal Server Error: ","streamId":"s1"})"}},
      {"export download", always(200, "application/pdf"),
       [command](BrokenReplies& t, const TestServer& server) {
         return command("download_and_open_export", {{"url", server.origin() + "/e.pdf"}, {"filename", "e.pdf"}})(t, server);
       },
       {"error: レスポンス読み取りに失敗: …"}},
      {"token refresh, 4xx head", always(400), command("api_get", {{"path", "/v1/x"}}, /*fresh_token=*/false),
       {"error: Firebase token refresh failed: "}},
      {"provider sign-in, 4xx head", always(400),
       [](BrokenReplies& t, const TestServer& server) {
         // The state is dropped at once; the call is made for the settings it replaces, which send
         // the sign-in request to this server.
         t.state_for(server);
         return answered(auth::sign_in_with_idp("key", "google-token", "google.com"));
       },
       {"error: Firebase sign-in failed: "}},
      {"custom-token sign-in, 4xx head", always(400),
       [](BrokenReplies& t, const TestServer& server) {
         t.state_for(server);
         return answered(auth::sign_in_with_custom_token("key", "custom"));
       },
       {"error: Firebase custom token sign-in failed: "}},
      {"Google token exchange, 4xx head",
       [](const RawRequest& r, Break how) { return r.target.starts_with("/auth") ? google_redirect(r) : broken(400, how); },
       [](BrokenReplies& t, const TestServer& server) {
         auto state = t.state_for(server);
         testing::FakeBrowser browser;
         auto r = auth::sign_in_google(*state);
         // This error is a plain string without a message member, so the line is built here and
         // not by answered().
         return Lines{"error: " + (r ? std::string("<signed in>") : r.error())};
       },
       {"error: Token exchange failed: "}},
      {"upload prepare, 4xx head", upload("prepare", 403), run_upload,
       {R"(audio-upload-failed {"error":"Prepare failed (403 Forbidden): ","sessionId":"s"})"}},
      {"upload prepare, 2xx head", upload("prepare", 200), run_upload,
       {R"(audio-upload-failed {"error":"Failed to parse prepare response: …)"}},
      {"upload PUT, 4xx head", upload("put", 403), run_upload,
       {R"(audio-upload-failed {"error":"Upload failed (403 Forbidden): ","sessionId":"s"})"}},
      {"upload commit, 5xx head", upload("commit", 500), run_upload,
       {R"(audio-upload-failed {"error":"Commit failed (500 Internal Server Error): ","sessionId":"s"})"}},
      // Neither the PUT's nor the commit's body is read: a 2xx head is success.
      {"upload commit, 2xx head", upload("commit", 200), run_upload, {R"(audio-upload-complete {"sessionId":"s"})"}},
      {"signed-URL upload, 4xx head", always(403), signed_upload, {"error: Upload failed with status 403 Forbidden: "}},
      {"signed-URL upload, 2xx head", always(200), signed_upload,
       {R"(ok: {"size":5,"sha256":")" + hello_sha + R"("})"}},
  };

  // The cap is set anew for both kinds, and the empty value for Close lifts it, so those transfers
  // run under the callers' own limits.
  for (const Break how : {Break::Close, Break::Stall}) {
    // A stalled body ends after a short limit instead of the callers' own.
    http::testing::cap_stall_limit(how == Break::Stall ? std::optional(50ms) : std::nullopt);
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (how == Break::Stall ? ", stalled" : ", closed"));
      // A new server for each row and kind, so no connection or request carries over. The handler
      // refers to row and how, which both outlive the server.
      TestServer server([&](const RawRequest& r) { return row.answer(r, how); });
      const Lines got = row.run(*this, server);
      // With a different number of lines the comparison below could read past the end of want. The
      // failure is recorded without ending the test, so the remaining rows still run.
      if (got.size() != row.want.size()) {
        ADD_FAILURE() << ::testing::PrintToString(got);
        continue;
      }
      for (size_t i = 0; i < got.size(); ++i) {
        const std::string& want = row.want[i];
        // The ellipsis takes three bytes in UTF-8, hence the computed size: "error: SSE read
        // error: …" demands only that the line starts with "error: SSE read error: ". The rest
        // depends on how the transfer ended.
        if (want.ends_with("…"))
          EXPECT_TRUE(got[i].starts_with(want.substr(0, want.size() - std::string("…").size()))) << got[i];
        else
          EXPECT_EQ(got[i], want);
      }
    }
  }
}

}  // namespace
}  // namespace tessaran
