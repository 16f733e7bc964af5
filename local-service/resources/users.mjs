// The signed-in user: bootstrap, profile, consents, user name, usage, presence.
//
// Control keys (POST /__control):
//   users: { uid: accountFields }  merged into the account now and when it is made
//   heartbeatDrain: bool           presence heartbeats answer drainMode true
import { account, nowIso, sessionsOf } from '../lib/records.mjs';

export default {
  name: 'users',
  state: () => ({ presets: {}, heartbeatDrain: false }),
  control: {
    users(v, svc) {
      if (!v || typeof v !== 'object') throw new Error('users: an object of uid → fields expected');
      const { presets } = svc.store.users;
      const accounts = svc.store.table('accounts');
      for (const [uid, fields] of Object.entries(v)) {
        presets[uid] = { ...(presets[uid] ?? {}), ...fields };
        if (accounts[uid]) Object.assign(accounts[uid], fields);
      }
      svc.store.save();
    },
    heartbeatDrain: (v, svc) => { svc.store.users.heartbeatDrain = Boolean(v); },
  },

  mount(r, svc) {
    const { store } = svc;
    const usage = (user) => {
      const own = sessionsOf(store, user).filter((s) => s.ownerUid === user.uid);
      const seconds = own.reduce((n, s) => n + (s.durationSec ?? 0), 0);
      return { sessionCount: own.length, totalRecordingSec: seconds, totalRecordingCloudSec: 0,
        totalRecordingOnDeviceSec: seconds, summaryInvocations: 0, quizInvocations: 0 };
    };

    r.post('/users/bootstrap', (c) => {
      const a = account(store, c.user);
      return [200, { accountId: a.accountId, hasUsername: a.hasUsername, username: a.username }];
    });
    r.get('/users/me', (c) => [200, { ...account(store, c.user), sessionCount: usage(c.user).sessionCount, summaryCount: 0, quizCount: 0 }]);
    r.post('/users/me/consents', (c) => {
      const b = c.body ?? {};
      if (typeof b.termsVersion !== 'string' || typeof b.privacyVersion !== 'string') return [400, { error: 'termsVersion and privacyVersion required' }];
      const a = account(store, c.user);
      a.consents = { termsVersion: b.termsVersion, privacyVersion: b.privacyVersion, platform: b.platform ?? null, at: nowIso() };
      a.consentRequired = false;
      store.save();
      return [200, { ok: true }];
    });
    r.post('/users/claim-username', (c) => {
      const name = c.body?.username;
      if (typeof name !== 'string' || !/^[a-z0-9_]{3,20}$/.test(name)) return [400, { error: 'invalid username' }];
      const a = account(store, c.user);
      if (Object.values(store.table('accounts')).some((x) => x !== a && x.username === name)) return [409, { error: 'username taken' }];
      a.username = name;
      a.hasUsername = true;
      store.save();
      return [200, { username: name }];
    });
    const profiles = () => store.table('profiles');
    r.get('/users/me/profile', (c) => [200, profiles()[c.user.uid] ?? { customSummaryPrompt: null, customQuizPrompt: null }]);
    r.patch('/users/me/profile', (c) => {
      profiles()[c.user.uid] = { customSummaryPrompt: c.body?.customSummaryPrompt ?? null, customQuizPrompt: c.body?.customQuizPrompt ?? null };
      store.save();
      return [200, profiles()[c.user.uid]];
    });
    r.get('/usage/me/summary', (c) => [200, usage(c.user)]);

    r.post('/presence/heartbeat', (c) => { account(store, c.user); return [200, { ok: true, drainMode: store.users.heartbeatDrain }]; });
    r.delete('/presence/heartbeat', () => [200, { ok: true }]);
  },
};
