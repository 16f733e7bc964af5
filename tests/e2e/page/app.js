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
  }
}

checks().catch((e) => report('error', String((e && e.stack) || e)));
