#include "shell/bridge.h"

#include "shell/config.h"
#include "shell/log_targets.h"
#include "shell/origin.h"
#include "shell/permissions.h"
#include "support/log.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace tessaran::shell {
namespace {

// Whether none of eight bytes needs an escape or a UTF-8 check: no quote, no
// backslash, no control character, no byte above 0x7F.
constexpr bool plain_ascii(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto zero_in = [](uint64_t v) { return (v - ones) & ~v & highs; };
  return ((zero_in(w ^ (ones * '"')) | zero_in(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w) | w) & highs) == 0;
}

// `text` as a JSON string. Ill-formed UTF-8 becomes U+FFFD.
void append_js_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + text.size() / 8 + 2);
  out += '"';
  size_t plain = 0;  // start of the run copied as it stands
  const auto flush = [&](size_t i) { out.append(text.data() + plain, i - plain); };
  for (size_t i = 0; i < text.size();) {
    for (uint64_t w; i + 8 <= text.size() && (std::memcpy(&w, text.data() + i, 8), plain_ascii(w));) i += 8;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const utf8::Unit u = utf8::unit_at(text, i);
      // U+2028 and U+2029, which end a line in older script grammars, as escapes.
      const bool separator = u.valid && u.size == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                             (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
      if (u.valid && !separator) {
        i += u.size;
        continue;
      }
      flush(i);
      out += !u.valid ? "\\ufffd" : text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += u.size;
      plain = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    plain = ++i;
  }
  flush(text.size());
  out += '"';
}

}  // namespace

std::string reply_item(uint64_t id, const Reply& reply) {
  std::string item = "[1," + std::to_string(id) + (reply.is_ok() ? ",true," : ",false,");
  append_js_string(item, reply.body());
  item += "],";
  return item;
}

std::string event_item(std::string_view event, std::string_view payload_json) {
  std::string item = "[2,";
  append_js_string(item, event);
  item += ',';
  append_js_string(item, payload_json.empty() ? std::string_view("null") : payload_json);
  item += "],";
  return item;
}

std::string text_item(std::string_view event, std::string_view stream, std::string_view fields_json, bool whole,
                      std::string_view text) {
  std::string item = "[3,";
  append_js_string(item, event);
  item += ',';
  append_js_string(item, stream);
  item += ',';
  append_js_string(item, fields_json);
  item += whole ? ",true," : ",false,";
  append_js_string(item, text);
  item += "],";
  return item;
}

// One message of a page: {n, k, id, ...}, indexed, not parsed into a tree, so
// that an invocation's arguments (a large base64 text, say) go on to the command
// as their own text.
struct Bridge::Message {
  const Args& fields;
  PageRef from;
  std::function<void(Reply)> respond;

  // The text under `key`; empty when it is missing or not a text.
  std::string text(std::string_view key) const {
    try {
      return fields.opt<std::string>(key).value_or("");
    } catch (const InvalidArgs&) {
      return std::string();
    }
  }
};

const std::pair<std::string_view, Bridge::Kind> Bridge::kKinds[] = {
    {"invoke", &Bridge::invoke}, {"listen", &Bridge::listen}, {"unlisten", &Bridge::unlisten},
    {"emit", &Bridge::emit_from}, {"shell", &Bridge::shell},
};

Bridge::Bridge(Options options, std::shared_ptr<MainQueue> queue) : options_(std::move(options)), queue_(std::move(queue)) {}

void Bridge::add_page(std::string label, std::string nonce, std::function<void(const std::string&)> deliver) {
  pages_.push_back(Page{std::move(label), std::move(nonce), 0, {}, std::move(deliver)});
}

void Bridge::remove_page(std::string_view label) {
  std::erase_if(pages_, [&](const Page& p) { return p.label == label; });
}

Bridge::Page* Bridge::page(std::string_view label) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.label == label; });
  return it == pages_.end() ? nullptr : &*it;
}

void Bridge::page_committed(std::string_view label) {
  if (Page* p = page(label)) {
    ++p->generation;
    p->listening.clear();
    p->texts.clear();
  }
}

void Bridge::on_message(std::string_view label, const char* url, std::string text) {
  Page* p = page(label);
  if (!p) return;
  // Only the top frame of a page of our origin knows the nonce.
  if (!on_origin(url)) {
    TLOG_WARN(kShellTarget, "[shell] {}: bridge message from another origin refused", label);
    return;
  }
  const Args fields("bridge", Payload::json(std::move(text)));
  std::optional<std::string> nonce;
  try {
    nonce = fields.opt<std::string>("n");
  } catch (const InvalidArgs&) {  // not an object, or the nonce not a text
  }
  if (nonce != p->nonce) {
    TLOG_WARN(kShellTarget, "[shell] {}: bridge message refused", label);
    return;
  }
  uint64_t id = 0;
  try {
    id = fields.opt<uint64_t>("id").value_or(0);
  } catch (const InvalidArgs&) {
  }
  PageRef from{p->label, p->generation};
  auto respond = [queue = queue_, from, id](Reply r) { queue->post_reply(from, reply_item(id, r)); };
  const Message m{fields, std::move(from), std::move(respond)};
  const std::string kind = m.text("k");
  for (auto& [name, handler] : kKinds)
    if (name == kind) return (this->*handler)(*p, m);
}

void Bridge::deliver(const PageRef& target, const std::string& batch) {
  Page* p = page(target.label);
  if (p && p->generation == target.generation) p->deliver(batch);
}

void Bridge::emit(std::optional<std::string> label, std::string_view event, std::string payload_json) {
  auto item = std::make_shared<std::string>(event_item(event, payload_json));
  queue_->post([this, label = std::move(label), event = std::string(event), item] {
    for (Page& p : pages_) {
      if (label && p.label != *label) continue;
      auto it = p.listening.find(event);
      if (it != p.listening.end() && it->second > 0) p.deliver(*item);
    }
  });
}

void Bridge::emit_text(std::string_view event, std::string_view stream, std::string fields_json, size_t kept,
                       std::string_view added) {
  std::string key = std::string(event) + '\n' + std::string(stream);
  queue_->post([this, event = std::string(event), stream = std::string(stream), key = std::move(key),
                fields = std::move(fields_json), kept, added = std::string(added)] {
    Text& t = texts_[key];
    if (kept == 0 || t.serial == 0) {
      t.serial = ++text_serial_;
      std::string().swap(t.text);  // the last recording's text goes back to the allocator
    }
    const size_t from = std::min(kept, t.text.size());
    t.text.resize(from);
    t.text += added;
    std::optional<std::string> appended, whole;
    for (Page& p : pages_) {
      auto it = p.listening.find(event);
      if (it == p.listening.end() || it->second <= 0) {
        p.texts.erase(key);  // what it holds falls behind
        continue;
      }
      auto& held = p.texts[key];
      const bool append = held.first == t.serial && held.second == from;
      auto& item = append ? appended : whole;
      if (!item) item = text_item(event, stream, fields, !append, append ? std::string_view(added) : t.text);
      p.deliver(*item);
      held = {t.serial, t.text.size()};
    }
  });
}

// Whether the page may use `op`; the call is answered when it may not.
bool Bridge::permitted(std::string_view op, const Message& m) const {
  switch (check_operation(op, m.from.label, kOrigin)) {
    case Access::Allowed: return true;
    case Access::NotAllowed: m.respond(Reply::err(not_allowed_text(op))); return false;
    case Access::NotFound: m.respond(Reply::err(not_found_text(op))); return false;
  }
  return false;
}

void Bridge::invoke(Page&, const Message& m) {
  std::string cmd = m.text("cmd");
  // Arguments that are not an object reach the registry as they are, which
  // refuses them; none at all are an empty object.
  auto args = m.fields.raw("args");
  Invocation inv{cmd, Payload::json(args.empty() ? std::string("{}") : std::string(args)), m.from.label, options_.state,
                 options_.app, m.respond};
  if (!options_.invoke || !options_.invoke(std::move(inv))) m.respond(Reply::err(not_found_text(cmd)));
}

void Bridge::listen(Page& page, const Message& m) {
  if (!permitted("event.listen", m)) return;
  ++page.listening[m.text("event")];
  m.respond(Reply::ok());
}

// Not answered: the page does not wait for it.
void Bridge::unlisten(Page& page, const Message& m) {
  if (check_operation("event.unlisten", m.from.label, kOrigin) != Access::Allowed) return;
  auto it = page.listening.find(m.text("event"));
  if (it != page.listening.end() && --it->second <= 0) page.listening.erase(it);
}

void Bridge::emit_from(Page&, const Message& m) {
  if (!permitted("event.emit", m)) return;
  auto payload = m.fields.raw("payload");
  emit(std::nullopt, m.text("event"), payload.empty() ? std::string("null") : std::string(payload));
  m.respond(Reply::ok());
}

void Bridge::shell(Page&, const Message& m) {
  std::string op = m.text("op");
  if (!permitted(op, m)) return;
  nlohmann::json args = nlohmann::json::object();
  // Valid JSON that the reader cannot hold (a number beyond a double, an unpaired
  // surrogate) is refused as the operation's arguments.
  if (auto raw = m.fields.raw("args"); !raw.empty() && raw.front() == '{') {
    try {
      args = nlohmann::json::parse(raw);
    } catch (const nlohmann::json::exception& e) {
      return m.respond(Reply::err(fmt::format("invalid args for {}: {}", op, e.what())));
    }
  }
  options_.operations.run(ShellCall{op, m.from.label, std::move(args), options_.app, m.respond});
}

}  // namespace tessaran::shell
