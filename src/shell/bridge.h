// The bridge's protocol on the native side: the messages of the script injected
// into every page (bridge_script) dispatched by kind, the replies by call id, and
// the events to the pages that listen to them.
#pragma once

#include "shell/main_queue.h"
#include "shell/operations.h"
#include "support/app_handle.h"
#include "support/command.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaran::shell {

// What reaches a page is data, never code: a batch of items, each a JSON array
// followed by ',', handed to the one function kDeliverFunction (bridge_script.h).
// [1,id,ok,"text"]: settles the page's call `id` with the value of the JSON text,
// or rejects it with the error text.
std::string reply_item(uint64_t id, const Reply& reply);
// [2,"event","payload"]: delivers an event with the value of the JSON text.
std::string event_item(std::string_view event, std::string_view payload_json);
// [3,"event","stream","fields",whole,"text"]: delivers an event whose payload is the
// value of the JSON text `fields` with "text" the page's text of `stream`: `text`
// itself when `whole`, else what the page held with `text` added at its end.
std::string text_item(std::string_view event, std::string_view stream, std::string_view fields_json, bool whole,
                      std::string_view text);

class Bridge {
 public:
  struct Options {
    std::shared_ptr<AppHandle> app;  // handed on with each invocation and shell call
    std::shared_ptr<AppState> state;
    // The command registry; false for an unknown command.
    std::function<bool(Invocation)> invoke;
    ShellOperations operations;
  };
  // Replies and events reach the pages through `queue`, whose evaluate is deliver().
  Bridge(Options options, std::shared_ptr<MainQueue> queue);

  // --- main thread ---
  // A window's page: the nonce its bridge script carries and how a batch of
  // items reaches its kDeliverFunction.
  void add_page(std::string label, std::string nonce, std::function<void(const std::string&)> deliver);
  void remove_page(std::string_view label);
  // A load committed in the window: a new page, whose listeners and pending calls are gone.
  void page_committed(std::string_view label);
  // A message from the top frame of `label`'s view, whose address is `url`.
  void on_message(std::string_view label, const char* url, std::string text);
  // Hands a batch of replies to its page if that is still the window's current one.
  void deliver(const PageRef& page, const std::string& batch);

  // --- any thread ---
  // To every page that listens to `event`, or only to the page of `label`.
  void emit(std::optional<std::string> label, std::string_view event, std::string payload_json);
  // To every page that listens to `event`: an event whose payload's "text" grows
  // (AppHandle::emit_text_json). The text of each stream is kept here; a page that
  // holds it up to `kept` gets only `added`, any other page the whole text.
  void emit_text(std::string_view event, std::string_view stream, std::string fields_json, size_t kept,
                 std::string_view added);

 private:
  struct Page {
    std::string label;
    std::string nonce;
    uint64_t generation = 0;
    std::map<std::string, int, std::less<>> listening;  // listeners per event
    std::function<void(const std::string&)> deliver;
    // Per text stream: its serial and how many bytes of it the page holds.
    std::map<std::string, std::pair<uint64_t, size_t>, std::less<>> texts;
  };
  struct Text {
    uint64_t serial = 0;  // raised for every new text
    std::string text;
  };
  struct Message;
  using Kind = void (Bridge::*)(Page&, const Message&);
  static const std::pair<std::string_view, Kind> kKinds[];

  Page* page(std::string_view label);
  bool permitted(std::string_view op, const Message& m) const;
  void invoke(Page& page, const Message& m);
  void listen(Page& page, const Message& m);
  void unlisten(Page& page, const Message& m);
  void emit_from(Page& page, const Message& m);
  void shell(Page& page, const Message& m);

  Options options_;
  std::shared_ptr<MainQueue> queue_;
  std::vector<Page> pages_;  // in the order the windows were created
  std::map<std::string, Text, std::less<>> texts_;  // by event and stream
  uint64_t text_serial_ = 0;
};

}  // namespace tessaran::shell
