// The bridge over a real web view: the large messages of a window's page come
// through the app scheme and reach the commands as posted ones do, requests to
// the bridge's address from anything but the bridge of a window's page are
// refused, and what peers answer reaches the page as JSON.parse gives it.
#include "commands/registry.h"
#include "fakes/command_harness.h"
#include "fakes/fake_app.h"
#include "fakes/test_server.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/config.h"
#include "shell/scheme_gtk.h"
#include "shell/window_gtk.h"
#include "state.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/settings.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <optional>

namespace tessaran::shell {
const AssetTable& bridge_page_assets();
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::XServer;

constexpr const char* kTarget = "tessaran_desktop_lib::shell";

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Texts as a failure shows them: a long one by its length and its ends.
std::string shown(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts)
    out += (out.empty() ? "" : ", ") +
           (t.size() <= 80 ? t : std::to_string(t.size()) + " characters " + t.substr(0, 30) + "…" + t.substr(t.size() - 30));
  return "[" + out + "]";
}

// The fake shell whose events go to the pages through the bridge.
class BridgedApp : public testing::FakeApp {
 public:
  Bridge* bridge = nullptr;
  void emit_json(std::string_view event, std::string payload_json) override {
    bridge->emit(std::nullopt, event, std::move(payload_json));
  }
};

std::atomic<int> g_panics{0};

class BridgeOverWebView : public ::testing::Test, public WindowEvents {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "needs Xvfb";
    context_ = webkit_web_context_new_ephemeral();
    register_app_scheme(context_, bridge_page_assets());
    queue_ = std::make_shared<MainQueue>(
        [this] {
          g_idle_add(+[](gpointer q) -> gboolean {
            static_cast<MainQueue*>(q)->drain();
            return G_SOURCE_REMOVE;
          }, queue_.get());
        },
        [this](const PageRef& page, const std::string& script) { bridge_->deliver(page, script); });
    Bridge::Options options;
    options.invoke = [this](Invocation inv) { return take(std::move(inv)); };
    options.app = app_;
    bridge_ = std::make_unique<Bridge>(std::move(options), queue_);
    app_->bridge = bridge_.get();
  }

  void TearDown() override {
    if (window_) {
      bridge_->remove_page("main");
      gtk_widget_destroy(window_->widget());
    }
    if (foreign_) gtk_widget_destroy(foreign_);
    if (context_) g_object_unref(context_);
    pump_until([] { return !g_main_context_pending(nullptr); }, 2s);
  }

  // The window `main` with the fixture page at `path`.
  void open_main(const std::string& path = "/index.html") {
    WindowConfig config;
    config.label = "main";
    config.title = "bridge";
    config.width = 320;
    config.height = 240;
    const std::string nonce = bridge_nonce();
    window_ = GtkWindowHandle::create(config, context_, nullptr, bridge_script("main", nonce, GtkWindowHandle::kPreventsCapture), *this);
    bridge_->add_page("main", nonce, [w = window_.get()](const std::string& batch) { w->deliver(batch); });
    window_->show();
    webkit_web_view_load_uri(window_->view(), (std::string(kOrigin) + path).c_str());
  }

  // A view of no window, in the same context, with `html` at the address `base`;
  // its title once the page has set one.
  std::string foreign_page_title(const char* html, const char* base) {
    foreign_ = gtk_offscreen_window_new();
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    gtk_container_add(GTK_CONTAINER(foreign_), GTK_WIDGET(view));
    gtk_widget_show_all(foreign_);
    webkit_web_view_load_html(view, html, base);
    auto title = [&] {
      const char* t = webkit_web_view_get_title(view);
      return std::string(t ? t : "");
    };
    pump_until([&] { return !title().empty(); }, 30s);
    return title();
  }

  // The fixture page's commands: `take` answers with the length of its
  // arguments' text (fails when they hold "fail"), `report` ends the page's run.
  bool take(Invocation inv) {
    if (inv.command == "report") {
      report_ = nlohmann::json::parse(inv.payload.text);
      inv.respond(Reply::ok());
      return true;
    }
    if (inv.command == "bodies") {
      inv.respond(Reply::ok(bodies_));
      return true;
    }
    if (commands_) {
      inv.state = state_;
      return invoke_handler(std::move(inv), *commands_);
    }
    const bool fail = nlohmann::json::parse(inv.payload.text).contains("fail");
    taken_.push_back(inv.payload.text);
    inv.respond(fail ? Reply::err("deliberate failure") : Reply::ok(inv.payload.text.size()));
    return true;
  }

  // --- WindowEvents, as the shell hands them on ---
  void message(GtkWindowHandle& w, std::string text) override {
    bridge_->on_message(w.label(), webkit_web_view_get_uri(w.view()), std::move(text));
  }
  void page_committed(GtkWindowHandle& w) override { bridge_->page_committed(w.label()); }
  bool close_requested(GtkWindowHandle&) override { return false; }
  void focus_changed(GtkWindowHandle&, bool) override {}

  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<BridgedApp> app_ = std::make_shared<BridgedApp>();
  // The program's commands the page may call besides report and bodies, and their state.
  const CommandTable* commands_ = nullptr;
  std::shared_ptr<AppState> state_;
  nlohmann::json bodies_ = nlohmann::json::array();  // [{name, text}] for the page
  std::shared_ptr<MainQueue> queue_;
  std::unique_ptr<Bridge> bridge_;
  std::shared_ptr<GtkWindowHandle> window_;
  GtkWidget* foreign_ = nullptr;
  std::vector<std::string> taken_;  // the arguments' text of every `take`, in order
  std::optional<nlohmann::json> report_;
};

TEST_F(BridgeOverWebView, LargeInvocationsReachTheCommandAsSentInOrderAndTheirRepliesSettleTheCalls) {
  log::testing::Capture logs;
  open_main();
  ASSERT_TRUE(pump_until([&] { return report_.has_value(); }, 60s)) << "the page did not report";
  ASSERT_FALSE(report_->contains("error")) << report_->dump();

  const std::string base64 = repeat("QUJD", 700000);
  const std::string large = R"({"dataBase64":")" + base64 + R"(","name":"été \"quoted\"\n\\","n":[1,2.5]})";
  const std::string failing = R"({"dataBase64":")" + base64 + R"(","fail":true})";
  ASSERT_GE(large.size(), kLargeMessage);
  // The small call sent between the two large ones waited for the first; the
  // forged message below is not among them.
  const std::vector<std::string> expected = {large, R"({"small":true})", failing};
  EXPECT_TRUE(taken_ == expected) << "taken " << shown(taken_) << ", not " << shown(expected);
  EXPECT_EQ((*report_)["results"], nlohmann::json::parse("[{\"resolved\":" + std::to_string(large.size()) +
                                                         "},{\"resolved\":14},{\"rejected\":\"deliberate failure\"}]"));

  // Without the window's nonce the request is taken as the page's and refused by
  // the bridge, unanswered as a posted message would be; the address takes no GET.
  EXPECT_EQ((*report_)["forgedStatus"], 204);
  EXPECT_TRUE(logs.contains("main: bridge message refused", kTarget));
  EXPECT_EQ((*report_)["getStatus"], 405);
}

TEST_F(BridgeOverWebView, RequestsFromAViewOfNoWindowAreRefused) {
  struct Case {
    const char* base;
    const char* title;  // the page's outcome; empty: any failure
  };
  const Case cases[] = {
      {"tessaran://app/index.html", "403"},  // a page of the origin in a view that is no window's
      {"tessaran://elsewhere/", ""},         // another origin
  };
  const char* html = R"(<script>
    fetch('tessaran://app/__bridge', { method: 'POST', body: JSON.stringify({ k: 'invoke', id: 1, cmd: 'take', args: {} }) })
      .then((r) => { document.title = String(r.status); }, (e) => { document.title = 'failed: ' + e; });
  </script>)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    log::testing::Capture logs;
    const std::string title = foreign_page_title(html, c.base);
    if (*c.title) {
      EXPECT_EQ(title, c.title);
    }
    EXPECT_NE(title, "204");
    EXPECT_FALSE(title.empty());
    EXPECT_TRUE(taken_.empty());
    EXPECT_TRUE(logs.contains("bridge request from a view of no window of the origin refused", kTarget));
    gtk_widget_destroy(std::exchange(foreign_, nullptr));
  }
}

// Valid JSON a peer may answer with, through the REST proxy, the chat stream and the
// local model's request: the page gets what JSON.parse of the text gives (a number
// beyond a double's range as Infinity, an own "__proto__" key, an unpaired
// surrogate, the last of duplicate keys), or the call is rejected where JSON.parse
// fails too; no call stays pending and nothing reaches the crash reporter.
TEST_F(BridgeOverWebView, PeerRepliesReachThePageAsJsonParseGivesThemAndNoCallStaysPending) {
  std::string records = "[";
  while (records.size() < 10'000'000)
    records += R"({"id":"s-)" + std::to_string(records.size()) + R"(","title":"会議 \"週次\"\n","score":1.5e-3},)";
  records.back() = ']';
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"a number beyond a double", R"({"x":1e400,"y":-1e400,"z":1e-400})"},
      {"__proto__ once", R"({"__proto__":{"polluted":true},"a":1})"},
      {"__proto__ twice", R"({"__proto__":1,"__proto__":{"b":2}})"},
      {"an unpaired surrogate", R"([{"title":"a\ud800b"},{"title":"\udc00"}])"},
      {"duplicate keys", R"({"a":1,"a":[2],"b":{"c":1,"c":null}})"},
      {"deep nesting", std::string(100'000, '[') + std::string(100'000, ']')},
      {"10 MB", records},
  };
  for (const auto& [name, text] : bodies) bodies_.push_back({{"name", name}, {"text", text}});

  const auto body_of = [&](const std::string& target) -> const std::string& {
    return bodies.at(std::stoul(target.substr(target.rfind('/') + 1))).second;
  };
  testing::TestServer server([&](const testing::RawRequest& r) {
    if (r.target.starts_with("/chat/"))
      return testing::Reply{testing::http_reply(200, "data: " + body_of(r.target) + "\n\n", "Content-Type: text/event-stream\r\n")};
    return testing::Reply{testing::http_reply(200, body_of(r.target), "Content-Type: application/json\r\n")};
  });
  settings::replace({{"sidecar_port", std::to_string(server.port())}});
  BackendConfig config;
  config.default_api_base_url = server.origin();
  state_ = AppState::create_with(config, AudioCache{std::filesystem::temp_directory_path() / "bridge-replies-cache"});
  {
    auto auth = state_->auth->lock();
    auth->id_token = "id";
    auth->refresh_token = "refresh";
    auth->expires_at = BootClock::now() + std::chrono::hours(1);
  }
  commands_ = &testing::table_of<register_api_proxy, register_sidecar_commands>();
  g_panics = 0;
  set_panic_reporter(+[](const PanicInfo&) { ++g_panics; });

  open_main("/replies.html");
  const bool reported = pump_until([&] { return report_.has_value(); }, 240s);
  settings::replace(nlohmann::json::object());
  ASSERT_TRUE(reported) << "the page did not report";
  ASSERT_FALSE(report_->contains("error")) << report_->dump();
  EXPECT_EQ(g_panics, 0);
  const auto& rows = (*report_)["rows"];
  EXPECT_EQ(rows.size(), bodies.size() * 3);
  for (const auto& row : rows) {
    const std::string outcome = row["outcome"];
    EXPECT_TRUE(outcome == "as JSON.parse gives" || outcome == "rejected, as JSON.parse fails")
        << row["name"].get<std::string>() << " through " << row["path"].get<std::string>() << ": " << outcome;
  }
}

// The page's bridge keeps a growing text: its listeners get the whole text from what
// was added, and a page loaded anew is sent the whole text first.
TEST_F(BridgeOverWebView, AGrowingTextReachesTheListenersWholeFromWhatWasAdded) {
  open_main("/text.html");
  // What the page's listener heard next: the page hands back every event as it came.
  const auto next = [&] {
    const auto n = taken_.size();
    return pump_until([&] { return taken_.size() > n; }, 60s) ? nlohmann::json::parse(taken_.back()) : nlohmann::json();
  };
  const auto grow = [&](size_t kept, const std::string& added) {
    bridge_->emit_text("grow", "s", R"({"type":"partial"})", kept, added);
    return next();
  };
  const auto event = [](std::string text, size_t at, std::string added) {
    return nlohmann::json{{"keys", {"type", "text"}}, {"text", text}, {"at", at}, {"added", added}};
  };
  const nlohmann::json ready = {{"ready", true}};
  ASSERT_TRUE(pump_until([&] { return !taken_.empty(); }, 60s));
  EXPECT_EQ(nlohmann::json::parse(taken_.back()), ready);
  EXPECT_EQ(grow(0, "一つ目"), event("一つ目", 0, "一つ目"));
  // Bytes are kept on the native side, characters on the page's.
  EXPECT_EQ(grow(9, "、\"二\"\n😀"), event("一つ目、\"二\"\n😀", 3, "、\"二\"\n😀"));

  webkit_web_view_reload(window_->view());
  EXPECT_EQ(next(), ready);
  EXPECT_EQ(grow(22, "三"), event("一つ目、\"二\"\n😀三", 0, "一つ目、\"二\"\n😀三"));
  EXPECT_EQ(grow(25, "四"), event("一つ目、\"二\"\n😀三四", 11, "四"));
}

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

// Bytes the allocator has handed out and not had back, in all arenas and mapped blocks.
long allocated() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
}

// Each delivery hands the engine its batch; nothing of it stays in the program once
// the page has run it (a recording's live transcript goes to both pages a few times
// a minute, each time the whole text).
TEST_F(BridgeOverWebView, ABatchDeliveredToThePageIsReleased) {
  open_main();
  ASSERT_TRUE(pump_until([&] { return report_.has_value(); }, 60s)) << "the page did not report";
  // Scripts run in the order given: once this one has, so have the deliveries before it.
  const auto settled = [&] {
    bool ran = false;
    webkit_web_view_evaluate_javascript(
        window_->view(), "0", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer done) {
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(v);
          *static_cast<bool*>(done) = true;
        },
        &ran);
    return pump_until([&] { return ran; }, 30s);
  };
  const std::string batch = event_item("nobody-listens", nlohmann::json(std::string(1 << 20, 'a')).dump());
  window_->deliver(batch);  // the engine's buffers for a batch of this size made once
  ASSERT_TRUE(settled());
  const long before = allocated();
  constexpr int kBatches = 24;
  for (int i = 0; i < kBatches; ++i) window_->deliver(batch);
  ASSERT_TRUE(settled());
  EXPECT_LT(allocated() - before, long(kBatches) * long(batch.size()) / 4)
      << "of " << kBatches << " batches of " << batch.size() << " bytes";
}

}  // namespace
}  // namespace tessaran::shell
