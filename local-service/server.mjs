// The local stand-in service: the backend, the identity service, OAuth, the sign-in
// relays, signed storage and the model hub on one port, for tests and local runs.
//   node server.mjs --port 8000 [--data FILE] [--releases DIR --release-key KEY]
//     --port          0: any free port
//     --data          where the records are kept between runs (TESSARAN_BACKEND_DATA;
//                     none: in memory only)
//     --releases      the release packages the update endpoint offers, signed with the
//     --release-key   minisign secret key KEY (resources/updates.mjs)
// The first line it prints is "listening <origin>". lib/app.mjs tells how a request
// is handled, lib/control.mjs how tests drive it, resources/index.mjs how to add routes.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createService } from './lib/app.mjs';
import { resources } from './resources/index.mjs';

// A service with every resource, not yet listening. dataFile: where the backend's
// records are mirrored (TESSARAN_BACKEND_DATA by default; none when empty).
export function createStandIn({ dataFile = process.env.TESSARAN_BACKEND_DATA ?? '', releases = null } = {}) {
  return createService({ resources, dataFile, releases });
}

export async function start({ port = 8000, host = '127.0.0.1', dataFile, releases } = {}) {
  const service = createStandIn({ dataFile, releases });
  service.origin = await service.listen(port, host);
  return service;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const value = (name) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : undefined;
  };
  const dir = value('--releases');
  const key = value('--release-key');
  if (Boolean(dir) !== Boolean(key)) {
    console.error('--releases and --release-key go together');
    process.exit(2);
  }
  try {
    const service = await start({
      port: Number(value('--port') ?? 8000),
      dataFile: value('--data'),
      releases: dir ? { dir: path.resolve(dir), key: path.resolve(key) } : null,
    });
    console.log(`listening ${service.origin}`);
  } catch (e) {
    console.error(`stand-in: ${e.message}`);
    process.exit(1);
  }
}
