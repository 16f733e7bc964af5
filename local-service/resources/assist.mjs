// Translation, meeting assistance and chat. Stand-in answers: there is no language
// model behind them.
import { withSession } from '../lib/records.mjs';
import { sendScripted } from '../lib/reply.mjs';

export default {
  name: 'assist',

  mount(r, svc) {
    const { store } = svc;
    r.post('/translate', (c) => {
      if (typeof c.body?.text !== 'string') return [400, { error: 'text required' }];
      return [200, { translated: c.body.text, source: c.body.source ?? null, target: c.body.target ?? 'ja' }];
    });
    r.post('/sessions/{id}/ai/meeting-state', withSession(store, (c, s) => {
      (store.table('meetingState')[s.id] ??= []).push(...(Array.isArray(c.body?.newSegments) ? c.body.newSegments : [c.body]));
      return [200, { ok: true }];
    }));
    const assist = (c) => {
      const q = typeof c.body?.query === 'string' ? c.body.query : '';
      return [200, { answer: q ? `「${q}」についての回答（ローカル応答）` : '（ローカル応答）', shortSummary: null, decisions: [],
        todos: [], followupQuestions: [], openQuestions: [] }];
    };
    r.post('/sessions/{id}/ai/assist', withSession(store, assist));
    r.post('/v1/assist', assist);
    r.post('/v1/chat/candidates', () => [200, { candidates: [] }]);
    r.post('/v1/chat/suggestions', () => [200, { suggestions: [] }]);
    r.post('/v1/chat/send', (c) => [200, { answer: `${String(c.body?.message ?? c.body?.query ?? '')}（ローカル応答）` }]);
    // The chat stream: server-sent events, one character at a time.
    r.post('/v1/chat/stream', (c) => {
      const text = '了解しました。';
      const event = (e) => `data: ${JSON.stringify(e)}\n\n`;
      return sendScripted(c.res, {
        contentType: 'text/event-stream',
        pieces: [{ data: event({ type: 'start' }) }, ...[...text].map((ch) => ({ data: event({ type: 'delta', text: ch }), delayMs: 5 })),
          { data: event({ type: 'done' }) }],
      });
    });
  },
};
