// The transcript merges of a recording over generated text: no text is lost and none is
// kept twice, across the on-device window seam, the 30-second chunks, the stored form of
// a translation recording and the translation relay's repeated finals.
import fc from 'fast-check';
import { beforeEach, describe, expect, it } from 'vitest';
import { withOnDeviceFinal } from '../../../src/features/recording/lib/relay';
import { transcriptChunks } from '../../../src/features/recording/lib/transcript';
import { buildTranslationTranscript, parseTranslationTranscript, withoutTranslationLabels } from '../../../src/lib/translationTranscript';
import { startTranscriptRelay } from '../../../src/features/recording/transcriptRelay';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { flush, installFakeShell } from '../harness';
import { resetStores } from './fixture';

/** Text of characters drawn from `chars` (code points, so that pairs of surrogates stay whole). */
const textOf = (chars: string, opts: { minLength?: number; maxLength?: number } = {}) =>
  fc.array(fc.constantFrom(...Array.from(chars)), opts).map((a) => a.join(''));
const bare = (s: string) => s.replace(/\s+/g, '');

describe('the on-device final after the live text', () => {
  it('is the text so far, then the final, their common seam once', () => {
    // Three alphabets that share nothing: what the live text said, the seam both windows
    // decoded, what only the final holds.
    fc.assert(
      fc.property(textOf('今日は会議の'), textOf('予算😀確認', { maxLength: 12 }), textOf('ab次回🎉'), (said, seam, fresh) => {
        const merged = withOnDeviceFinal(said + seam, seam + fresh);
        expect(merged).toBe(said + seam + fresh);
      }),
    );
  });

  it('never drops a character of either side', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'grapheme' }), fc.string({ unit: 'grapheme' }), (live, final) => {
        const merged = withOnDeviceFinal(live, final);
        expect(merged.startsWith(live) && merged.endsWith(final)).toBe(true);
        expect(merged.length).toBeLessThanOrEqual(live.length + final.length);
      }),
    );
  });
});

describe('the 30-second chunks of a transcript', () => {
  it('hold the whole text once, in order, within the recording', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'grapheme', maxLength: 400 }), fc.integer({ min: 0, max: 3_600_000 }), (text, elapsed) => {
        const chunks = transcriptChunks(text, elapsed);
        expect(bare(chunks.map((c) => c.text).join(''))).toBe(bare(text));
        chunks.forEach((c, i) => {
          expect(c.text).toBe(c.text.trim());
          expect(c.text).not.toBe('');
          expect(c.startMs).toBeLessThanOrEqual(c.endMs);
          if (i > 0) expect(c.startMs).toBeGreaterThanOrEqual(chunks[i - 1].endMs);
        });
        expect(chunks.at(-1)?.endMs ?? elapsed).toBeLessThanOrEqual(Math.max(elapsed, 0));
      }),
    );
  });
});

describe('the stored form of a translation recording', () => {
  // Any text but the labels' own "=" runs, blanks and line feeds included.
  const side = textOf('hello 世界\n\t　😀ー', { maxLength: 12 });
  it('reads back both sides, every non-blank piece once and in order', () => {
    fc.assert(
      fc.property(fc.array(fc.record({ original: side, translated: side }), { maxLength: 6 }), (pairs) => {
        const joined = (key: 'original' | 'translated') => pairs.map((p) => p[key]).filter((t) => t.trim() !== '').join('\n');
        const text = buildTranslationTranscript(pairs);
        const [originals, translations] = [joined('original'), joined('translated')];
        if (originals !== '' && translations !== '') {
          expect(parseTranslationTranscript(text)).toEqual({ source: originals.trim(), translation: translations.trim() });
        } else {
          expect(text).toBe(originals || translations);
        }
        expect(bare(withoutTranslationLabels(text))).toBe(bare(translations + originals));
      }),
    );
  });
});

describe('the translation relay', () => {
  // Sentences none of which holds another.
  const SENTENCES = ['good morning everyone', 'the budget is fixed', 'see you next week', 'any questions so far', 'let us start'];
  // What the recogniser sends: a new sentence, or the last one again whole, in part, or grown a little.
  const step = fc.oneof(
    fc.record({ kind: fc.constant('new' as const), n: fc.nat(SENTENCES.length - 1) }),
    fc.record({ kind: fc.constantFrom('again' as const, 'part' as const, 'grown' as const), n: fc.nat() }),
  );

  beforeEach(() => {
    resetStores();
    useRecordingStore.setState({ status: 'recording', sessionId: 's1' });
  });

  it('translates each sentence once, however often the recogniser repeats it', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(step, { maxLength: 12 }), async (steps) => {
        const asked: string[] = [];
        const shell = installFakeShell({
          'POST /translate': (_p, body) => {
            asked.push((body as { text: string }).text);
            return { translated: `訳: ${(body as { text: string }).text}` };
          },
        });
        useRecordingStore.setState({ translationChunks: [], chunkCount: 0 });
        const stop = startTranscriptRelay();
        await flush();
        const expected: string[] = [];
        let last = '';
        for (const s of steps) {
          let text: string;
          if (s.kind === 'new') text = SENTENCES[s.n];
          else if (last === '') continue;
          else if (s.kind === 'again') text = last;
          else if (s.kind === 'part') text = last.slice(s.n % last.length, last.length);
          else text = last + '!'.repeat(1 + (s.n % Math.floor(0.29 * last.length)));
          if (s.kind === 'new' && text !== last) expected.push(text);
          if (s.kind === 'new') last = text;
          shell.fire('stt-transcript', { type: 'final', text, source: 'translation_ondevice', detectedLang: 'en' });
          await flush();
        }
        await flush();
        stop();
        expect(asked).toEqual(expected);
        expect(useRecordingStore.getState().translationChunks.map((c) => c.original)).toEqual(expected);
      }),
      { numRuns: 60 },
    );
  });
});
