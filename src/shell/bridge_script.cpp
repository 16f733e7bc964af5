#include "shell/bridge_script.h"

#include "shell/config.h"
#include "support/panic.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

namespace tessaran::shell {
namespace {

// Native -> page: __TESSARAN_IN__.d(items) is given a batch of JSON arrays, each
// followed by ',': [1, id, ok, text] is r(id, ok, text), which settles a call
// with the value parsed from its JSON text, or rejects it with the error text;
// [2, event, text] is e(event, text), which delivers an event with the payload
// parsed from its JSON text; [3, event, stream, fields, whole, text] is t(...),
// which delivers an event whose payload is parsed from `fields` with `text` the
// text the page keeps for the stream: `text` itself when `whole`, else the kept
// text with `text` added (the payload's `appended`, not enumerable, says what was
// added where). Page -> native: one JSON
// text per message, {k, id, n, ...}, posted to the channel or, from __LARGE__
// characters on, sent as the body of a POST to __BRIDGE_URL__ (the fetch taken
// before the page's own scripts run, which never see the nonce).
constexpr const char* kScript = R"JS(
(function () {
  if (window !== window.top || window.__TESSARAN__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessaran;
  if (!channel) return;
  var label = __LABEL__, nonce = __NONCE__, bridgeUrl = __BRIDGE_URL__, large = __LARGE__;
  var canHideFromCapture = __CAN_HIDE_FROM_CAPTURE__;
  var request = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var nextId = 1, calls = new Map(), handlers = new Map(), texts = new Map();
  // Messages sent while a POST is on its way wait for it: the shell takes the
  // messages of a page in the order they were sent.
  var behind = null;
  function deliver(text) {
    if (text.length < large || !request) return channel.postMessage(text);
    return request(bridgeUrl, { method: 'POST', body: text }).then(function (r) {
      if (!r.ok) throw 'Bridge message refused (' + r.status + ')';
    });
  }
  // `failed` hears why a message could not be sent after send() returned.
  function send(msg, failed) {
    msg.n = nonce;
    var text = JSON.stringify(msg);
    if (!behind && (text.length < large || !request)) return channel.postMessage(text);
    var mine = (behind || Promise.resolve()).then(function () { return deliver(text); })
      .catch(function (e) { failed(String(e)); })
      .then(function () { if (behind === mine) behind = null; });
    behind = mine;
  }
  function call(kind, fields) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      fields.k = kind;
      fields.id = id;
      calls.set(id, [resolve, reject]);
      var failed = function (e) { if (calls.delete(id)) reject(e); };
      try { send(fields, failed); } catch (e) { failed(String(e)); }
    });
  }
  // The parser as the page found it: what a page's script does to JSON later
  // changes nothing here.
  var parse = JSON.parse.bind(JSON);
  var inbound = {
    r: function (id, ok, text) {
      var c = calls.get(id);
      if (!c) return;
      calls.delete(id);
      if (!ok) return c[1](text);
      var value;
      try { value = parse(text); } catch (e) { return c[1]('The reply could not be read: ' + e); }
      c[0](value);
    },
    e: function (event, text, more) {
      var hs = handlers.get(event);
      if (!hs) return;
      var payload;
      try { payload = parse(text); } catch (e) {
        console.error('[bridge] The payload of ' + event + ' could not be read: ' + e);
        return;
      }
      if (more) more(payload);
      Array.from(hs.values()).forEach(function (h) {
        try { h({ event: event, payload: payload }); } catch (err) { setTimeout(function () { throw err; }); }
      });
    },
    // Kept whether or not the page listens now: the shell knows what it sent.
    t: function (event, stream, fields, whole, added) {
      var key = event + '\n' + stream;
      var before = whole ? '' : (texts.get(key) || '');
      var text = before + added;
      texts.set(key, text);
      inbound.e(event, fields, function (payload) {
        payload.text = text;
        Object.defineProperty(payload, 'appended', { value: Object.freeze({ at: before.length, text: added }) });
      });
    },
    d: function (items) {
      var list;
      try { list = parse('[' + items.slice(0, -1) + ']'); } catch (e) {
        console.error('[bridge] A delivery could not be read: ' + e);
        return;
      }
      for (var i = 0; i < list.length; i++) {
        var it = list[i];
        if (it[0] === 1) inbound.r(it[1], it[2], it[3]);
        else if (it[0] === 2) inbound.e(it[1], it[2]);
        else if (it[0] === 3) inbound.t(it[1], it[2], it[3], it[4], it[5]);
      }
    }
  };
  var bridge = Object.freeze({
    label: label,
    // Whether this system can keep the windows out of screen capture.
    canHideFromCapture: canHideFromCapture,
    invoke: function (cmd, args) {
      return call('invoke', { cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen: function (event, handler) {
      event = String(event);
      var hid = nextId++;
      return call('listen', { event: event }).then(function () {
        var hs = handlers.get(event);
        if (!hs) { hs = new Map(); handlers.set(event, hs); }
        hs.set(hid, handler);
        var done = false;
        return function () {
          if (done) return;
          done = true;
          var left = handlers.get(event);
          if (left) { left.delete(hid); if (!left.size) handlers.delete(event); }
          try { send({ k: 'unlisten', id: 0, event: event }, function () {}); } catch (e) {}
        };
      });
    },
    emit: function (event, payload) {
      return call('emit', { event: String(event), payload: payload === undefined ? null : payload })
        .then(function () {});
    },
    shell: function (op, args) {
      return call('shell', { op: String(op), args: args === undefined ? {} : args });
    }
  });
  Object.defineProperty(window, '__TESSARAN_IN__', { value: inbound });
  Object.defineProperty(window, '__TESSARAN__', { value: bridge, enumerable: true });
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    var region = e.target.closest('[data-tessaran-drag-region]');
    if (!region) return;
    var control = e.target.closest('button,a,input,textarea,select,[contenteditable]');
    if (control && region.contains(control)) return;
    bridge.shell('window.startDragging').catch(function () {});
  });
})();
)JS";

void replace(std::string& s, const std::string& from, const std::string& to) {
  if (auto pos = s.find(from); pos != std::string::npos) s.replace(pos, from.size(), to);
}

}  // namespace

std::string bridge_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) TESSARAN_PANIC("no random bytes for the bridge nonce");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string bridge_script(const std::string& label, const std::string& nonce, bool can_hide_from_capture) {
  std::string s = kScript;
  replace(s, "__CAN_HIDE_FROM_CAPTURE__", can_hide_from_capture ? "true" : "false");
  replace(s, "__LABEL__", nlohmann::json(label).dump());
  replace(s, "__NONCE__", nlohmann::json(nonce).dump());
  replace(s, "__BRIDGE_URL__", nlohmann::json(std::string(kOrigin) + kBridgePath).dump());
  // The dev server's pages are of another origin than the bridge's address: all
  // their messages go through the channel.
  replace(s, "__LARGE__", kDevelopmentBuild ? std::string("Infinity") : std::to_string(kLargeMessage));
  return s;
}

}  // namespace tessaran::shell
