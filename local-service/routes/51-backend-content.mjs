// Backend stand-in, continued: what the library, session detail, TODO, import, export,
// sharing and assistance screens call. Registered into the dispatcher of 50-backend.mjs
// (same authentication, injection switches and request log). Image uploads go to signed
// URLs on this service under /__backend/blob/; stored objects are read under /__backend/media/.
import { randomUUID } from 'node:crypto';

const nowIso = () => new Date().toISOString();

export function register(app) {
  const b = app.state.backend;
  if (!b?.on) throw new Error('50-backend.mjs must load first');
  const { on, sessionOf, SID } = b;
  const d = () => b.data;
  const blobs = new Map(); // key -> { bytes, contentType }
  const uploads = new Map(); // signed token -> { key, contentType }
  (app.state.resetHooks ??= []).push(() => { blobs.clear(); uploads.clear(); });
  const table = (name) => (d()[name] ??= {});
  const notFound = [404, { error: 'session not found' }];
  const withSession = (fn) => (c) => { const s = sessionOf(c.acct(), c.id); return s ? fn(c, s) : notFound; };
  const signed = (c, key, contentType) => {
    const token = randomUUID();
    uploads.set(token, { key, contentType });
    return `${c.origin}/__backend/blob/${token}`;
  };

  // Signed storage: PUT with the token (the page uploads from its own origin), GET by key.
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-methods': 'PUT, OPTIONS', 'access-control-allow-headers': '*' };
  app.route('OPTIONS', '/__backend/blob/:token', (req, res) => { res.writeHead(204, cors); res.end(); });
  app.route('PUT', '/__backend/blob/:token', (req, res, ctx) => {
    const u = uploads.get(ctx.params.token);
    if (!u) return app.send(res, 403, 'signature does not match', cors);
    uploads.delete(ctx.params.token);
    blobs.set(u.key, { bytes: ctx.body, contentType: req.headers['content-type'] ?? u.contentType });
    app.send(res, 200, '', cors);
  });
  app.route('GET', '/__backend/media/*', (req, res, ctx) => {
    const blob = blobs.get(decodeURIComponent(ctx.params.rest));
    if (!blob) return app.send(res, 404, 'no such object');
    res.writeHead(200, { 'content-type': blob.contentType, 'access-control-allow-origin': '*', 'content-length': blob.bytes.length });
    res.end(blob.bytes);
  });

  // Audio playback: uploads are the exchange stand-in's; playback gets one second of
  // silence as a 16 kHz mono WAV.
  const silence = () => {
    const n = 16000;
    const buf = Buffer.alloc(44 + n * 2);
    buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write('WAVEfmt ', 8);
    buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
    buf.writeUInt32LE(16000, 24); buf.writeUInt32LE(32000, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
    buf.write('data', 36); buf.writeUInt32LE(n * 2, 40);
    return buf;
  };
  on('GET', new RegExp(`^/sessions/${SID}/audio$`), withSession((c, s) => {
    const key = `audio/${s.id}.wav`;
    if (!blobs.has(key)) blobs.set(key, { bytes: silence(), contentType: 'audio/wav' });
    return [200, { audioUrl: `${c.origin}/__backend/media/${encodeURIComponent(key)}` }];
  }));

  // Artifacts and jobs: generation finishes at once from the stored transcript.
  const transcriptOf = (s) => d().transcripts?.[s.id]?.transcriptText ?? '';
  const makeArtifact = (s, type) => {
    const text = transcriptOf(s).trim();
    const first = text.split('\n').find((l) => l.trim()) ?? '';
    const markdown = type.startsWith('quiz')
      ? `## テスト\n\n1. この録音の主な話題は何でしたか？\n   - ${first.slice(0, 40) || '（文字起こしなし）'}`
      : `## 要約\n\n${first.slice(0, 200) || '（文字起こしなし）'}`;
    const artifact = { type, status: 'ready', result: { markdown }, markdown, updatedAt: nowIso() };
    (table('artifacts')[s.id] ??= {})[type] = artifact;
    b.save();
    return artifact;
  };
  on('GET', new RegExp(`^/sessions/${SID}/artifacts/(?<type>[^/:]+)$`), withSession((c, s) => {
    const type = decodeURIComponent(c.groups[1]);
    const a = table('artifacts')[s.id]?.[type];
    if (type === 'summary_progress') {
      const sum = table('artifacts')[s.id]?.summary;
      return [200, { status: sum ? 'ready' : 'none', progress: sum ? 100 : 0 }];
    }
    return a ? [200, a] : [404, { error: 'artifact not found' }];
  }));
  on('POST', new RegExp(`^/sessions/${SID}/artifacts/(summary|summary-v2|quiz):generate$`), withSession((c, s) => {
    const kind = c.groups[1] === 'summary-v2' ? 'summary_v2' : c.groups[1];
    const a = makeArtifact(s, kind);
    if (kind === 'summary_v2') table('artifacts')[s.id].summary = { ...a, type: 'summary' };
    return [200, { status: 'ready', artifact: a }];
  }));
  on('POST', /^\/jobs$/, (c) => {
    const sid = c.body?.scope?.session_id;
    const s = sid ? sessionOf(c.acct(), sid) : null;
    if (!s) return notFound;
    const type = String(c.body?.type ?? 'summary');
    makeArtifact(s, type);
    const job = { jobId: randomUUID(), type, status: 'succeeded', sessionId: s.id, createdAt: nowIso() };
    job.id = job.jobId;
    table('jobs')[job.jobId] = job;
    b.save();
    return [200, job];
  });
  on('GET', new RegExp(`^/jobs/${SID}$`), (c) => { const j = table('jobs')[c.id]; return j ? [200, j] : [404, { error: 'job not found' }]; });
  on('GET', new RegExp(`^/sessions/${SID}/jobs$`), withSession((c, s) => [200, { items: Object.values(table('jobs')).filter((j) => j.sessionId === s.id) }]));

  // Quiz attempts and their analytics
  on('POST', new RegExp(`^/sessions/${SID}/quiz-attempts$`), withSession((c, s) => {
    (table('quizAttempts')[c.acct().accountId] ??= []).push({ sessionId: s.id, ...c.body, at: nowIso() });
    b.save();
    return [200, { ok: true }];
  }));
  on('GET', /^\/analytics\/quiz$/, (c) => {
    const list = table('quizAttempts')[c.acct().accountId] ?? [];
    const done = list.filter((a) => a.completed);
    const acc = done.length ? done.reduce((n, a) => n + (a.total ? a.correct / a.total : 0), 0) / done.length : 0;
    const tested = new Set(list.map((a) => a.sessionId)).size;
    return [200, { attempts: list.length, completedAttempts: done.length, completionRate: list.length ? done.length / list.length : 0,
      avgAccuracy: acc, avgAnswered: list.length ? list.reduce((n, a) => n + (a.answered ?? 0), 0) / list.length : 0,
      sessionsWithQuiz: Object.values(table('artifacts')).filter((x) => x.quiz).length, sessionsTested: tested }];
  });

  // TODOs
  const todosOf = (c) => (table('todos')[c.acct().accountId] ??= []);
  const candidatesOf = (c) => (table('todoCandidates')[c.acct().accountId] ??= []);
  on('GET', /^\/todos$/, (c) => {
    let list = todosOf(c);
    const sid = c.query.get('session_id');
    if (sid) list = list.filter((t) => t.source?.session_id === sid);
    const limit = Number(c.query.get('limit')) || list.length;
    return [200, { todos: list.slice(0, limit), has_more: list.length > limit, total: list.length }];
  });
  on('POST', /^\/todos$/, (c) => {
    const title = typeof c.body?.title === 'string' ? c.body.title.trim() : '';
    if (!title) return [400, { error: 'title required' }];
    const t = { id: randomUUID(), title, status: 'open', due_date: c.body.due_date ?? null, priority: c.body.priority ?? 'normal', source: null, createdAt: nowIso() };
    todosOf(c).push(t);
    b.save();
    return [200, t];
  });
  const todoOf = (c) => todosOf(c).find((t) => t.id === c.id);
  on('POST', new RegExp(`^/todos/${SID}:toggle_done$`), (c) => {
    const t = todoOf(c);
    if (!t) return [404, { error: 'todo not found' }];
    t.status = t.status === 'done' ? 'open' : 'done';
    b.save();
    return [200, t];
  });
  on('DELETE', new RegExp(`^/todos/${SID}$`), (c) => {
    const list = todosOf(c);
    const i = list.findIndex((t) => t.id === c.id);
    if (i < 0) return [404, { error: 'todo not found' }];
    list.splice(i, 1);
    b.save();
    return [200, { ok: true }];
  });
  on('GET', /^\/todos\/stats$/, (c) => {
    const list = todosOf(c);
    const today = new Date().toISOString().slice(0, 10);
    return [200, {
      openCount: list.filter((t) => t.status !== 'done').length,
      doneCount: list.filter((t) => t.status === 'done').length,
      overdueCount: list.filter((t) => t.status !== 'done' && t.due_date && t.due_date < today).length,
      candidateCount: candidatesOf(c).length,
    }];
  });
  on('GET', /^\/todos\/candidates$/, (c) => [200, { candidates: candidatesOf(c) }]);
  on('POST', new RegExp(`^/todos/candidates/${SID}:(accept|reject)$`), (c) => {
    const list = candidatesOf(c);
    const i = list.findIndex((x) => x.id === c.id);
    if (i < 0) return [404, { error: 'candidate not found' }];
    const [cand] = list.splice(i, 1);
    if (c.groups[1] === 'reject') { b.save(); return [200, { ok: true }]; }
    const t = { id: randomUUID(), title: cand.title, status: 'open', due_date: null, priority: 'normal',
      source: { session_id: cand.session_id, session_title: cand.session_title }, createdAt: nowIso() };
    todosOf(c).push(t);
    b.save();
    return [200, t];
  });
  on('POST', new RegExp(`^/sessions/${SID}/todos:extract$`), withSession((c, s) => {
    const lines = transcriptOf(s).split('\n').filter((l) => /(する|します|やる|TODO|対応)/.test(l)).slice(0, 5);
    for (const l of lines) candidatesOf(c).push({ id: randomUUID(), title: l.trim().slice(0, 80), session_id: s.id, session_title: s.title });
    b.save();
    return [200, { status: 'done', count: lines.length }];
  }));

  // Sharing and export
  on('GET', new RegExp(`^/sessions/${SID}/share_link$`), withSession((c, s) =>
    s.shareToken ? [200, { url: `${c.origin}/s/${s.shareToken}` }] : [404, { error: 'no share link' }]));
  on('POST', new RegExp(`^/sessions/${SID}/share_link$`), withSession((c, s) => {
    if (s.status !== 'finalized') return [422, { error: 'session is not finalized' }];
    s.shareToken ??= randomUUID().slice(0, 8);
    b.save();
    return [200, { url: `${c.origin}/s/${s.shareToken}` }];
  }));
  on('DELETE', new RegExp(`^/sessions/${SID}/members/(?<uid>[^/]+)$`), withSession(() => [200, { ok: true }]));
  on('POST', new RegExp(`^/sessions/${SID}/export$`), withSession((c, s) => {
    const format = c.body?.format;
    if (!['pdf', 'docx', 'pptx'].includes(format)) return [400, { error: 'format must be pdf, docx or pptx' }];
    const summary = table('artifacts')[s.id]?.summary ?? table('artifacts')[s.id]?.summary_v2;
    if (!summary) return [422, { error: 'summary not ready' }];
    const key = `exports/${s.id}.${format}`;
    const text = `${s.title}\n\n${summary.markdown}${c.body?.includeTranscript ? `\n\n${transcriptOf(s)}` : ''}`;
    blobs.set(key, { bytes: Buffer.from(text, 'utf8'), contentType: 'application/octet-stream' });
    return [200, { downloadUrl: `${c.origin}/__backend/media/${encodeURIComponent(key)}` }];
  }));

  // Image notes
  const imagesOf = (s) => (table('images')[s.id] ??= []);
  on('GET', new RegExp(`^/sessions/${SID}/image_notes$`), withSession((c, s) => [200, { images: imagesOf(s).filter((i) => i.committed) }]));
  on('POST', new RegExp(`^/sessions/${SID}/images:prepare$`), withSession((c, s) => {
    const imageId = randomUUID();
    const contentType = c.body?.contentType ?? 'image/png';
    imagesOf(s).push({ id: imageId, imageId, localId: c.body?.localId ?? null, contentType, committed: false });
    b.save();
    return [200, { uploadUrl: signed(c, `images/${s.id}/${imageId}`, contentType), headers: { 'Content-Type': contentType }, imageId }];
  }));
  on('POST', new RegExp(`^/sessions/${SID}/images:commit$`), withSession((c, s) => {
    const img = imagesOf(s).find((i) => i.id === c.body?.imageId);
    if (!img) return [404, { error: 'image not found' }];
    if (!blobs.has(`images/${s.id}/${img.id}`)) return [409, { error: 'nothing uploaded' }];
    Object.assign(img, { committed: true, url: `${c.origin}/__backend/media/${encodeURIComponent(`images/${s.id}/${img.id}`)}`, createdAt: nowIso() });
    b.save();
    return [200, img];
  }));
  on('DELETE', new RegExp(`^/sessions/${SID}/images/(?<image>[^/]+)$`), withSession((c, s) => {
    const list = imagesOf(s);
    const i = list.findIndex((x) => x.id === decodeURIComponent(c.groups[1]));
    if (i < 0) return [404, { error: 'image not found' }];
    list.splice(i, 1);
    b.save();
    return [200, { ok: true }];
  }));

  // Imports
  on('POST', new RegExp(`^/sessions/${SID}/(imports/transcript|import:transcript)$`), withSession((c, s) => {
    if (typeof c.body?.text !== 'string' || !c.body.text.trim()) return [400, { error: 'text required' }];
    table('transcripts')[s.id] = { transcriptText: c.body.text, source: c.body.source ?? 'manual', isFinal: true, updatedAt: nowIso() };
    b.save();
    return [200, { ok: true }];
  }));
  const videoIdOf = (url) => {
    try {
      const u = new URL(url);
      if (u.hostname.endsWith('youtu.be')) return u.pathname.slice(1) || null;
      return u.searchParams.get('v');
    } catch { return null; }
  };
  on('POST', /^\/imports\/youtube\/check$/, (c) => {
    const videoId = videoIdOf(c.body?.url);
    if (!videoId) return [200, { available: false, reason: 'invalid_url' }];
    return [200, { available: true, reason: null, title: `YouTube ${videoId}`, durationSec: 60, thumbnailUrl: null, videoId, tracks: [{ language: 'ja', kind: 'asr' }] }];
  });
  on('POST', /^\/imports\/youtube$/, (c) => {
    const videoId = videoIdOf(c.body?.url);
    if (!videoId) return [400, { error: 'invalid url' }];
    const a = c.acct();
    const id = randomUUID();
    d().sessions[id] = { id, ownerId: a.accountId, title: c.body.title ?? `YouTube ${videoId}`, mode: c.body.mode ?? 'lecture',
      folderId: null, status: 'finalized', createdAt: nowIso(), updatedAt: nowIso(), durationSec: 60, tags: [], notes: '', source: 'youtube' };
    b.save();
    return [200, { sessionId: id }];
  });

  // Translation and assistance (stand-in answers; no language model here)
  on('POST', /^\/translate$/, (c) => {
    if (typeof c.body?.text !== 'string') return [400, { error: 'text required' }];
    return [200, { translated: c.body.text, source: c.body.source ?? null, target: c.body.target ?? 'ja' }];
  });
  on('POST', new RegExp(`^/sessions/${SID}/ai/meeting-state$`), withSession((c, s) => {
    (table('meetingState')[s.id] ??= []).push(...(Array.isArray(c.body?.newSegments) ? c.body.newSegments : [c.body]));
    return [200, { ok: true }];
  }));
  const assist = (c) => {
    const q = typeof c.body?.query === 'string' ? c.body.query : '';
    return [200, { answer: q ? `「${q}」についての回答（ローカル応答）` : '（ローカル応答）', shortSummary: null, decisions: [], todos: [], followupQuestions: [], openQuestions: [] }];
  };
  on('POST', new RegExp(`^/sessions/${SID}/ai/assist$`), withSession((c) => assist(c)));
  on('POST', /^\/v1\/assist$/, (c) => assist(c));
  on('POST', /^\/v1\/chat\/candidates$/, () => [200, { candidates: [] }]);
  on('POST', /^\/v1\/chat\/suggestions$/, () => [200, { suggestions: [] }]);
  on('POST', /^\/v1\/chat\/send$/, (c) => [200, { answer: `${String(c.body?.message ?? c.body?.query ?? '')}（ローカル応答）` }]);
}
