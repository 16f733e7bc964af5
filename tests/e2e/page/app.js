// Checks the shell from inside the page and reports through the bridge.
const b = window.__TESSARAN__;
const report = (name, value) => b.invoke('report', { name, value });
const settle = (p) => p.then(() => 'resolved', (e) => e);

async function checks() {
  await new Promise((res) => (document.readyState === 'complete' ? res() : addEventListener('load', res)));
  if (b.label === 'overlay') document.documentElement.setAttribute('data-overlay', '');
  document.getElementById('label').textContent = 'fixture: ' + b.label;
  const r = {
    label: b.label,
    secure: window.isSecureContext,
    origin: location.origin,
    href: location.href,
    overlayFlag: window.__APP_OVERLAY__ === true,
    inlineRan: window.__inlineRan === true,
    imageLoaded: document.querySelector('img').naturalWidth > 0,
    styled: getComputedStyle(document.body).paddingTop,
  };
  r.stored = localStorage.getItem('persist-' + b.label);
  localStorage.setItem('persist-' + b.label, 'kept');
  r.echo = await b.invoke('echo', { a: 1, s: 'テキスト' });
  r.fail = await settle(b.invoke('fail', {}));
  r.unknown = await settle(b.invoke('no_such_command', {}));
  r.acl = await settle(b.shell('window.close'));
  r.opUnknown = await settle(b.shell('window.nothing'));
  r.version = await b.shell('app.version');
  r.openRefused = await settle(b.shell('opener.open', { url: 'file:///etc/passwd' }));
  r.bigLength = (await b.invoke('big', {})).length;
  r.upLength = await b.invoke('echo_length', { data: 'y'.repeat(5 * 1024 * 1024) });
  await b.listen('hello', (e) => report('hello', e.payload));
  for (const event of ['menu-event', 'global-shortcut', 'overlay-set-mode']) {
    await b.listen(event, (e) => report(event, e.payload));
  }
  await report('checks', r);
  if (b.label === 'main') {
    while (!(await b.invoke('is_ready', { label: 'overlay' }))) await new Promise((res) => setTimeout(res, 50));
    await b.emit('hello', { from: 'main' });
    const scenario = await b.invoke('scenario', {});
    if (scenario === 'links') await links();
    if (scenario === 'keys') keys();
  }
}

// Outside links: script navigations that no user input came before, then two
// links for the test to press (the second navigates only after a bridge reply).
// Each scripted one but the last asks for a window of its own, so that none
// replaces another before the shell has seen it.
async function links() {
  const outside = (path) => 'https://outside.invalid/' + path;
  const link = (id, path, top) => {
    const a = document.createElement('a');
    a.id = id;
    a.href = outside(path);
    a.textContent = id;
    a.style.cssText = `position:fixed;left:0;top:${top}px;width:200px;height:80px;display:block;background:#ddd`;
    document.body.append(a);
    return a;
  };
  const first = link('clicked', 'clicked', 0);
  const later = link('later', 'later', 100);
  later.addEventListener('click', (e) => {
    e.preventDefault();
    b.invoke('echo', {}).then(() => {
      location.href = outside('location-after-click-and-reply');
      report('later-clicked', true);
    });
  });
  // A click on a link to a new window: each is a navigation of its own.
  const open = (path) => {
    const a = link('blank-' + path, path, 200);
    a.target = '_blank';
    a.click();
    a.remove();
  };
  await b.invoke('echo', {}).then(() => open('after-reply'));
  await new Promise((res) =>
    setTimeout(() => {
      open('timer');
      res();
    }, 0),
  );
  await new Promise((res) =>
    b.listen('poke', () => {
      open('after-event');
      res();
    }).then(() => b.emit('poke', {})),
  );
  await b.invoke('echo', {}).then(() => {
    location.href = outside('location-after-reply');
  });
  first.focus();
  const at = (a) => {
    const r = a.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  };
  await report('links', { clicked: at(first), later: at(later), innerHeight, innerWidth });
}

// Ctrl+S as the memo tab takes it: the first press is the page's, the second it leaves.
function keys() {
  let presses = 0;
  addEventListener('keydown', (e) => {
    if (!e.ctrlKey || e.key.toLowerCase() !== 's') return;
    presses += 1;
    if (presses === 1) e.preventDefault();
    report('ctrl-s', { presses, taken: presses === 1 });
  });
  report('keys', true);
}

checks().catch((e) => report('error', String((e && e.stack) || e)));
