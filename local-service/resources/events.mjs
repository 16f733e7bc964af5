// The session-events WebSocket: /ws/sessions?token=<ID token>. A client subscribes
// with {"action":"subscribe","sessionId":id} (a session it may see) and withdraws with
// {"action":"unsubscribe","sessionId":id}; while subscribed it gets one text message
// per change of that session, as records.mjs notify() sends them:
//   {"event":"session.updated","sessionId":id,"fields":["title",...]}
//   {"event":"notes.updated","sessionId":id,"fields":["notes"]}
//   {"event":"transcript.updated","sessionId":id,"fields":["transcript"]}
//   {"event":"photos.updated","sessionId":id}
//   {"event":"artifacts.updated","sessionId":id,"fields":["summary"]}
//   {"event":"session.deleted","sessionId":id}
//
// Control key (POST /__control) `events`: [message]: each message object goes as it
// stands to the subscribers of its sessionId. The WebSocket script of kind "sessions"
// (control key ws) applies on connect.
import { visible } from '../lib/records.mjs';

export default {
  name: 'events',
  control: {
    events(list, svc) {
      if (!Array.isArray(list) || !list.every((m) => m && typeof m.sessionId === 'string')) throw new Error('events: a list of messages with a sessionId expected');
      for (const m of list) svc.events.emit('session', m);
    },
  },

  mount(r, svc) {
    const subscribers = new Map(); // ws -> { user, sessions: Set }
    svc.events.on('session', (message) => {
      const text = JSON.stringify(message);
      for (const [ws, sub] of subscribers) if (sub.sessions.has(message.sessionId)) ws.send(text);
    });

    r.ws('/ws/sessions', (ws, c) => {
      const sub = { user: c.user, sessions: new Set() };
      subscribers.set(ws, sub);
      ws.on('close', () => subscribers.delete(ws));
      ws.on('message', (data, isBinary) => {
        if (isBinary) return;
        let m;
        try { m = JSON.parse(data.toString('utf8')); } catch { return; }
        if (typeof m?.sessionId !== 'string') return;
        if (m.action === 'subscribe' && visible(svc.store.table('sessions')[m.sessionId], sub.user)) sub.sessions.add(m.sessionId);
        if (m.action === 'unsubscribe') sub.sessions.delete(m.sessionId);
      });
    }, { kind: 'sessions' });
  },
};
