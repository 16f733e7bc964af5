// Every resource of the service, in the order their routes are tried. A resource is a
// module whose default export is
//   {
//     name,              the log's `resource` and its section of the store
//     auth: true,        routes need the authentication step unless a route says otherwise
//     json: auth,        routes refuse a non-JSON body
//     state() {},        optional: its section of the store (store[name]), made anew at reset
//     onReset(section),  optional: runs on the old section before a reset
//     features: {},      optional: test features it reads, with their defaults
//     control: {},       optional: keys of POST /__control it handles: key(value, svc)
//     mount(router, svc) adds its routes (lib/router.mjs; handlers as lib/app.mjs says)
//   }
// To add one: write resources/<name>.mjs and add it to this list.
import analytics from './analytics.mjs';
import artifacts from './artifacts.mjs';
import assist from './assist.mjs';
import audio from './audio.mjs';
import chat from './chat.mjs';
import events from './events.mjs';
import folders from './folders.mjs';
import identity from './identity.mjs';
import images from './images.mjs';
import imports from './imports.mjs';
import modelHub from './model-hub.mjs';
import oauth from './oauth.mjs';
import relays from './relays.mjs';
import sessions from './sessions.mjs';
import sharing from './sharing.mjs';
import speechModel from './speech-model.mjs';
import speechStream from './speech-stream.mjs';
import storage from './storage.mjs';
import system from './system.mjs';
import testEcho from './test-echo.mjs';
import todos from './todos.mjs';
import transcripts from './transcripts.mjs';
import updates from './updates.mjs';
import users from './users.mjs';

export const resources = [
  // sign-in services
  identity, oauth, relays,
  // the backend
  system, users, sessions, folders, transcripts, audio, artifacts, images, sharing, imports, todos, assist, chat,
  analytics,
  events, speechStream,
  // storage, downloads and test helpers
  storage, modelHub, speechModel, updates, testEcho,
];
