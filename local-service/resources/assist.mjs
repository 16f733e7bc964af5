// Translation and meeting assistance. Stand-in answers: there is no language model
// behind them.
import { withSession } from '../lib/records.mjs';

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
  },
};
