// The local stand-in service: the backend, the identity service, OAuth, the sign-in
// relays, signed storage and the model hub on one port, for tests and local runs.
//   node server.mjs --port 8000     (port 0: any free port)
// The first line it prints is "listening <origin>". lib/app.mjs tells how a request
// is handled, lib/control.mjs how tests drive it, resources/index.mjs how to add routes.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createService } from './lib/app.mjs';
import { resources } from './resources/index.mjs';

// A service with every resource, not yet listening. dataFile: where the backend's
// records are mirrored (TESSARAN_BACKEND_DATA by default; none when empty).
export function createStandIn({ dataFile = process.env.TESSARAN_BACKEND_DATA ?? '' } = {}) {
  return createService({ resources, dataFile });
}

export async function start({ port = 8000, host = '127.0.0.1', dataFile } = {}) {
  const service = createStandIn({ dataFile });
  service.origin = await service.listen(port, host);
  return service;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const i = process.argv.indexOf('--port');
  const service = await start({ port: i > 0 ? Number(process.argv[i + 1]) : 8000 });
  console.log(`listening ${service.origin}`);
}
