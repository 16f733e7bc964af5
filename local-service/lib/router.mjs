// A resource's routes. Patterns are paths in the backend's own notation: "{name}"
// is one percent-encoded path segment that holds neither "/" nor ":" (so
// "/sessions/{id}" and "/sessions/{id}:finalize" never overlap), "{*name}" is the
// rest of the path (left encoded). A RegExp with named groups may stand instead.

function compile(pattern) {
  if (pattern instanceof RegExp) {
    return (path) => {
      const m = pattern.exec(path);
      if (!m) return null;
      const out = {};
      for (const [k, v] of Object.entries(m.groups ?? {})) if (v !== undefined) out[k] = decodeURIComponent(v);
      return out;
    };
  }
  const names = [];
  const source = pattern.split(/(\{\*?[A-Za-z_]+\})/).map((part) => {
    const m = /^\{(\*?)([A-Za-z_]+)\}$/.exec(part);
    if (!m) return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    names.push({ name: m[2], rest: m[1] === '*' });
    return m[1] ? '(.*)' : '([^/:]+)';
  }).join('');
  const re = new RegExp(`^${source}$`);
  return (path) => {
    const m = re.exec(path);
    if (!m) return null;
    const out = {};
    try {
      names.forEach((n, i) => { out[n.name] = n.rest ? m[i + 1] : decodeURIComponent(m[i + 1]); });
    } catch {
      return null; // a malformed escape matches nothing
    }
    return out;
  };
}

// Options of a route (each defaults to the router's):
//   auth  true: the request must carry a token the authentication step accepts
//   json  true: a non-empty body must be JSON (400 otherwise)
export class Router {
  constructor(name, { auth = true, json = auth } = {}) {
    this.name = name;
    this.defaults = { auth, json };
    this.routes = [];
    this.sockets = [];
  }

  route(method, pattern, handler, opts = {}) {
    this.routes.push({ method: method.toUpperCase(), match: compile(pattern), handler, resource: this.name,
      ...this.defaults, ...opts });
    return this;
  }
  get(p, h, o) { return this.route('GET', p, h, o); }
  post(p, h, o) { return this.route('POST', p, h, o); }
  put(p, h, o) { return this.route('PUT', p, h, o); }
  patch(p, h, o) { return this.route('PATCH', p, h, o); }
  delete(p, h, o) { return this.route('DELETE', p, h, o); }
  options(p, h, o) { return this.route('OPTIONS', p, h, o); }
  any(p, h, o) { return this.route('*', p, h, o); }
  // A WebSocket route; with auth the token comes from the "token" query value.
  ws(pattern, handler, opts = {}) {
    this.sockets.push({ match: compile(pattern), handler, resource: this.name, auth: this.defaults.auth, ...opts });
    return this;
  }
}

// The first route of `routes` for the method and path: { route, params } or null.
export function find(routes, method, path) {
  for (const route of routes) {
    if (route.method && route.method !== '*' && route.method !== method) continue;
    const params = route.match(path);
    if (params) return { route, params };
  }
  return null;
}
