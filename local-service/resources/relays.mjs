// The backend's Apple and LINE sign-in relay pages: each sends the browser
// straight back to the desktop program's loopback listener, as after a
// completed sign-in: Apple with an Apple ID token the identity stand-in
// accepts, LINE with a custom token of the identity stand-in.
//
// Test control: POST /__control/relays { apple: { params }, line: { params } }:
// query values sent instead of the normal ones (null removes a key; order kept).
export default {
  name: 'relays',
  auth: false,
  state: () => ({ apple: {}, line: {} }),

  mount(r, svc) {
    const relay = (name, defaults) => (c) => {
      const port = Number(c.query.get('port'));
      const state = c.query.get('state');
      if (!Number.isInteger(port) || port < 1 || port > 65535 || !state) return [400, 'port and state required'];
      const values = { state, ...defaults(), ...(svc.store.relays[name].params ?? {}) };
      const out = new URLSearchParams();
      for (const [k, v] of Object.entries(values)) if (v !== null && v !== undefined) out.append(k, String(v));
      return [302, '', { location: `http://127.0.0.1:${port}/?${out}` }];
    };

    r.get('/auth/apple/desktop', relay('apple', () => ({
      id_token: svc.identity.providerToken('apple.com', { sub: '000123.apple', email: 'relay@privaterelay.example' }),
    })));
    r.get('/auth/line/desktop', relay('line', () => ({ token: svc.identity.customToken('line-U4af4980629') })));

    r.post('/__control/relays', (c) => { Object.assign(svc.store.relays, c.body ?? {}); return [200, { ok: true }]; });
  },
};
