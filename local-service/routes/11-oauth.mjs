// Google OAuth 2.0 stand-in for a desktop client: the authorization endpoint
// (redirects at once to the loopback redirect address, as after a consent) and
// the token endpoint, which checks the code, the client, the redirect address
// and the PKCE verifier. ID tokens come from the identity stand-in's provider
// tokens, so the identity service accepts them.
//
// Test control: POST /__control/oauth switches, merged: { clientId, clientSecret,
//   deny, state (a state to send instead of the one given), omitState, omitCode,
//   profile: { sub, email, displayName, photoUrl }, token: { status, body } }
// GET /__control/oauth/requests  every request to the token endpoint.
import { createHash, randomBytes } from 'node:crypto';

function fresh() {
  return {
    switches: {
      clientId: 'local-desktop-client', clientSecret: 'local-desktop-secret',
      profile: { sub: '1001', email: 'user@example.com', displayName: 'Local User', photoUrl: null },
    },
    codes: new Map(),
    requests: [],
  };
}

const loopbackRedirect = /^http:\/\/127\.0\.0\.1:\d{1,5}$/;

export function register(app) {
  let s = fresh();
  app.state.resetHooks.push(() => { s = fresh(); });
  const page = (res, status, text) => app.send(res, status, text, { 'content-type': 'text/plain; charset=utf-8' });

  app.route('GET', '/oauth/o/oauth2/v2/auth', (req, res, ctx) => {
    const q = ctx.query;
    const sw = s.switches;
    if (q.get('response_type') !== 'code') return page(res, 400, 'unsupported_response_type');
    if (q.get('client_id') !== sw.clientId) return page(res, 401, 'invalid_client');
    const redirectUri = q.get('redirect_uri') ?? '';
    if (!loopbackRedirect.test(redirectUri)) return page(res, 400, 'redirect_uri_mismatch');
    if (q.get('code_challenge_method') !== 'S256' || !/^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') ?? ''))
      return page(res, 400, 'invalid_request: code_challenge');
    if (!(q.get('scope') ?? '').split(' ').includes('openid')) return page(res, 400, 'invalid_scope');
    const out = new URLSearchParams();
    if (!sw.omitState) out.set('state', sw.state ?? q.get('state') ?? '');
    if (sw.deny) {
      out.set('error', 'access_denied');
    } else if (!sw.omitCode) {
      const code = `4/${randomBytes(18).toString('base64url')}`;
      s.codes.set(code, { redirectUri, challenge: q.get('code_challenge'), profile: { ...sw.profile } });
      out.set('code', code);
      out.set('scope', 'email profile openid');
    }
    res.writeHead(302, { location: `${redirectUri}?${out}` });
    res.end();
  });

  app.route('POST', '/oauth/token', (req, res, ctx) => {
    const form = ctx.form();
    s.requests.push({ contentType: req.headers['content-type'] ?? null, body: ctx.body.toString('utf8'),
      form: Object.fromEntries(form) });
    const sw = s.switches;
    if (sw.token) {
      const body = sw.token.body ?? '';
      return app.send(res, sw.token.status ?? 200, body, typeof body === 'string' ? { 'content-type': 'application/json' } : {});
    }
    const fail = (error, description) => app.send(res, 400, { error, error_description: description });
    if (form.get('grant_type') !== 'authorization_code') return fail('unsupported_grant_type', 'grant_type');
    if (form.get('client_id') !== sw.clientId || form.get('client_secret') !== sw.clientSecret)
      return app.send(res, 401, { error: 'invalid_client', error_description: 'The OAuth client was not found.' });
    const grant = s.codes.get(form.get('code') ?? '');
    if (!grant) return fail('invalid_grant', 'Malformed auth code.');
    s.codes.delete(form.get('code'));
    if (form.get('redirect_uri') !== grant.redirectUri) return fail('redirect_uri_mismatch', 'Bad Request');
    const verifier = form.get('code_verifier') ?? '';
    const challenge = createHash('sha256').update(verifier).digest('base64url');
    if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier) || challenge !== grant.challenge)
      return fail('invalid_grant', 'Invalid code verifier.');
    const idToken = app.state.identity.providerToken('google.com', grant.profile);
    app.send(res, 200, { access_token: `ya29.${randomBytes(18).toString('base64url')}`, expires_in: 3599,
      scope: 'openid https://www.googleapis.com/auth/userinfo.email https://www.googleapis.com/auth/userinfo.profile',
      token_type: 'Bearer', id_token: idToken, refresh_token: `1//${randomBytes(12).toString('base64url')}` });
  });

  app.route('POST', '/__control/oauth', (req, res, ctx) => {
    Object.assign(s.switches, ctx.json() ?? {});
    app.send(res, 200, { ok: true });
  });
  app.route('GET', '/__control/oauth/requests', (req, res) => app.send(res, 200, s.requests));
}
