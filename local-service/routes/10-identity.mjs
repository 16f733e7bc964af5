// Identity service stand-in: sign-in with a provider's ID token, sign-in with a
// custom token, Secure Token refresh; ID tokens the backend routes can verify
// through app.state.verifyIdToken.
//
// Test control (JSON bodies):
//   POST /__control/identity          switches, merged: { apiKey, signInIdp: {status, body},
//        signInCustom: {status, body}, refresh: {status, body}, rotateRefresh, expiresIn,
//        omitLocalId, holdRefresh }
//   POST /__control/identity/release  lets held refresh requests go on
//   POST /__control/identity/session  { uid, email?, displayName?, photoUrl?, expiresIn? } -> a session
//   POST /__control/identity/provider-token { providerId, sub, email?, displayName?, photoUrl? } -> { token }
//   POST /__control/identity/custom-token   { uid } -> { token }
//   POST /__control/identity/revoke   { refreshToken }
//   GET  /__control/identity/requests every request to the three endpoints, oldest first
import { randomBytes } from 'node:crypto';

const DEFAULT_KEY = 'local-identity-key';

function fresh() {
  return {
    switches: { apiKey: DEFAULT_KEY },
    accounts: new Map(),        // uid -> { email, displayName, photoUrl }
    idTokens: new Map(),        // idToken -> { uid, exp }
    refreshTokens: new Map(),   // refreshToken -> uid
    providerTokens: new Map(),  // provider token -> { providerId, sub, ... }
    customTokens: new Map(),    // custom token -> uid
    requests: [],
    held: [],
  };
}

const token = (prefix) => `${prefix}-${randomBytes(18).toString('base64url')}`;

export function register(app) {
  let s = fresh();
  app.state.resetHooks.push(() => { for (const go of s.held) go(); s = fresh(); });

  const issue = (uid, expiresIn = s.switches.expiresIn ?? '3600') => {
    const idToken = token('id');
    const seconds = Number.parseInt(expiresIn, 10);
    s.idTokens.set(idToken, { uid, exp: Date.now() + (Number.isFinite(seconds) ? seconds : 3600) * 1000 });
    return { idToken, expiresIn: String(expiresIn) };
  };
  const newSession = (uid, profile = {}) => {
    const prev = s.accounts.get(uid) ?? {};
    s.accounts.set(uid, { ...prev, ...profile });
    const refreshToken = token('rt');
    s.refreshTokens.set(refreshToken, uid);
    return { ...issue(uid), refreshToken };
  };
  // An identity provider's own provider token, as Google's token endpoint or the
  // Apple relay hands it out.
  app.state.identity = {
    providerToken(providerId, profile) {
      const t = token(`idp-${providerId}`);
      s.providerTokens.set(t, { providerId, ...profile });
      return t;
    },
    customToken(uid) {
      const t = token('custom');
      s.customTokens.set(t, uid);
      return t;
    },
  };
  app.state.verifyIdToken = (idToken) => {
    const t = s.idTokens.get(idToken);
    if (!t || t.exp < Date.now()) return null;
    return { uid: t.uid, ...(s.accounts.get(t.uid) ?? {}) };
  };

  const record = (path, req, ctx) => s.requests.push({
    path, query: Object.fromEntries(ctx.query), contentType: req.headers['content-type'] ?? null,
    body: ctx.body.toString('utf8'),
  });
  const apiError = (res, status, message) => app.send(res, status, { error: { code: status, message, errors: [{ message, domain: 'global', reason: 'invalid' }] } });
  const override = (res, sw) => {
    if (!sw) return false;
    const body = typeof sw.body === 'string' ? sw.body : sw.body ?? '';
    app.send(res, sw.status ?? 200, body, typeof sw.body === 'string' ? { 'content-type': 'application/json' } : {});
    return true;
  };
  const keyOk = (ctx) => ctx.query.get('key') === s.switches.apiKey;

  app.route('POST', /^\/identitytoolkit\/v1\/accounts:signInWithIdp$/, (req, res, ctx) => {
    record('signInWithIdp', req, ctx);
    if (override(res, s.switches.signInIdp)) return;
    if (!keyOk(ctx)) return apiError(res, 400, 'API key not valid. Please pass a valid API key.');
    const body = ctx.json();
    if (!body || typeof body.postBody !== 'string' || body.returnSecureToken !== true) return apiError(res, 400, 'INVALID_REQUEST');
    const post = new URLSearchParams(body.postBody);
    const provider = s.providerTokens.get(post.get('id_token') ?? '');
    if (!provider || provider.providerId !== post.get('providerId')) return apiError(res, 400, 'INVALID_IDP_RESPONSE : invalid id_token');
    const uid = `${provider.providerId.split('.')[0]}-${provider.sub}`;
    const profile = {};
    for (const k of ['email', 'displayName', 'photoUrl']) if (provider[k] != null) profile[k] = provider[k];
    const session = newSession(uid, profile);
    app.send(res, 200, {
      kind: 'identitytoolkit#VerifyAssertionResponse', federatedId: provider.sub, providerId: provider.providerId,
      localId: uid, ...profile, idToken: session.idToken, refreshToken: session.refreshToken,
      expiresIn: session.expiresIn, oauthIdToken: post.get('id_token'),
    });
  });

  app.route('POST', /^\/identitytoolkit\/v1\/accounts:signInWithCustomToken$/, (req, res, ctx) => {
    record('signInWithCustomToken', req, ctx);
    if (override(res, s.switches.signInCustom)) return;
    if (!keyOk(ctx)) return apiError(res, 400, 'API key not valid. Please pass a valid API key.');
    const body = ctx.json();
    const uid = body && s.customTokens.get(body.token);
    if (!uid) return apiError(res, 400, 'INVALID_CUSTOM_TOKEN');
    const session = newSession(uid);
    const reply = { kind: 'identitytoolkit#VerifyCustomTokenResponse', idToken: session.idToken,
      refreshToken: session.refreshToken, expiresIn: session.expiresIn, isNewUser: false };
    if (!s.switches.omitLocalId) reply.localId = uid;
    app.send(res, 200, reply);
  });

  app.route('POST', '/securetoken/v1/token', async (req, res, ctx) => {
    record('token', req, ctx);
    if (s.switches.holdRefresh) await new Promise((go) => s.held.push(go));
    if (override(res, s.switches.refresh)) return;
    if (!keyOk(ctx)) return apiError(res, 400, 'API key not valid. Please pass a valid API key.');
    const form = ctx.form();
    if (form.get('grant_type') !== 'refresh_token') return apiError(res, 400, 'INVALID_GRANT_TYPE');
    const old = form.get('refresh_token') ?? '';
    const uid = s.refreshTokens.get(old);
    if (!uid) return apiError(res, 400, 'INVALID_REFRESH_TOKEN');
    let refreshToken = old;
    if (s.switches.rotateRefresh) {
      s.refreshTokens.delete(old);
      refreshToken = token('rt');
      s.refreshTokens.set(refreshToken, uid);
    }
    const { idToken, expiresIn } = issue(uid);
    app.send(res, 200, { access_token: idToken, expires_in: expiresIn, token_type: 'Bearer',
      refresh_token: refreshToken, id_token: idToken, user_id: uid, project_id: 'local' });
  });

  app.route('POST', '/__control/identity', (req, res, ctx) => {
    Object.assign(s.switches, ctx.json() ?? {});
    app.send(res, 200, { ok: true });
  });
  app.route('POST', '/__control/identity/release', (req, res) => {
    s.switches.holdRefresh = false;
    const held = s.held;
    s.held = [];
    for (const go of held) go();
    app.send(res, 200, { released: held.length });
  });
  app.route('POST', '/__control/identity/session', (req, res, ctx) => {
    const { uid, expiresIn, ...profile } = ctx.json() ?? {};
    if (!uid) return app.send(res, 400, { error: 'uid required' });
    const session = newSession(uid, profile);
    if (expiresIn != null) Object.assign(session, issue(uid, String(expiresIn)));
    app.send(res, 200, { ...session, localId: uid });
  });
  app.route('POST', '/__control/identity/provider-token', (req, res, ctx) => {
    const { providerId, ...profile } = ctx.json() ?? {};
    app.send(res, 200, { token: app.state.identity.providerToken(providerId, profile) });
  });
  app.route('POST', '/__control/identity/custom-token', (req, res, ctx) => {
    app.send(res, 200, { token: app.state.identity.customToken((ctx.json() ?? {}).uid) });
  });
  app.route('POST', '/__control/identity/revoke', (req, res, ctx) => {
    s.refreshTokens.delete((ctx.json() ?? {}).refreshToken);
    app.send(res, 200, { ok: true });
  });
  app.route('GET', '/__control/identity/requests', (req, res) => app.send(res, 200, s.requests));
}
