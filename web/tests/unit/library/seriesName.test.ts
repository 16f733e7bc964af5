import { describe, expect, it } from 'vitest';
import { seriesName } from '../../../src/features/library/lib/seriesName';

describe('seriesName', () => {
  it.each([
    ['週次PM定例 - 第3回 4/2 10:00', '週次PM定例'],
    ['4/2 10:00', '新しい定例'],
    ['  12/31   23:59  ', '新しい定例'],
    ['10:00', '新しい定例'],
    ['', '新しい定例'],
    [null, '新しい定例'],
    ['A - 第2回 4/2 10:00', 'A - 第2回'],
    ['A｜B', 'A｜B'],
    ['設計レビュー｜UI 4/2 09:30', '設計レビュー'],
    ['朝会|チームA', '朝会'],
    ['Project: kickoff 10:00', 'Project'],
    ['営業会議：第1回', '営業会議'],
    ['週次  定例  4/2  10:00', '週次 定例'],
    ['会議 4/2 10:00', '会議'],
    ['X/Y 定例', 'X/Y 定例'],
    ['プロジェクト／進捗', 'プロジェクト'],
    ['販促 - 1 / 2', '販促'],
    ['M - 講義/第2回', 'M - 講義'],
  ])('%j → %j', (title, name) => {
    expect(seriesName(title)).toBe(name);
  });
});
