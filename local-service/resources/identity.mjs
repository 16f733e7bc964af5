// Identity service stand-in: sign-in with a provider's ID token, sign-in with a
// custom token, Secure Token refresh. The ID tokens it issues are what the
// authentication step (lib/auth.mjs) accepts. The accounts' profiles and refresh
// tokens are records of the store (tables identityProfiles and refreshTokens), so
// that a stand-in with a data file keeps its sign-ins across restarts; ID tokens
// and the providers' one-time tokens live in memory only.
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
//   GET  /__control/identity/requests the requests to the three endpoints, oldest first, from
//        the request log: { path (signInWithIdp, signInWithCustomToken or token), query, contentType, body }
import { randomBytes } from 'node:crypto';
import { header } from '../lib/app.mjs';

const DEFAULT_KEY = 'local-identity-key';
const token = (prefix) => `${prefix}-${randomBytes(18).toString('base64url')}`;

export default {
  name: 'identity',
  auth: false,
  json: false,
  state: () => ({
    switches: { apiKey: DEFAULT_KEY },
    idTokens: new Map(),        // idToken -> { uid, exp }
    providerTokens: new Map(),  // provider token -> { providerId, sub, ... }
    customTokens: new Map(),    // custom token -> uid
    held: [],
  }),
  onReset: (s) => { for (const go of s.held) go(); },

  mount(r, svc) {
    const s = () => svc.store.identity;
    const profiles = () => svc.store.table('identityProfiles');  // uid -> { email, displayName, photoUrl }
    const refreshTokens = () => svc.store.table('refreshTokens');  // refreshToken -> uid
    const issue = (uid, expiresIn = s().switches.expiresIn ?? '3600') => {
      const idToken = token('id');
      const seconds = Number.parseInt(expiresIn, 10);
      s().idTokens.set(idToken, { uid, exp: Date.now() + (Number.isFinite(seconds) ? seconds : 3600) * 1000 });
      return { idToken, expiresIn: String(expiresIn) };
    };
    const newSession = (uid, profile = {}) => {
      profiles()[uid] = { ...(profiles()[uid] ?? {}), ...profile };
      const refreshToken = token('rt');
      refreshTokens()[refreshToken] = uid;
      svc.store.save();
      return { ...issue(uid), refreshToken };
    };
    // An identity provider's own token, as Google's token endpoint or the Apple relay hands it out.
    svc.identity = {
      providerToken(providerId, profile) {
        const t = token(`idp-${providerId}`);
        s().providerTokens.set(t, { providerId, ...profile });
        return t;
      },
      customToken(uid) {
        const t = token('custom');
        s().customTokens.set(t, uid);
        return t;
      },
    };
    svc.verifyIdToken = (idToken) => {
      const t = s().idTokens.get(idToken);
      if (!t || t.exp < Date.now()) return null;
      return { uid: t.uid, ...(profiles()[t.uid] ?? {}) };
    };

    const apiError = (status, message) => [status, { error: { code: status, message, errors: [{ message, domain: 'global', reason: 'invalid' }] } }];
    const override = (sw) => sw && (typeof sw.body === 'string'
      ? [sw.status ?? 200, sw.body, { 'content-type': 'application/json' }] : [sw.status ?? 200, sw.body ?? '']);
    const badKey = (c) => c.query.get('key') !== s().switches.apiKey && apiError(400, 'API key not valid. Please pass a valid API key.');

    r.post('/identitytoolkit/v1/accounts:signInWithIdp', (c) => {
      const early = override(s().switches.signInIdp) || badKey(c);
      if (early) return early;
      const body = c.body;
      if (!body || typeof body.postBody !== 'string' || body.returnSecureToken !== true) return apiError(400, 'INVALID_REQUEST');
      const post = new URLSearchParams(body.postBody);
      const provider = s().providerTokens.get(post.get('id_token') ?? '');
      if (!provider || provider.providerId !== post.get('providerId')) return apiError(400, 'INVALID_IDP_RESPONSE : invalid id_token');
      const uid = `${provider.providerId.split('.')[0]}-${provider.sub}`;
      const profile = {};
      for (const k of ['email', 'displayName', 'photoUrl']) if (provider[k] != null) profile[k] = provider[k];
      const session = newSession(uid, profile);
      return [200, {
        kind: 'identitytoolkit#VerifyAssertionResponse', federatedId: provider.sub, providerId: provider.providerId,
        localId: uid, ...profile, idToken: session.idToken, refreshToken: session.refreshToken,
        expiresIn: session.expiresIn, oauthIdToken: post.get('id_token'),
      }];
    });

    r.post('/identitytoolkit/v1/accounts:signInWithCustomToken', (c) => {
      const early = override(s().switches.signInCustom) || badKey(c);
      if (early) return early;
      const uid = c.body && s().customTokens.get(c.body.token);
      if (!uid) return apiError(400, 'INVALID_CUSTOM_TOKEN');
      const session = newSession(uid);
      const reply = { kind: 'identitytoolkit#VerifyCustomTokenResponse', idToken: session.idToken,
        refreshToken: session.refreshToken, expiresIn: session.expiresIn, isNewUser: false };
      if (!s().switches.omitLocalId) reply.localId = uid;
      return [200, reply];
    });

    r.post('/securetoken/v1/token', async (c) => {
      if (s().switches.holdRefresh) await new Promise((go) => s().held.push(go));
      const early = override(s().switches.refresh) || badKey(c);
      if (early) return early;
      const form = c.form();
      if (form.get('grant_type') !== 'refresh_token') return apiError(400, 'INVALID_GRANT_TYPE');
      const old = form.get('refresh_token') ?? '';
      const uid = Object.hasOwn(refreshTokens(), old) ? refreshTokens()[old] : null;
      if (!uid) return apiError(400, 'INVALID_REFRESH_TOKEN');
      let refreshToken = old;
      if (s().switches.rotateRefresh) {
        delete refreshTokens()[old];
        refreshToken = token('rt');
        refreshTokens()[refreshToken] = uid;
        svc.store.save();
      }
      const { idToken, expiresIn } = issue(uid);
      return [200, { access_token: idToken, expires_in: expiresIn, token_type: 'Bearer',
        refresh_token: refreshToken, id_token: idToken, user_id: uid, project_id: 'local' }];
    });

    r.post('/__control/identity', (c) => { Object.assign(s().switches, c.body ?? {}); return [200, { ok: true }]; });
    r.post('/__control/identity/release', () => {
      s().switches.holdRefresh = false;
      const held = s().held;
      s().held = [];
      for (const go of held) go();
      return [200, { released: held.length }];
    });
    r.post('/__control/identity/session', (c) => {
      const { uid, expiresIn, ...profile } = c.body ?? {};
      if (!uid) return [400, { error: 'uid required' }];
      const session = newSession(uid, profile);
      if (expiresIn != null) Object.assign(session, issue(uid, String(expiresIn)));
      return [200, { ...session, localId: uid }];
    });
    r.post('/__control/identity/provider-token', (c) => {
      const { providerId, ...profile } = c.body ?? {};
      return [200, { token: svc.identity.providerToken(providerId, profile) }];
    });
    r.post('/__control/identity/custom-token', (c) => [200, { token: svc.identity.customToken((c.body ?? {}).uid) }]);
    r.post('/__control/identity/revoke', (c) => {
      delete refreshTokens()[(c.body ?? {}).refreshToken];
      svc.store.save();
      return [200, { ok: true }];
    });
    r.get('/__control/identity/requests', () => [200, svc.store.log.entries.filter((e) => e.resource === 'identity').map((e) => ({
      path: e.path.split(/[:/]/).at(-1), query: Object.fromEntries(new URLSearchParams(e.query)), contentType: header(e, 'content-type'), body: e.body,
    }))]);
  },
};
