// Service status, desktop configuration, the orb theme, the legal pages and the
// public status document (fetched by the page itself, from another origin).
//
// Control keys (POST /__control): status, config, publicStatus (null: 404), orbTheme.
const DEFAULT_ORB_THEME = {
  themeId: 'local-teal',
  ring: { colors: ['#3EC7B7', '#22A699', '#E7F8F5'], glowColor: '#2ECDB0' },
  particle: { color: '#D98E3F' },
  core: { gradientStart: '#3EC7B7', gradientEnd: '#22A699' },
};

export default {
  name: 'system',
  auth: false,
  state: () => ({
    status: { mode: 'normal' },
    config: { maintenance: { enabled: false, allowLimitedMode: false }, featureFlags: {} },
    publicStatus: null,
    orbTheme: DEFAULT_ORB_THEME,
  }),
  control: {
    status: (v, svc) => { svc.store.system.status = v; },
    config: (v, svc) => { svc.store.system.config = v; },
    publicStatus: (v, svc) => { svc.store.system.publicStatus = v; },
    orbTheme: (v, svc) => { svc.store.system.orbTheme = v; },
  },

  mount(r, svc) {
    const s = () => svc.store.system;
    r.get('/health', () => [200, { ok: true }]);
    r.get('/system/status', () => [200, s().status]);
    r.get('/system/config', () => [200, s().config]);
    r.get('/system/orb-theme', () => [200, s().orbTheme], { auth: true });
    for (const page of ['terms', 'privacy', 'support']) r.get(`/${page}`, () => [200, `Tessaran ${page}`]);
    r.get('/public/status.json', () => {
      const cors = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
      return s().publicStatus ? [200, s().publicStatus, cors] : [404, { error: 'not found' }, cors];
    });
  },
};
