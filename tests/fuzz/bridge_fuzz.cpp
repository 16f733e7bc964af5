// The bridge's reader of page messages, with the real protocol code around it:
// any message text from the page's origin gives at most one reply, for its id,
// as a script whose one string literal is the reply's text (lossy UTF-8, no
// line separators, nothing that ends the literal), and the arguments reach the
// command as they came.
#include "fuzz_check.h"
#include "shell/bridge.h"
#include "support/utf8.h"

#include <nlohmann/json.hpp>

namespace {

using namespace tessaran;
using namespace tessaran::shell;

struct World {
  std::vector<std::string> scripts;
  std::vector<Invocation> invocations;
  std::shared_ptr<MainQueue> queue;
  std::unique_ptr<Bridge> bridge;

  World() {
    queue = std::make_shared<MainQueue>([] {}, [this](const PageRef& p, const std::string& s) { bridge->deliver(p, s); });
    Bridge::Options options;
    options.invoke = [this](Invocation inv) {
      if (inv.command != "echo") return false;
      inv.respond(Reply::ok_raw(std::string(inv.payload.text)));
      invocations.push_back(std::move(inv));
      return true;
    };
    options.operations.add("app.version", [](ShellCall call) { call.respond(Reply::ok("1.2.3")); });
    options.operations.add("event.emitTo", [](ShellCall call) { call.respond(Reply::ok(call.args)); });
    bridge = std::make_unique<Bridge>(std::move(options), queue);
    bridge->add_page("main", "nonce-main", [this](const std::string& s) { scripts.push_back(s); });
    bridge->page_committed("main");
  }
};

// The literal's text by JSON's rules, checking that nothing but escapes and
// plain characters make it up.
std::string literal_text(std::string_view script, size_t& i) {
  FUZZ_CHECK(i < script.size() && script[i] == '"', "no literal at %zu", i);
  size_t end = i + 1;
  while (end < script.size() && script[end] != '"') end += script[end] == '\\' ? 2 : 1;
  FUZZ_CHECK(end < script.size(), "literal not closed");
  const std::string_view literal = script.substr(i, end + 1 - i);
  FUZZ_CHECK(literal.find("\xE2\x80\xA8") == std::string_view::npos && literal.find("\xE2\x80\xA9") == std::string_view::npos,
             "a raw line separator in the literal");
  for (unsigned char c : literal) FUZZ_CHECK(c >= 0x20, "a control byte %#x in the literal", c);
  const auto j = nlohmann::json::parse(literal, nullptr, false);
  FUZZ_CHECK(j.is_string(), "the literal is not a JSON string");
  i = end + 1;
  return j.get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* w = new World;
  w->scripts.clear();
  w->invocations.clear();
  w->bridge->page_committed("main");  // each input on a fresh page: no listeners left from the last
  const std::string text(fuzz::text_of(data, size));
  w->bridge->on_message("main", "tessaran://app/index.html", text);
  w->bridge->on_message("main", "https://elsewhere.invalid/", text);  // refused: another origin
  w->queue->drain();

  std::string all;
  for (const auto& s : w->scripts) all += s;
  FUZZ_CHECK(utf8::valid(all), "a script that is not UTF-8");
  const std::string_view reply = "[1,";
  size_t replies = 0;
  for (size_t i = 0; i < all.size();) {
    if (all.compare(i, reply.size(), reply) != 0) {
      // An event to the page: [2,"event","payload"],
      const std::string_view event = "[2,";
      FUZZ_CHECK(all.compare(i, event.size(), event) == 0, "text outside an item at %zu", i);
      i += event.size();
      literal_text(all, i);
      FUZZ_CHECK(all[i++] == ',', "event without a payload");
      literal_text(all, i);
      FUZZ_CHECK(all.compare(i, 2, "],") == 0, "event not closed");
      i += 2;
      continue;
    }
    ++replies;
    i += reply.size();
    size_t digits = i;
    while (i < all.size() && all[i] >= '0' && all[i] <= '9') ++i;
    FUZZ_CHECK(i > digits, "reply without an id");
    const bool ok = all.compare(i, 6, ",true,") == 0;
    FUZZ_CHECK(ok || all.compare(i, 7, ",false,") == 0, "reply without its outcome");
    i += ok ? 6 : 7;
    const std::string body = literal_text(all, i);
    FUZZ_CHECK(all.compare(i, 2, "],") == 0, "reply not closed");
    i += 2;
    if (ok && !w->invocations.empty()) {
      // echo: the arguments' own text, or {} for none.
      const std::string args(w->invocations.back().payload.text);
      FUZZ_CHECK(body == utf8::lossy(args), "the echo is not the arguments");
    }
  }
  FUZZ_CHECK(replies <= 1 && w->invocations.size() <= 1, "%zu replies to one message", replies);
  return 0;
}
