// The one authentication step. A REST request carries "Authorization: Bearer <token>",
// a WebSocket the token in its "token" query value. A token names a user when
//   - the identity stand-in issued it as an ID token that has not expired, or
//   - it is one of the test tokens (POST /__control {tokens}), "exchange-test-token"
//     (user "exchange-test") from the start.
// The user is { uid, email, displayName }.

export function bearer(req) {
  const m = /^Bearer\s+(.+)$/.exec(req.headers.authorization ?? '');
  return m ? m[1].trim() : '';
}

export function userOfToken(svc, token) {
  if (!token) return null;
  const uid = svc.store.control.tokens.get(token);
  if (uid) return { uid, email: `${uid}@example.test`, displayName: uid };
  const u = svc.verifyIdToken?.(token);
  if (!u?.uid) return null;
  return { uid: String(u.uid), email: u.email ?? null, displayName: u.displayName ?? null };
}

// Test tokens from a control body: a list (each token is its own user id) or an
// object of token → user id.
export function addTokens(store, tokens) {
  const pairs = Array.isArray(tokens) ? tokens.map((t) => [t, t]) : Object.entries(tokens ?? {});
  for (const [t, uid] of pairs) {
    if (typeof t !== 'string' || !t || typeof uid !== 'string' || !uid) throw new Error('tokens: texts expected');
    store.control.tokens.set(t, uid);
  }
}
