import { describe, expect, it } from 'vitest';
import type { GemmaModelStatus, TranslationModelInfo } from '../../../src/bridge';
import { formatModelSize } from '../../../src/features/models/lib/size';
import { bannerPercentLabel, barWidth, downloadingLine, percentForLanguage } from '../../../src/features/models/lib/progress';
import {
  localModelNote,
  localModelStatusLine,
  localModelTitle,
  localRowAction,
  translationRowAction,
  translationStatusLine,
} from '../../../src/features/models/lib/rows';

describe('formatModelSize', () => {
  it.each([
    [0, '0 KB'],
    [512_000, '500 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [245_366_784, '234.0 MB'],
    [3_355_443_200, '3200.0 MB'],
  ])('%d bytes → %s', (bytes, text) => expect(formatModelSize(bytes)).toBe(text));
});

describe('progress rules', () => {
  it.each([
    [-5, 2],
    [0, 2],
    [1.5, 2],
    [2.5, 2.5],
    [50, 50],
    [150, 100],
    [Number.NaN, 2],
  ])('a bar at %d%% is drawn %d%% wide', (percent, width) => expect(barWidth(percent)).toBe(width));

  it.each([
    [0, '…'],
    [-3, '…'],
    [Number.NaN, '…'],
    [0.4, '0%'],
    [49.6, '50%'],
    [100, '100%'],
    [130, '100%'],
  ])('the banner shows %d%% as %s', (percent, label) => expect(bannerPercentLabel(percent)).toBe(label));

  it('a row downloading shows the rounded percentage', () => {
    expect(downloadingLine(41.5)).toBe('ダウンロード中 42%');
    expect(downloadingLine(0)).toBe('ダウンロード中 0%');
  });

  const event = (language: string, percent: number) => ({ language, fileName: 'model.int8.onnx', fileIndex: 0, totalFiles: 2, bytesDownloaded: 1, totalBytes: 2, percent });
  it.each([
    ['the same language', event('multilingual', 37.5), 37.5],
    ['another language', event('en', 80), null],
    ['a language differing in case', event('Multilingual', 80), null],
    ['no payload', null, null],
  ])('an event of %s moves the bar to %s', (_what, payload, percent) => expect(percentForLanguage(payload, 'multilingual')).toBe(percent));
});

const translation = (over: Partial<TranslationModelInfo> = {}): TranslationModelInfo => ({
  language: 'multilingual',
  displayName: '多言語音声認識モデル (SenseVoice)',
  modelType: 'offlineSenseVoice',
  approxSizeMB: 234,
  missingFiles: ['model.int8.onnx', 'tokens.txt'],
  installedBytes: null,
  isReady: false,
  modelDir: '/models/sense-voice',
  ...over,
});

describe('translation model row', () => {
  it.each([
    ['not installed', translation(), false, 0, '約234MB', 'download'],
    ['a partial download on disk', translation({ installedBytes: 1000 }), false, 0, '約234MB', 'download'],
    ['downloading', translation(), true, 41.5, 'ダウンロード中 42%', 'cancel'],
    ['installed, size known', translation({ isReady: true, missingFiles: [], installedBytes: 512_000 }), false, 0, 'インストール済み・500 KB', 'delete-menu'],
    ['installed, size unknown', translation({ isReady: true, missingFiles: [] }), false, 0, 'インストール済み', 'delete-menu'],
  ] as const)('%s', (_what, model, downloading, percent, line, action) => {
    expect(translationStatusLine(model, downloading, percent)).toBe(line);
    expect(translationRowAction(model, downloading)).toBe(action);
  });
});

const gemma = (over: Partial<GemmaModelStatus> = {}): GemmaModelStatus => ({
  isReady: false,
  modelPath: null,
  mmprojPath: null,
  modelVariant: null,
  installedBytes: 0,
  missingFiles: ['gemma-4-E2B-it-Q4_0.gguf', 'mmproj-gemma-4-e2b-it-q4_0.gguf'],
  modelFilename: 'gemma-4-E2B-it-Q4_0.gguf',
  mmprojFilename: 'mmproj-gemma-4-e2b-it-q4_0.gguf',
  canDelete: false,
  ...over,
});
const installed = { isReady: true, missingFiles: [], modelPath: '/m/a.gguf', mmprojPath: '/m/b.gguf' };

describe('local model row', () => {
  it.each([
    ['not read yet', null, false, 'Gemma 4 E2B (Q4_0)', '約3.0GB + 336MB', null, 'download'],
    ['nothing installed', gemma(), false, 'Gemma 4 E2B (Q4_0)', '約3.0GB + 336MB', '不足ファイル: gemma-4-E2B-it-Q4_0.gguf, mmproj-gemma-4-e2b-it-q4_0.gguf', 'download'],
    ['projector missing', gemma({ modelVariant: 'Q5_K_M', missingFiles: ['mmproj-gemma-4-e2b-it-q4_0.gguf'], installedBytes: 3_355_443_200, canDelete: true }), false, 'Gemma 4 E2B (Q5_K_M)', '約3.0GB + 336MB', '不足ファイル: mmproj-gemma-4-e2b-it-q4_0.gguf', 'download'],
    ['downloading', gemma(), true, 'Gemma 4 E2B (Q4_0)', 'ダウンロード中 0%', null, 'cancel'],
    ['installed here', gemma({ ...installed, modelVariant: 'Q4_0', installedBytes: 3_355_443_200, canDelete: true }), false, 'Gemma 4 E2B (Q4_0)', 'インストール済み・3200.0 MB', null, 'delete'],
    ['in a shared folder', gemma({ ...installed, modelVariant: 'Q4_K_M', installedBytes: 512_000 }), false, 'Gemma 4 E2B (Q4_K_M)', 'インストール済み・500 KB', '共有フォルダのモデルを使用中', 'none'],
    ['installed, sizes unreadable', gemma({ ...installed, modelVariant: 'Q4_0', canDelete: true }), false, 'Gemma 4 E2B (Q4_0)', 'インストール済み', null, 'delete'],
  ] as const)('%s', (_what, status, downloading, title, line, note, action) => {
    expect(localModelTitle(status)).toBe(title);
    expect(localModelStatusLine(status, downloading, 0)).toBe(line);
    expect(localModelNote(status, downloading)).toBe(note);
    expect(localRowAction(status, downloading)).toBe(action);
  });
});
