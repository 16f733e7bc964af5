// /__test/*: any method, after the authentication step, answers what it got:
// { method, path (with the query), body (text) }. Scripted answers (control.mjs) for
// these paths test the native REST proxy.
export default {
  name: 'test-echo',
  json: false,

  mount(r) {
    r.any('/__test/{*rest}', (c) => [200, { method: c.method, path: c.path + c.url.search, body: c.text() }]);
  },
};
