// The bridge's protocol against the fake shell: the messages of the pages, the
// replies and events that reach them, and the shell operations.
#include "shell/bridge.h"

#include "fakes/fake_app.h"
#include "shell/config.h"
#include "shell/origin.h"
#include "shell/permissions.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaran::shell {
namespace {

using testing::FakeApp;

constexpr const char* kPageUrl = "tessaran://app/index.html";

// What one page was given: the calls it settled and the events it got.
struct Settled {
  uint64_t id;
  bool ok;
  nlohmann::json value;
  bool operator==(const Settled&) const = default;
};
void PrintTo(const Settled& s, std::ostream* os) { *os << s.id << (s.ok ? " ok " : " err ") << s.value.dump(); }

// A batch as the page's deliver function reads it: JSON arrays, each followed by ','.
nlohmann::json items_in(const std::string& batch) {
  EXPECT_TRUE(batch.ends_with(',')) << batch;
  return nlohmann::json::parse("[" + batch.substr(0, batch.size() - 1) + "]");
}

// A reply's value goes as the text of its JSON: the value the page parses from it.
std::vector<Settled> settled_in(const std::string& batch) {
  std::vector<Settled> out;
  for (const auto& item : items_in(batch)) {
    EXPECT_EQ(item.size(), 4u);
    EXPECT_EQ(item[0], 1) << item.dump();
    const std::string text = item[3];
    out.push_back({item[1].get<uint64_t>(), item[2].get<bool>(), item[2] ? nlohmann::json::parse(text) : nlohmann::json(text)});
  }
  return out;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = std::make_shared<MainQueue>([this] { ++wakes_; },
                                         [this](const PageRef& page, const std::string& script) {
                                           bridge_->deliver(page, script);
                                         });
    Bridge::Options options;
    options.app = app_;
    options.invoke = [this](Invocation inv) {
      if (inv.command == "no_such_command") return false;
      invocations_.push_back(std::move(inv));
      return true;
    };
    add_builtin_operations(options.operations, "1.3.5", [this] { ++relaunches_; });
    options.operations.add("updater.check", [](ShellCall call) { call.respond(Reply::ok("checked")); });
    bridge_ = std::make_unique<Bridge>(std::move(options), queue_);
    for (std::string label : {"main", "overlay"}) {
      bridge_->add_page(label, "nonce-" + label, [this, label](const std::string& s) { batches_[label].push_back(s); });
      bridge_->page_committed(label);
    }
  }

  void send(const std::string& label, nlohmann::json message, const char* url = kPageUrl) {
    message["n"] = "nonce-" + label;
    bridge_->on_message(label, url, message.dump());
  }
  // Runs the main thread's queue; the batches each page was given since the last call.
  std::vector<std::string> batches(const std::string& label) {
    queue_->drain();
    return std::exchange(batches_[label], {});
  }
  std::vector<Settled> settled(const std::string& label) {
    std::vector<Settled> out;
    for (auto& s : batches(label))
      for (auto& one : settled_in(s)) out.push_back(one);
    return out;
  }
  // One shell operation from `label`: what settled its call.
  std::vector<Settled> shell(const std::string& op, nlohmann::json args, const std::string& label = "main") {
    send(label, {{"k", "shell"}, {"id", 5}, {"op", op}, {"args", std::move(args)}});
    return settled(label);
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<MainQueue> queue_;
  std::unique_ptr<Bridge> bridge_;
  std::map<std::string, std::vector<std::string>> batches_;
  std::vector<Invocation> invocations_;
  int wakes_ = 0;
  int relaunches_ = 0;
};

TEST_F(BridgeTest, RefusesMessagesWithoutTheWindowsNonceOrFromAnotherOrigin) {
  struct Case {
    const char* url;
    std::string text;
    const char* said;
  };
  const std::string invoke = R"("k":"invoke","id":1,"cmd":"echo","args":{})";
  const Case cases[] = {
      {kPageUrl, "{" + invoke + "}", "main: bridge message refused"},
      {kPageUrl, "{" + invoke + R"(,"n":"nonce-overlay"})", "main: bridge message refused"},  // another window's
      {kPageUrl, "{" + invoke + R"(,"n":7})", "main: bridge message refused"},
      {kPageUrl, R"(["nonce-main"])", "main: bridge message refused"},
      {kPageUrl, "not json", "main: bridge message refused"},
      {"https://example.com/", "{" + invoke + R"(,"n":"nonce-main"})", "main: bridge message from another origin refused"},
      {"tessaran://application/", "{" + invoke + R"(,"n":"nonce-main"})", "main: bridge message from another origin refused"},
      {nullptr, "{" + invoke + R"(,"n":"nonce-main"})", "main: bridge message from another origin refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " from " + (c.url ? c.url : "nowhere"));
    log::testing::Capture logs;
    bridge_->on_message("main", c.url, c.text);
    EXPECT_TRUE(invocations_.empty());
    EXPECT_TRUE(batches("main").empty());
    EXPECT_TRUE(logs.contains(c.said, "tessaran_desktop_lib::shell"));
  }
  // The same message with the nonce goes through.
  bridge_->on_message("main", kPageUrl, "{" + invoke + R"(,"n":"nonce-main"})");
  EXPECT_EQ(invocations_.size(), 1u);
}

// Only a development build loads the web dev server's pages and lets them reach
// the bridge; a release build loads the embedded interface and refuses them.
TEST_F(BridgeTest, TheDevServerIsReachedOnlyInADevelopmentBuild) {
  const WindowConfig& overlay = app_config().windows.at(1);
  EXPECT_EQ(window_address(overlay, false), "tessaran://app/index.html?view=overlay#overlay");
  EXPECT_EQ(window_address(overlay, true), "http://localhost:1420/index.html?view=overlay#overlay");
  for (const char* uri : {"http://localhost:1420/", "http://localhost:1420", "http://localhost:1420/index.html#overlay"}) {
    EXPECT_TRUE(on_origin(uri, true)) << uri;
    EXPECT_FALSE(on_origin(uri, false)) << uri;
  }
  for (const char* uri : {"http://localhost:14200/", "http://localhost:1420.example/", "https://localhost:1420/",
                          "http://127.0.0.1:1420/"})
    EXPECT_FALSE(on_origin(uri, true)) << uri;

  if (kDevelopmentBuild) GTEST_SKIP() << "a development build";
  EXPECT_EQ(window_address(overlay), "tessaran://app/index.html?view=overlay#overlay");
  log::testing::Capture logs;
  send("main", {{"k", "invoke"}, {"id", 1}, {"cmd", "echo"}}, "http://localhost:1420/index.html");
  EXPECT_TRUE(invocations_.empty());
  EXPECT_TRUE(batches("main").empty());
  EXPECT_TRUE(logs.contains("main: bridge message from another origin refused", "tessaran_desktop_lib::shell"));
}

TEST_F(BridgeTest, InvocationReachesTheCommandAsSentAndItsReplySettlesTheCall) {
  // Arguments go on as their own text: escapes and spacing as the page wrote them.
  const std::string args = R"({"dataBase64":"QUJD\/RA==", "name":"\u00e9t\u00e9", "n":[1, 2.50]})";
  bridge_->on_message("overlay", kPageUrl,
                      R"({"k":"invoke","id":41,"n":"nonce-overlay","cmd":"upload","args":)" + args + "}");
  send("main", {{"k", "invoke"}, {"id", 42}, {"cmd", "echo"}});
  ASSERT_EQ(invocations_.size(), 2u);
  EXPECT_EQ(invocations_[0].command, "upload");
  EXPECT_EQ(invocations_[0].payload.text, args);
  EXPECT_EQ(invocations_[0].window, "overlay");
  EXPECT_EQ(invocations_[0].app, app_);
  EXPECT_EQ(invocations_[1].payload.text, "{}");  // none given

  invocations_[0].respond(Reply::ok({{"stored", true}}));
  invocations_[1].respond(Reply::err("deliberate failure: \"失敗\""));
  EXPECT_EQ(settled("overlay"), (std::vector<Settled>{{41, true, {{"stored", true}}}}));
  EXPECT_EQ(settled("main"), (std::vector<Settled>{{42, false, "deliberate failure: \"失敗\""}}));

  send("main", {{"k", "invoke"}, {"id", 43}, {"cmd", "no_such_command"}});
  EXPECT_EQ(settled("main"), (std::vector<Settled>{{43, false, "Command no_such_command not found"}}));
}

// What the page is given is the reply's text itself, in a JSON string that no
// text can end early; the page parses it. Error texts too, with ill-formed UTF-8
// as U+FFFD.
TEST_F(BridgeTest, RepliesAndPayloadsReachThePageAsTheirOwnText) {
  const std::string separators = "\xE2\x80\xA8\xE2\x80\xA9";  // U+2028, U+2029
  const std::string texts[] = {
      R"({"x":1e400})",
      R"({"__proto__":1,"__proto__":{"b":2}})",
      R"({"t":"a\ud800b","q":"\"\\\/"})",
      R"(["</script>","\u2028"])",
      "[\"" + separators + "\"]",
      std::string(100, '[') + std::string(100, ']'),
  };
  uint64_t id = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    send("main", {{"k", "invoke"}, {"id", ++id}, {"cmd", "echo"}});
    invocations_.back().respond(Reply::ok_raw(text));
    bridge_->emit(std::nullopt, "hello", text);
    const auto main = batches("main");
    ASSERT_EQ(main.size(), 1u);  // not listening: only the reply
    const std::string prefix = "[1," + std::to_string(id) + ",true,";
    ASSERT_EQ(main[0].rfind(prefix, 0), 0u) << main[0];
    ASSERT_TRUE(main[0].ends_with("],"));
    const std::string literal = main[0].substr(prefix.size(), main[0].size() - prefix.size() - 2);
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text);
    // No line ends inside the literal, for any script grammar.
    EXPECT_EQ(literal.find_first_of("\n\r"), std::string::npos);
    EXPECT_EQ(literal.find(separators.substr(0, 3)), std::string::npos);
  }
  send("main", {{"k", "listen"}, {"id", 90}, {"event", "hello"}});
  batches("main");
  bridge_->emit(std::nullopt, "hello", R"({"__proto__":{"polluted":true}})");
  EXPECT_EQ(batches("main"),
            std::vector<std::string>{R"([2,"hello","{\"__proto__\":{\"polluted\":true}}"],)"});

  send("main", {{"k", "invoke"}, {"id", 91}, {"cmd", "echo"}});
  invocations_.back().respond(Reply::err("bad \xFF byte \"quoted\"\n"));
  EXPECT_EQ(settled("main"), (std::vector<Settled>{{91, false, "bad \xEF\xBF\xBD byte \"quoted\"\n"}}));
}

// Every delivery is data for the page's one deliver function, whatever the
// replies and events hold: no text of them becomes code.
TEST_F(BridgeTest, RepliesAndEventsReachThePageAsItemsOfData) {
  send("main", {{"k", "listen"}, {"id", 1}, {"event", "tick"}});
  EXPECT_EQ(batches("main"), std::vector<std::string>{R"([1,1,true,"null"],)"});
  send("main", {{"k", "invoke"}, {"id", 2}, {"cmd", "echo"}});
  send("main", {{"k", "invoke"}, {"id", 3}, {"cmd", "echo"}});
  batches("main");
  invocations_[0].respond(Reply::ok({{"n", 2}}));
  invocations_[1].respond(Reply::err("no \"3\""));
  bridge_->emit(std::nullopt, "tick", R"([3,"x"])");
  EXPECT_EQ(batches("main"), (std::vector<std::string>{R"([1,2,true,"{\"n\":2}"],[1,3,false,"no \"3\""],)",
                                                       R"([2,"tick","[3,\"x\"]"],)"}));
}

TEST_F(BridgeTest, RepliesForOnePageJoinOneBatchUntilOtherWorkComesBetween) {
  for (uint64_t id = 1; id <= 8; ++id) send(id == 4 ? "overlay" : "main", {{"k", "invoke"}, {"id", id}, {"cmd", "echo"}});
  auto reply = [&](size_t i) { invocations_[i].respond(Reply::ok(i + 1)); };
  reply(0), reply(1);         // joined
  reply(3);                   // another page
  reply(2);                   // main again: a new batch
  queue_->post([] {});        // other work between
  reply(4), reply(5);         // joined, after that work
  EXPECT_EQ(wakes_, 1);       // one round of the main loop for all of it
  auto main = batches("main");
  ASSERT_EQ(main.size(), 3u);
  EXPECT_EQ(settled_in(main[0]), (std::vector<Settled>{{1, true, 1}, {2, true, 2}}));
  EXPECT_EQ(settled_in(main[1]), (std::vector<Settled>{{3, true, 3}}));
  EXPECT_EQ(settled_in(main[2]), (std::vector<Settled>{{5, true, 5}, {6, true, 6}}));
  EXPECT_EQ(settled("overlay"), (std::vector<Settled>{{4, true, 4}}));

  // A large reply does not grow a batch; a reply for a page that has gone is dropped.
  reply(6);
  invocations_[7].respond(Reply::ok(std::string(MainQueue::kReplyBatchBytes, 'x')));
  EXPECT_EQ(batches("main").size(), 2u);
  send("main", {{"k", "invoke"}, {"id", 9}, {"cmd", "echo"}});
  bridge_->page_committed("main");
  invocations_.back().respond(Reply::ok());
  EXPECT_TRUE(batches("main").empty());
}

TEST_F(BridgeTest, EventsReachThePagesThatListenInOrderWithTheReplies) {
  send("main", {{"k", "listen"}, {"id", 1}, {"event", "hello"}});
  send("main", {{"k", "listen"}, {"id", 2}, {"event", "hello"}});
  EXPECT_EQ(settled("main"), (std::vector<Settled>{{1, true, nullptr}, {2, true, nullptr}}));

  const std::string hello = R"([2,"hello","{\"from\":\"overlay\"}"],)";
  send("overlay", {{"k", "emit"}, {"id", 3}, {"event", "hello"}, {"payload", {{"from", "overlay"}}}});
  EXPECT_EQ(batches("main"), std::vector<std::string>{hello});
  EXPECT_EQ(settled("overlay"), (std::vector<Settled>{{3, true, nullptr}}));  // not listening: only the reply

  // Replies and events of one page keep the order they were sent in.
  send("main", {{"k", "invoke"}, {"id", 4}, {"cmd", "echo"}});
  send("main", {{"k", "invoke"}, {"id", 5}, {"cmd", "echo"}});
  invocations_[0].respond(Reply::ok(4));
  bridge_->emit(std::nullopt, "hello", R"({"from":"native"})");
  invocations_[1].respond(Reply::ok(5));
  auto main = batches("main");
  ASSERT_EQ(main.size(), 3u);
  EXPECT_EQ(settled_in(main[0]), (std::vector<Settled>{{4, true, 4}}));
  EXPECT_EQ(main[1], R"([2,"hello","{\"from\":\"native\"}"],)");
  EXPECT_EQ(settled_in(main[2]), (std::vector<Settled>{{5, true, 5}}));

  // An event for one window only; one of two listeners gone leaves the other.
  bridge_->emit("overlay", "hello", "null");
  send("main", {{"k", "unlisten"}, {"id", 0}, {"event", "hello"}});
  bridge_->emit("main", "hello", "");
  EXPECT_EQ(batches("main"), std::vector<std::string>{R"([2,"hello","null"],)"});
  send("main", {{"k", "unlisten"}, {"id", 0}, {"event", "hello"}});
  bridge_->emit(std::nullopt, "hello", "1");
  EXPECT_TRUE(batches("main").empty());

  // A new page starts with no listeners.
  send("overlay", {{"k", "listen"}, {"id", 6}, {"event", "hello"}});
  bridge_->page_committed("overlay");
  bridge_->emit(std::nullopt, "hello", "1");
  EXPECT_TRUE(batches("overlay").empty());
}

// A growing text goes to each page as what it lacks: what was added to the text it
// holds, or the whole text to a page that holds none of it (a new page, one that
// stopped listening meanwhile, a new recording's text), in order with the other events.
TEST_F(BridgeTest, AGrowingTextReachesEachPageAsWhatItLacks) {
  for (std::string label : {"main", "overlay"}) {
    send(label, {{"k", "listen"}, {"id", 1}, {"event", "stt-transcript"}});
    send(label, {{"k", "listen"}, {"id", 2}, {"event", "hello"}});
    EXPECT_EQ(settled(label).size(), 2u);
  }
  const std::string fields = R"({"type":"partial","source":"ondevice"})";
  // The items of a page's batches since the last look: "whole <text>", "added <text>", or another event's name.
  const auto got = [&](const std::string& label) {
    std::vector<std::string> out;
    for (const auto& batch : batches(label))
      for (const auto& item : items_in(batch)) {
        if (item[0] != 3) {
          out.push_back(item[1]);
          continue;
        }
        EXPECT_EQ(item.size(), 6u);
        EXPECT_EQ(item[1], "stt-transcript");
        EXPECT_EQ(item[3], item[2] == "ondevice" ? fields : R"({"type":"partial","source":"translation_ondevice"})");
        out.push_back((item[4] ? "whole " : "added ") + item[5].get<std::string>() +
                      (item[2] == "ondevice" ? "" : " (translation)"));
      }
    return out;
  };
  using V = std::vector<std::string>;
  const auto grow = [&](size_t kept, std::string added) { bridge_->emit_text("stt-transcript", "ondevice", fields, kept, added); };
  std::string text;
  const auto add = [&](const std::string& piece) {
    grow(text.size(), piece);
    text += piece;
  };

  add("一つ目");
  bridge_->emit(std::nullopt, "hello", "1");
  add("、二つ目");
  EXPECT_EQ(got("main"), (V{"whole 一つ目", "hello", "added 、二つ目"}));
  EXPECT_EQ(got("overlay"), (V{"whole 一つ目", "hello", "added 、二つ目"}));

  // The overlay stops listening: it misses a piece, and gets the whole text when it listens again.
  send("overlay", {{"k", "unlisten"}, {"id", 0}, {"event", "stt-transcript"}});
  add("三");
  EXPECT_EQ(got("overlay"), V{});
  send("overlay", {{"k", "listen"}, {"id", 3}, {"event", "stt-transcript"}});
  EXPECT_EQ(settled("overlay").size(), 1u);
  add("四");
  EXPECT_EQ(got("main"), (V{"added 三", "added 四"}));
  EXPECT_EQ(got("overlay"), (V{"whole 一つ目、二つ目三四"}));

  // A page loaded anew holds nothing: the whole text first, then what is added.
  bridge_->page_committed("main");
  send("main", {{"k", "listen"}, {"id", 1}, {"event", "stt-transcript"}});
  EXPECT_EQ(settled("main").size(), 1u);
  add("五");
  add("六");
  EXPECT_EQ(got("main"), (V{"whole 一つ目、二つ目三四五", "added 六"}));
  EXPECT_EQ(got("overlay"), (V{"added 五", "added 六"}));

  // The translation's text is a stream of its own; a new recording's text starts over.
  bridge_->emit_text("stt-transcript", "translation_ondevice", R"({"type":"partial","source":"translation_ondevice"})",
                     0, "hello");
  text.clear();
  add("新しい");
  add("録音");
  for (std::string label : {"main", "overlay"})
    EXPECT_EQ(got(label), (V{"whole hello (translation)", "whole 新しい", "added 録音"})) << label;

  // A text cut back (kept below what was sent) reaches every page whole.
  grow(3, "x");
  for (std::string label : {"main", "overlay"}) EXPECT_EQ(got(label), (V{"whole 新x"})) << label;
}

TEST_F(BridgeTest, ShellOperationsAreCheckedAgainstThePermissionsThenRun) {
  struct Case {
    const char* op;
    nlohmann::json args;
    bool ok;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"app.version", {}, true, "1.3.5"},
      {"updater.check", {}, true, "checked"},  // added by a subsystem
      {"window.close", {}, false, "Command window.close not allowed by ACL"},
      {"window.nothing", {}, false, "Command window.nothing not found"},
      {"window.setSize", {{"width", 300}, {"height", 0}}, false,
       "invalid args for window.setSize: width and height must be positive numbers"},
      {"window.setSize", {{"width", 540.4}, {"height", 1}}, true, nullptr},
      {"window.setIgnoreCursorEvents", {{"ignore", "yes"}}, false,
       "invalid args for window.setIgnoreCursorEvents: ignore must be a boolean"},
      {"window.setIgnoreCursorEvents", {{"ignore", true}}, true, nullptr},
      {"window.setPosition", {{"x", 10.6}}, false, "invalid args for window.setPosition: x and y must be numbers"},
      {"window.setPosition", {{"x", 10.6}, {"y", -4}}, true, nullptr},
      {"window.outerPosition", {}, true, {{"x", 11}, {"y", -4}}},
      {"opener.open", {{"url", 5}}, false, "invalid args for opener.open: url must be a string"},
      {"opener.open", {{"url", "file:///etc/passwd"}}, false, "Not allowed to open this address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    EXPECT_EQ(shell(c.op, c.args), (std::vector<Settled>{{5, c.ok, c.value}}));
  }
  auto overlay = app_->window("overlay");
  auto main = app_->window("main");
  EXPECT_TRUE(overlay->ops.empty());
  EXPECT_EQ(main->ops, (std::vector<std::string>{"set_size", "ignore_cursor:true", "set_position"}));
  EXPECT_EQ(main->size.width, 540.4);

  // Valid JSON that the JSON reader cannot hold is refused as arguments; nothing throws.
  for (const char* args : {R"({"width":1e400,"height":1})", R"({"url":"\ud800"})"}) {
    SCOPED_TRACE(args);
    bridge_->on_message("main", kPageUrl,
                        std::string(R"({"k":"shell","id":6,"n":"nonce-main","op":"window.setSize","args":)") + args + "}");
    auto got = settled("main");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].ok);
    EXPECT_EQ(got[0].value.get<std::string>().rfind("invalid args for window.setSize: ", 0), 0u) << got[0].value;
  }
  EXPECT_EQ(main->ops.size(), 3u);

  // A restart never settles the call.
  EXPECT_TRUE(shell("process.relaunch", {}, "overlay").empty());
  EXPECT_EQ(relaunches_, 1);
}

// Each window may hide and show itself, change its size and position, stay on top
// and become click-through; what the shell has no body for is not found, and what
// the table grants no window fails before it runs.
TEST_F(BridgeTest, EachWindowChangesItselfWithinItsGrantsAndNoFurther) {
  struct Case {
    const char* op;
    nlohmann::json args;
    bool ok;
    nlohmann::json value;
    const char* done;  // what the calling window was told to do
  };
  const Case cases[] = {
      {"window.hide", {}, true, nullptr, "hide"},
      {"window.show", {}, true, nullptr, "show"},
      {"window.setSize", {{"width", 500}, {"height", 1}}, true, nullptr, "set_size"},
      {"window.innerSize", {}, true, {{"width", 500}, {"height", 1}}, nullptr},
      {"window.setPosition", {{"x", 480}, {"y", 24}}, true, nullptr, "set_position"},
      {"window.outerPosition", {}, true, {{"x", 480}, {"y", 24}}, nullptr},
      {"window.innerPosition", {}, true, {{"x", 480}, {"y", 24}}, nullptr},
      {"window.setIgnoreCursorEvents", {{"ignore", true}}, true, nullptr, "ignore_cursor:true"},
      {"window.setAlwaysOnTop", {{"alwaysOnTop", true}}, true, nullptr, "always_on_top:true"},
      {"window.setAlwaysOnTop", {{"alwaysOnTop", 1}}, false,
       "invalid args for window.setAlwaysOnTop: alwaysOnTop must be a boolean", nullptr},
      // This system cannot keep a window out of capture: asking for it fails, off succeeds.
      {"window.setContentProtected", {{"protected", true}}, false, kCaptureUnsupportedText, nullptr},
      {"window.setContentProtected", {{"protected", false}}, true, nullptr, "content_protected:false"},
      {"app.name", {}, true, "Tessaran Desktop", nullptr},
      {"app.identifier", {}, true, "jp.tolvenmarke.tessaran-desktop", nullptr},
  };
  const char* refused[] = {"window.close",    "window.destroy",  "window.create",        "webview.create",
                           "window.setTitle", "window.minimize", "window.maximize",      "window.setFocus",
                           "window.setSkipTaskbar", "shell.execute", "process.exit"};
  const char* absent[] = {"menu.new",       "tray.new",          "image.new",       "path.resolveDirectory",
                          "webview.getAll", "webview.openDevtools", "resources.close", "window.scaleFactor"};
  for (std::string label : {"main", "overlay"}) {
    SCOPED_TRACE(label);
    std::vector<std::string> done;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
      EXPECT_EQ(shell(c.op, c.args, label), (std::vector<Settled>{{5, c.ok, c.value}}));
      if (c.done) done.push_back(c.done);
    }
    for (const char* op : refused) EXPECT_EQ(shell(op, {}, label), (std::vector<Settled>{{5, false, not_allowed_text(op)}}));
    for (const char* op : absent) EXPECT_EQ(shell(op, {}, label), (std::vector<Settled>{{5, false, not_found_text(op)}}));
    EXPECT_EQ(app_->window(label)->ops, done);
    EXPECT_TRUE(app_->window(label == "main" ? "overlay" : "main")->ops.empty());
    app_->window(label)->ops.clear();
  }

  // An event for one window: the overlay tells the main window.
  EXPECT_EQ(shell("event.emitTo", {{"target", "main"}, {"event", "hello"}, {"payload", {{"a", 1}}}}, "overlay"),
            (std::vector<Settled>{{5, true, nullptr}}));
  EXPECT_EQ(shell("event.emitTo", {{"event", "hello"}}, "overlay"),
            (std::vector<Settled>{{5, false, "invalid args for event.emitTo: target must be a window label"}}));
  const auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].event, "hello");
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"a", 1}}));
}

}  // namespace
}  // namespace tessaran::shell
