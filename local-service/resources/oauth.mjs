// Google OAuth 2.0 stand-in for a desktop client: the authorization endpoint
// (redirects at once to the loopback redirect address, as after a consent) and
// the token endpoint, which checks the code, the client, the redirect address
// and the PKCE verifier. ID tokens come from the identity stand-in's provider
// tokens, so the identity service accepts them.
//
// Test control: POST /__control/oauth switches, merged: { clientId, clientSecret,
//   deny, state (a state to send instead of the one given), omitState, omitCode,
//   profile: { sub, email, displayName, photoUrl }, token: { status, body } }
// GET /__control/oauth/requests  the requests to the token endpoint, from the request log:
//   { contentType, body, form }.
import { createHash, randomBytes } from 'node:crypto';
import { header } from '../lib/app.mjs';

const loopbackRedirect = /^http:\/\/127\.0\.0\.1:\d{1,5}$/;
const page = (status, text) => [status, text, { 'content-type': 'text/plain; charset=utf-8' }];

export default {
  name: 'oauth',
  auth: false,
  state: () => ({
    switches: {
      clientId: 'local-desktop-client', clientSecret: 'local-desktop-secret',
      profile: { sub: '1001', email: 'user@example.com', displayName: 'Local User', photoUrl: null },
    },
    codes: new Map(),
  }),

  mount(r, svc) {
    const s = () => svc.store.oauth;

    r.get('/oauth/o/oauth2/v2/auth', (c) => {
      const q = c.query;
      const sw = s().switches;
      if (q.get('response_type') !== 'code') return page(400, 'unsupported_response_type');
      if (q.get('client_id') !== sw.clientId) return page(401, 'invalid_client');
      const redirectUri = q.get('redirect_uri') ?? '';
      if (!loopbackRedirect.test(redirectUri)) return page(400, 'redirect_uri_mismatch');
      if (q.get('code_challenge_method') !== 'S256' || !/^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') ?? ''))
        return page(400, 'invalid_request: code_challenge');
      if (!(q.get('scope') ?? '').split(' ').includes('openid')) return page(400, 'invalid_scope');
      const out = new URLSearchParams();
      if (!sw.omitState) out.set('state', sw.state ?? q.get('state') ?? '');
      if (sw.deny) {
        out.set('error', 'access_denied');
      } else if (!sw.omitCode) {
        const code = `4/${randomBytes(18).toString('base64url')}`;
        s().codes.set(code, { redirectUri, challenge: q.get('code_challenge'), profile: { ...sw.profile } });
        out.set('code', code);
        out.set('scope', 'email profile openid');
      }
      return [302, '', { location: `${redirectUri}?${out}` }];
    });

    r.post('/oauth/token', (c) => {
      const form = c.form();
      const sw = s().switches;
      if (sw.token) {
        const body = sw.token.body ?? '';
        return [sw.token.status ?? 200, body, typeof body === 'string' ? { 'content-type': 'application/json' } : {}];
      }
      const fail = (error, description) => [400, { error, error_description: description }];
      if (form.get('grant_type') !== 'authorization_code') return fail('unsupported_grant_type', 'grant_type');
      if (form.get('client_id') !== sw.clientId || form.get('client_secret') !== sw.clientSecret)
        return [401, { error: 'invalid_client', error_description: 'The OAuth client was not found.' }];
      const grant = s().codes.get(form.get('code') ?? '');
      if (!grant) return fail('invalid_grant', 'Malformed auth code.');
      s().codes.delete(form.get('code'));
      if (form.get('redirect_uri') !== grant.redirectUri) return fail('redirect_uri_mismatch', 'Bad Request');
      const verifier = form.get('code_verifier') ?? '';
      const challenge = createHash('sha256').update(verifier).digest('base64url');
      if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier) || challenge !== grant.challenge)
        return fail('invalid_grant', 'Invalid code verifier.');
      const idToken = svc.identity.providerToken('google.com', grant.profile);
      return [200, { access_token: `ya29.${randomBytes(18).toString('base64url')}`, expires_in: 3599,
        scope: 'openid https://www.googleapis.com/auth/userinfo.email https://www.googleapis.com/auth/userinfo.profile',
        token_type: 'Bearer', id_token: idToken, refresh_token: `1//${randomBytes(12).toString('base64url')}` }];
    });

    r.post('/__control/oauth', (c) => { Object.assign(s().switches, c.body ?? {}); return [200, { ok: true }]; });
    r.get('/__control/oauth/requests', () => [200, svc.store.log.entries.filter((e) => e.path === '/oauth/token')
      .map((e) => ({ contentType: header(e, 'content-type'), body: e.body, form: Object.fromEntries(new URLSearchParams(e.body ?? '')) }))]);
  },
};
