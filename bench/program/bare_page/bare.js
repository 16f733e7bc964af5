// The reference's pages (index.html?main, index.html?overlay): each event the native
// side calls __bare with is written into the plain element that shows it (the elapsed
// time, the live text, the level dot); what a window does not show is only read. The
// page says when it has loaded.
(function () {
  var MAIN = '<header class="bar"><span class="badge">● <span id="elapsed">00:00</span></span></header>' +
    '<section class="card"><h2>ライブ文字起こし</h2><div id="box"><p id="text"></p></div></section>';
  var OVERLAY = '<div class="strip"><span id="dot"></span><span>録音中 · <span id="elapsed">00:00</span></span></div>';
  var $ = function (id) { return document.getElementById(id); };
  var two = function (n) { return (n < 10 ? '0' : '') + n; };
  var clock = function (ms) { var s = Math.floor(ms / 1000); return two(Math.floor(s / 60)) + ':' + two(s % 60); };
  var text = '';
  // The dot shows the louder of the two sources.
  var levels = { mic: 0, system: 0 };
  var level = function (source) {
    return function (l) {
      levels[source] = Math.max(0, Math.min(1, (l.db + 60) / 60));
      var dot = $('dot');
      if (dot) dot.style.transform = 'scale(' + (0.7 + 0.3 * Math.max(levels.mic, levels.system)).toFixed(2) + ')';
    };
  };
  var on = {
    'recording-elapsed': function (ms) { $('elapsed').textContent = clock(ms); },
    'overlay-sync-state': function (s) { $('elapsed').textContent = clock(s.elapsedMs); },
    'audio-level-mic': level('mic'),
    'audio-level-system': level('system'),
    'stt-transcript': function (t) {
      text = t.text;
      var p = $('text');
      if (!p) return;
      p.textContent = text;
      $('box').scrollTop = $('box').scrollHeight;
    }
  };
  window.__bare = function (event, payload) {
    var f = on[event];
    if (f) f(JSON.parse(payload));
  };
  window.addEventListener('load', function () {
    var overlay = location.search === '?overlay';
    document.body.className = overlay ? 'clear' : '';
    document.body.innerHTML = overlay ? OVERLAY : MAIN;
    window.webkit.messageHandlers.bare.postMessage('loaded');
  });
})();
