// The home screen's greeting and subtitle, chosen once per visit.

const GREETINGS: [beforeHour: number, texts: string[]][] = [
  [6, ['こんばんは', 'お疲れさまです', '夜遅くまでお疲れさまです']],
  [10, ['おはようございます', 'いい朝ですね', 'おはようございます']],
  [12, ['おはようございます', 'いい午前ですね', '調子はいかがですか？']],
  [14, ['こんにちは', 'お昼ですね', '午後もがんばりましょう']],
  [18, ['こんにちは', 'お疲れさまです', '調子はいかがですか？']],
  [22, ['こんばんは', 'お疲れさまです', '今日もお疲れさまです']],
];
const LATE = ['こんばんは', 'お疲れさまです', '遅くまでお疲れさまです'];

export const SUBTITLES = [
  '今日も録音を始めましょう',
  '新しい学びが待っています',
  '準備はいいですか？',
  '今日はどんな講義ですか？',
  '録音して、知識を蓄えよう',
  'さあ、始めましょう',
  '集中モード、ON',
  '今日も一歩前へ',
];

/** The greetings of a local hour (0-23). */
export function greetingsFor(hour: number): string[] {
  return GREETINGS.find(([before]) => hour < before)?.[1] ?? LATE;
}

/** "<greeting>、<name>さん", the name being "ユーザー" when there is none. */
export function heading(greeting: string, displayName: string | null | undefined): string {
  const name = typeof displayName === 'string' && displayName.trim() !== '' ? displayName : 'ユーザー';
  return `${greeting}、${name}さん`;
}
