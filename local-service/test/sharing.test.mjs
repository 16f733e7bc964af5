// Share links (made once, only for a finalised session, only by its owner) and exports
// (a document of the asked format behind a signed read URL, only once summarised).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStandIn } from './helpers.mjs';

const t = useStandIn(['alice', 'bob', 'carol']);

const SUMMARY = { summary: { status: 'ready', result: { markdown: '## 要約\n予算案を確定した。', json: { overview: '予算案を確定した。' } } } };

test('the share link: none at first, refused while recording, made once after finalising; members only read it', async () => {
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'alice', title: '週次', status: 'recording', members: [{ uid: 'bob', role: 'viewer' }] }] } });
  const [id] = seed.sessions;
  const path = `/sessions/${id}/share_link`;
  assert.deepEqual((await t.alice.get(path)).json, { url: null });
  assert.equal((await t.alice.post(path, {})).status, 422);
  assert.equal((await t.alice.post(`/sessions/${id}:finalize`, { generateSummary: false, generatePlaylist: false, generateQuiz: false, derivedPlan: {} })).status, 200);
  const made = await t.alice.post(path, {});
  assert.equal(made.status, 200);
  assert.match(made.json.url, new RegExp(`^${t.origin}/s/[0-9a-f]{8}$`));
  assert.deepEqual((await t.alice.post(path, {})).json, made.json);
  assert.deepEqual((await t.bob.get(path)).json, made.json);
  assert.equal((await t.bob.post(path, {})).status, 403);
  assert.equal((await t.carol.get(path)).status, 404);
});

test('an export is a document of its format behind a signed URL; 422 without a summary, 400 for another format', async () => {
  const { seed } = await t.control({ seed: { sessions: [
    { owner: 'alice', title: 'Q3 計画', transcript: '佐藤: 予算の話', artifacts: SUMMARY },
    { owner: 'alice', title: 'まだ', transcript: 'x' },
  ] } });
  const [id, bare] = seed.sessions;
  const exportOf = (body, sid = id) => t.alice.post(`/sessions/${sid}/export`, body);
  assert.equal((await exportOf({ format: 'pdf' }, bare)).status, 422);
  assert.equal((await exportOf({ format: 'txt' })).status, 400);
  assert.equal((await exportOf({ format: 'toString' })).status, 400);

  const download = async (body) => {
    const r = await exportOf(body);
    assert.equal(r.status, 200, r.text);
    assert.match(r.json.downloadUrl, new RegExp(`^${t.origin}/__media/exports/`));
    const file = await t.call('GET', r.json.downloadUrl.slice(t.origin.length));
    assert.equal(file.status, 200);
    return file;
  };
  const pdf = await download({ format: 'pdf', includeTranscript: false });
  assert.equal(pdf.headers.get('content-type'), 'application/pdf');
  assert.match(pdf.bytes.toString('latin1'), /^%PDF-1\.4\n[\s\S]*startxref\n\d+\n%%EOF\n$/);
  // The title in the font's UTF-16 encoding ("Q3 計画").
  assert.ok(pdf.bytes.toString('latin1').includes('<0051003300208A08753B>'));

  for (const [format, part, type] of [['docx', 'word/document.xml', 'wordprocessingml.document'], ['pptx', 'ppt/slides/slide1.xml', 'presentationml.presentation']]) {
    const file = await download({ format, includeTranscript: true });
    assert.equal(file.headers.get('content-type'), `application/vnd.openxmlformats-officedocument.${type}`);
    assert.equal(file.bytes.readUInt32LE(0), 0x04034b50);
    const text = file.bytes.toString('utf8');
    assert.ok(text.includes(part) && text.includes('Q3 計画') && text.includes('佐藤: 予算の話'), format);
  }
  // The signature names one object: another key through the same query is refused.
  const url = (await exportOf({ format: 'pdf' })).json.downloadUrl;
  assert.equal((await t.call('GET', url.slice(t.origin.length).replace(/\.pdf\?/, '.docx?'))).status, 403);
});
