// The AI chat: the streamed answer (server-sent events) and the candidate sessions of a
// question. There is no language model behind it: the answer is made from the question
// and the sessions it names.
//
// Stream events, one `data: {json}` block each: meta {used_sessions [{session_id, title}],
// used_search}, token {text} per piece, then done {full_text, conversation_state,
// conversation_summary_next} — or error {message}, or nothing (`end: "none"`: the body
// just ends).
//
// Control key (POST /__control), kept until reset:
//   chat: { answer?: text, pieceSize?: n (characters per token, 4), delayMs?: n (between
//           tokens, 5), end?: "done" | "bare-done" (done without full_text) | "error" |
//           "none", errorMessage?: text, usedSearch?: bool }
import { sessionFor, sessionsOf } from '../lib/records.mjs';
import { sendScripted } from '../lib/reply.mjs';

const ENDS = new Set(['done', 'bare-done', 'error', 'none']);

// A title is named by a question that holds two adjacent characters of one of its
// words (runs of letters or digits), in any case.
const matches = (title, message) => {
  const m = message.toLowerCase();
  const words = String(title ?? '').toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
  return words.some((w) => {
    const chars = [...w];
    if (chars.length === 1) return false;
    for (let i = 0; i + 1 < chars.length; i++) if (m.includes(chars[i] + chars[i + 1])) return true;
    return false;
  });
};

export default {
  name: 'chat',
  state: () => ({ answer: null, pieceSize: 4, delayMs: 5, end: 'done', errorMessage: 'model unavailable', usedSearch: false }),
  control: {
    chat(v, svc) {
      if (!v || typeof v !== 'object') throw new Error('chat: an object expected');
      if (v.end !== undefined && !ENDS.has(v.end)) throw new Error(`chat.end: one of ${[...ENDS].join(', ')}`);
      Object.assign(svc.store.chat, v);
    },
  },

  mount(r, svc) {
    const { store } = svc;
    const ref = (s) => ({ session_id: s.id, title: s.title ?? '' });

    // Sessions whose title the question names, the current session first.
    r.post('/v1/chat/candidates', (c) => {
      const message = typeof c.body?.message === 'string' ? c.body.message : '';
      const found = sessionsOf(store, c.user).filter((s) => matches(s.title, message))
        .sort((a, b) => String(b.createdAt).localeCompare(String(a.createdAt)));
      const current = found.findIndex((s) => s.id === c.body?.current_session_id);
      if (current > 0) found.unshift(...found.splice(current, 1));
      return [200, { primary_session: found[0] ? ref(found[0]) : null, alternative_sessions: found.slice(1, 5).map(ref) }];
    });

    r.post('/v1/chat/suggestions', () => [200, { suggestions: [] }]);
    r.post('/v1/chat/send', (c) => [200, { answer: `${String(c.body?.message ?? c.body?.query ?? '')}（ローカル応答）` }]);

    r.post('/v1/chat/stream', (c) => {
      const cfg = store.chat;
      const b = c.body ?? {};
      const message = typeof b.message === 'string' ? b.message : '';
      if (message.trim() === '') return [400, { error: 'message required' }];
      const ids = [b.current_session_id, ...(Array.isArray(b.recent_session_ids) ? b.recent_session_ids : [])]
        .filter((id, i, all) => typeof id === 'string' && all.indexOf(id) === i);
      const used = ids.map((id) => sessionFor(store, c.user, id)[0]).filter(Boolean);
      const scope = b.ui_scope === 'session_detail' ? 'このセッション' : 'あなたのセッション';
      const text = cfg.answer ?? [
        `## 「${message}」について`,
        `${scope}をもとに**ローカル応答**でお答えします。`,
        ...used.map((s) => `- ${s.title ?? '無題'}`),
        '1. 要点を確認する',
        '2. 次のアクションを決める',
        '> これは応答の見本です。',
        'Tags: 会議、決定事項, TODO',
      ].join('\n');
      const event = (e) => ({ data: `data: ${JSON.stringify(e)}\n\n` });
      const pieces = [event({ type: 'meta', used_sessions: used.map(ref), used_search: Boolean(cfg.usedSearch) })];
      const size = Math.max(1, Number(cfg.pieceSize) || 1);
      const chars = [...text];
      for (let i = 0; i < chars.length; i += size) {
        pieces.push({ ...event({ type: 'token', text: chars.slice(i, i + size).join('') }), delayMs: Number(cfg.delayMs) || 0 });
      }
      const state = { ...(b.conversation_state ?? {}), turns: Number(b.conversation_state?.turns ?? 0) + 1 };
      if (used.length === 1) Object.assign(state, { active_session_id: used[0].id, active_session_title: used[0].title ?? '' });
      const summary = [b.conversation_summary, message].filter((x) => typeof x === 'string' && x !== '').join(' / ').slice(-200);
      if (cfg.end === 'done') pieces.push(event({ type: 'done', full_text: text, conversation_state: state, conversation_summary_next: summary }));
      if (cfg.end === 'bare-done') pieces.push(event({ type: 'done' }));
      if (cfg.end === 'error') pieces.push(event({ type: 'error', message: cfg.errorMessage }));
      return sendScripted(c.res, { contentType: 'text/event-stream', headers: { 'cache-control': 'no-cache' }, pieces });
    });
  },
};
