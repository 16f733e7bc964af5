import { describe, expect, it } from 'vitest';
import type { UpdateProgress } from '../../../src/bridge';
import {
  applyProgress,
  DOWNLOAD_START,
  NO_BANNER,
  offerArrived,
  type BannerState,
} from '../../../src/features/updates/lib/updates';

const offer = (version: string, body: string | null = 'Fixes') => ({ version, body, handle: `h-${version}` });

describe('offerArrived', () => {
  const shown: BannerState = { offer: { version: '1.4.0', notes: 'Fixes', handle: 'h-old' }, installing: false, status: '更新に失敗しました: x' };
  it.each<[string, BannerState, ReturnType<typeof offer> | null, string | null, BannerState]>([
    ['no offer', NO_BANNER, null, null, NO_BANNER],
    ['a new offer', NO_BANNER, offer('1.4.0'), null, { offer: { version: '1.4.0', notes: 'Fixes', handle: 'h-1.4.0' }, installing: false, status: '' }],
    ['notes absent', NO_BANNER, offer('1.4.0', null), null, { offer: { version: '1.4.0', notes: '', handle: 'h-1.4.0' }, installing: false, status: '' }],
    ['the dismissed version', NO_BANNER, offer('1.4.0'), '1.4.0', NO_BANNER],
    ['a later version than the dismissed one', NO_BANNER, offer('1.4.1'), '1.4.0', { offer: { version: '1.4.1', notes: 'Fixes', handle: 'h-1.4.1' }, installing: false, status: '' }],
    ['the version on show keeps its text and handle', shown, offer('1.4.0'), null, shown],
    ['another version replaces the banner', shown, offer('1.4.1'), null, { offer: { version: '1.4.1', notes: 'Fixes', handle: 'h-1.4.1' }, installing: false, status: '' }],
    ['nothing replaces a running installation', { ...shown, installing: true }, offer('1.4.1'), null, { ...shown, installing: true }],
  ])('%s', (_, state, o, dismissed, expected) => {
    expect(offerArrived(state, o, dismissed)).toEqual(expected);
  });
});

describe('applyProgress', () => {
  const texts = (messages: UpdateProgress[]) => {
    let s = DOWNLOAD_START;
    return [s.text, ...messages.map((m) => (s = applyProgress(s, m)).text)];
  };
  it('with a total: 0 %, the rounded share, then the installation', () => {
    expect(
      texts([
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 125 } },
        { event: 'Progress', data: { chunkLength: 500 } },
        { event: 'Progress', data: { chunkLength: 375 } },
        { event: 'Finished' },
      ]),
    ).toEqual(['ダウンロード中...', 'ダウンロード中... 0%', 'ダウンロード中... 13%', 'ダウンロード中... 63%', 'ダウンロード中... 100%', 'インストール中...']);
  });
  it.each<[string, UpdateProgress]>([
    ['no length', { event: 'Started', data: {} }],
    ['a length of 0', { event: 'Started', data: { contentLength: 0 } }],
    ['a null length', { event: 'Started', data: { contentLength: null } }],
  ])('without a total (%s) the text stays until Finished', (_, started) => {
    expect(texts([started, { event: 'Progress', data: { chunkLength: 4096 } }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }])).toEqual([
      'ダウンロード中...',
      'ダウンロード中...',
      'ダウンロード中...',
      'ダウンロード中...',
      'インストール中...',
    ]);
  });
});
