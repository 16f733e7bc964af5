import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UPLOAD_URL_TEXTS } from '../../../src/api/imports';
import { importAudioFile, importText, importVideo } from '../../../src/features/import/importers';
import { captionLanguages } from '../../../src/features/import/lib/youtube';
import { useUIStore } from '../../../src/stores/uiStore';
import { apiCalls, fixClock, installFakeShell, respond, seedRandom, useTimeZone, type ApiHandler } from '../harness';

const UPLOAD_URL = 'https://storage.example/audio/s1/obj.m4a?sig=abc';
const bytes = new TextEncoder().encode('m4a bytes of a lecture');
// sha256sum of the text above.
const digest = '8c5a73e4250deb33431258eb581c0922d3684365c2d2df4d79cbc7dca93c47de';
const m4a = () => new File([bytes], '講義 第3回.m4a', { type: 'audio/x-m4a' });

let fetched: { url: string; init: RequestInit }[];
let fetchStatus: number;

beforeEach(() => {
  seedRandom();
  useUIStore.setState({ activeSection: 'import', selectedSessionId: null });
  fetched = [];
  fetchStatus = 200;
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    fetched.push({ url, init });
    return new Response(null, { status: fetchStatus });
  });
});
afterEach(() => vi.unstubAllGlobals());

function audioShell(prepared: Record<string, unknown> = {}, extra: Record<string, ApiHandler> = {}) {
  const bodies: Record<string, unknown> = {};
  const keep = (key: string, reply: unknown): ApiHandler => (_p, body) => {
    bodies[key] = body;
    return reply;
  };
  const shell = installFakeShell({
    'POST /sessions': keep('create', respond(201, { id: 's1' })),
    'POST /sessions/s1/audio:prepareUpload': keep('prepare', { uploadUrl: UPLOAD_URL, method: 'PUT', headers: { 'x-upload-session': 'abc' }, storagePath: 'audio/s1/obj.m4a', ...prepared }),
    'POST /sessions/s1/audio:commit': keep('commit', { ok: true }),
    'POST /sessions/s1:finalize': keep('finalize', { ok: true }),
    ...extra,
  });
  return { shell, bodies };
}

const opened = () => [useUIStore.getState().selectedSessionId, useUIStore.getState().activeSection];

describe('audio file import', () => {
  it('prepares an M4A with its own type, PUTs the bytes straight there, commits size and digest as WAV, no finalize unasked', async () => {
    const { shell, bodies } = audioShell();
    const steps: number[] = [];
    await importAudioFile({ file: m4a(), title: ' ', mode: 'meeting', summary: false, quiz: false }, (s) => steps.push(s));

    expect(bodies.create).toMatchObject({ title: '講義 第3回', mode: 'meeting', transcriptionMode: 'cloud' });
    expect(bodies.prepare).toMatchObject({ contentType: 'audio/x-m4a', fileSize: bytes.length });
    expect(fetched).toHaveLength(1);
    expect(fetched[0].url).toBe(UPLOAD_URL);
    expect(fetched[0].init.method).toBe('PUT');
    expect(fetched[0].init.headers).toEqual({ 'Content-Type': 'audio/x-m4a', 'x-upload-session': 'abc' });
    expect(new Uint8Array(fetched[0].init.body as Uint8Array)).toEqual(bytes);
    expect(bodies.commit).toMatchObject({
      storagePath: 'audio/s1/obj.m4a', sizeBytes: bytes.length, expectedSizeBytes: bytes.length, expectedPayloadSha256: digest,
      contentType: 'audio/wav', metadata: { container: 'wav', codec: 'pcm_s16le', payloadSha256: digest },
    });
    expect(steps).toEqual([1, 2]);
    expect(apiCalls(shell)).not.toContain('POST /sessions/s1:finalize');
    expect(opened()).toEqual(['s1', 'sessions']);
  });

  it('finalizes with the summary and quiz asked for; a file without a type goes up as audio/mpeg', async () => {
    const { bodies } = audioShell();
    await importAudioFile({ file: new File([bytes], 'rec', { type: '' }), title: '題', mode: 'lecture', summary: true, quiz: false });
    expect(bodies.create).toMatchObject({ title: '題' });
    expect(bodies.prepare).toMatchObject({ contentType: 'audio/mpeg' });
    expect(fetched[0].init.headers).toMatchObject({ 'Content-Type': 'audio/mpeg' });
    expect(bodies.finalize).toMatchObject({ generateSummary: true, generatePlaylist: false, generateQuiz: false });
  });

  it.each([
    ['http://storage.example/k?sig=1', UPLOAD_URL_TEXTS.insecure],
    ['ftp://storage.example/k', UPLOAD_URL_TEXTS.insecure],
    ['', UPLOAD_URL_TEXTS.invalid],
  ])('refuses the upload URL %j before any byte is sent', async (uploadUrl, text) => {
    const { shell } = audioShell({ uploadUrl });
    await expect(importAudioFile({ file: m4a(), title: '', mode: 'lecture', summary: true, quiz: true })).rejects.toThrow(text);
    expect(fetched).toEqual([]);
    expect(apiCalls(shell)).toEqual(['POST /sessions', 'POST /sessions/s1/audio:prepareUpload']);
    expect(opened()).toEqual([null, 'import']);
  });

  it('sends to the loopback test host; a refused PUT fails with its status and commits nothing', async () => {
    const loopback = 'http://127.0.0.1:8000/__storage/audio/s1/obj.m4a?sig=abc';
    audioShell({ uploadUrl: loopback });
    await importAudioFile({ file: m4a(), title: '', mode: 'lecture', summary: false, quiz: false });
    expect(fetched[0].url).toBe(loopback);

    fetched = [];
    fetchStatus = 403;
    const { shell } = audioShell();
    await expect(importAudioFile({ file: m4a(), title: '', mode: 'lecture', summary: false, quiz: false })).rejects.toThrow('アップロード失敗 (403)');
    expect(apiCalls(shell)).not.toContain('POST /sessions/s1/audio:commit');
  });
});

describe('YouTube import', () => {
  const langs = captionLanguages({ available: true, tracks: [{ languageCode: 'ja', language: '日本語', baseUrl: 'https://c/ja' }] });

  it('opens the session even when the thumbnail cannot be attached', async () => {
    const bodies: unknown[] = [];
    const shell = installFakeShell({
      'POST /imports/youtube': (_p, body) => {
        bodies.push(body);
        return { id: 'yt1' };
      },
    });
    fetchStatus = 404;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await importVideo({ url: 'https://youtu.be/v', mode: 'lecture', title: '講演', language: 'ja', langs }, { file: null, thumbnailUrl: 'https://img.example/t.jpg' });
    expect(bodies).toEqual([{ url: 'https://youtu.be/v', mode: 'lecture', languages: ['ja'], title: '講演', captionUrl: 'https://c/ja' }]);
    expect(fetched.map((p) => p.url)).toEqual(['https://img.example/t.jpg']);
    expect(logged.mock.calls.some((c) => c[0] === '[YouTubeTab] Image upload failed (non-critical):')).toBe(true);
    expect(apiCalls(shell)).toEqual(['POST /imports/youtube']);
    expect(opened()).toEqual(['yt1', 'sessions']);
  });

  it('a chosen image goes up through the image upload instead of the thumbnail', async () => {
    const shell = installFakeShell({
      'POST /imports/youtube': () => ({ sessionId: 'yt2' }),
      'POST /sessions/yt2/images:prepare': () => ({ uploadUrl: 'https://storage.example/img?sig=1', headers: {}, imageId: 'i1' }),
      'POST /sessions/yt2/images:commit': () => ({ id: 'i1', url: 'https://storage.example/i1.png' }),
    });
    shell.handle('upload_bytes_to_url', () => ({ size: 4, sha256: '' }));
    const file = new File([new Uint8Array([137, 80, 78, 71])], 'cover.png', { type: 'image/png' });
    await importVideo({ url: 'https://youtu.be/v', mode: 'lecture', title: '', language: null, langs: [] }, { file, thumbnailUrl: 'https://img.example/t.jpg' });
    expect(fetched).toEqual([]);
    expect(shell.calls.find((c) => c.cmd === 'upload_bytes_to_url')?.args).toMatchObject({ contentType: 'image/png', dataBase64: 'iVBORw==' });
    expect(apiCalls(shell)).toEqual(['POST /imports/youtube', 'POST /sessions/yt2/images:prepare', 'POST /sessions/yt2/images:commit']);
    expect(opened()).toEqual(['yt2', 'sessions']);
  });
});

describe('text import', () => {
  it('titles by the day, posts the trimmed text to the import path and finalizes only when asked', async () => {
    useTimeZone('Asia/Tokyo');
    fixClock('2026-01-02T10:00:00+09:00');
    const bodies: Record<string, unknown> = {};
    const shell = installFakeShell({
      'POST /sessions': (_p, b) => ((bodies.create = b), { id: 't1' }),
      'POST /sessions/t1/imports/transcript': (_p, b) => ((bodies.transcript = b), { ok: true }),
      'POST /sessions/t1:finalize': (_p, b) => ((bodies.finalize = b), { ok: true }),
    });
    await importText({ title: '  ', text: '  本文です \n', summary: false, quiz: false });
    expect(bodies.create).toEqual({ title: 'テキストインポート 2026/1/2', clientSessionId: expect.any(String), mode: 'import' });
    expect(bodies.transcript).toEqual({ text: '本文です', source: 'manual' });
    expect(apiCalls(shell)).toEqual(['POST /sessions', 'POST /sessions/t1/imports/transcript']);
    expect(opened()).toEqual(['t1', 'sessions']);

    await importText({ title: '議事録', text: 'x', summary: false, quiz: true });
    expect(bodies.create).toMatchObject({ title: '議事録' });
    expect(bodies.finalize).toMatchObject({ generateSummary: false, generateQuiz: true });
  });
});
