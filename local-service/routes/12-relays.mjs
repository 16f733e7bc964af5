// The backend's Apple and LINE sign-in relay pages: each sends the browser
// straight back to the desktop program's loopback listener, as after a
// completed sign-in: Apple with an Apple ID token the identity stand-in
// accepts, LINE with a custom token of the identity stand-in.
//
// Test control: POST /__control/relays { apple: { params }, line: { params } }:
// query values sent instead of the normal ones (null removes a key; order kept).
function fresh() { return { apple: {}, line: {} }; }

export function register(app) {
  let s = fresh();
  app.state.resetHooks.push(() => { s = fresh(); });

  const relay = (name, defaults) => (req, res, ctx) => {
    const port = Number(ctx.query.get('port'));
    const state = ctx.query.get('state');
    if (!Number.isInteger(port) || port < 1 || port > 65535 || !state)
      return app.send(res, 400, 'port and state required', { 'content-type': 'text/plain; charset=utf-8' });
    const values = { state, ...defaults(), ...(s[name].params ?? {}) };
    const out = new URLSearchParams();
    for (const [k, v] of Object.entries(values)) if (v !== null && v !== undefined) out.append(k, String(v));
    res.writeHead(302, { location: `http://127.0.0.1:${port}/?${out}` });
    res.end();
  };

  app.route('GET', '/auth/apple/desktop', relay('apple', () => ({
    id_token: app.state.identity.providerToken('apple.com', { sub: '000123.apple', email: 'relay@privaterelay.example' }),
  })));
  app.route('GET', '/auth/line/desktop', relay('line', () => ({
    token: app.state.identity.customToken('line-U4af4980629'),
  })));

  app.route('POST', '/__control/relays', (req, res, ctx) => {
    Object.assign(s, ctx.json() ?? {});
    app.send(res, 200, { ok: true });
  });
}
