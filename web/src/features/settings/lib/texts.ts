// The settings screen's rules: usage figures, the custom instructions' limit and chips,
// the avatar's letter, the shortcut list.
import type { KeyId } from '../../../lib/keys';

/** "0分" for 0 or less; else whole hours ("時間") and the minutes of the rest ("分", left out when 0). */
export function recordingDuration(seconds: number): string {
  if (!(seconds > 0)) return '0分';
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours === 0) return `${minutes}分`;
  return minutes === 0 ? `${hours}時間` : `${hours}時間${minutes}分`;
}

export const INSTRUCTION_LIMIT = 500;
/** From here on the counter is shown in the error colour. */
export const INSTRUCTION_WARN_AT = 450;

/** Characters (not UTF-16 units): a cut never splits a character in two. */
export const instructionLength = (text: string) => [...text].length;

export function cutInstruction(text: string): string {
  const chars = [...text];
  return chars.length > INSTRUCTION_LIMIT ? chars.slice(0, INSTRUCTION_LIMIT).join('') : text;
}

/** A chip's text after a line break (none in an empty field), cut to the limit. */
export function withChip(text: string, chip: string): string {
  return cutInstruction(text === '' ? chip : `${text}\n${chip}`);
}

export const SUMMARY_CHIPS = ['私の担当タスクを優先的に抽出してください', '技術的な詳細を省略せず残してください', '結論と次のアクションを最優先で出してください'];
export const QUIZ_CHIPS = ['応用問題を多めに出してください', '選択肢を紛らわしくしてください', '重要な用語の定義を問う問題を増やしてください'];

export type InstructionId = 'summary' | 'quiz';

/** The two custom instructions of the profile, in their order on the card. */
export const INSTRUCTIONS: { id: InstructionId; label: string; line: string; placeholder: string; chips: string[] }[] = [
  { id: 'summary', label: '要約のカスタム指示', line: '要約生成時にAIへ追加で伝える指示を設定できます。', placeholder: '例: 私の担当タスクを優先的に抽出してください', chips: SUMMARY_CHIPS },
  { id: 'quiz', label: 'テストのカスタム指示', line: 'テスト生成時にAIへ追加で伝える指示を設定できます。', placeholder: '例: 応用問題を多めに出してください', chips: QUIZ_CHIPS },
];

/** The avatar's letter: of the display name, else of the e-mail address, else "?", in capitals. */
export function avatarLetter(displayName?: string | null, email?: string | null): string {
  const source = displayName || email || '?';
  return [...source][0].toUpperCase();
}

/** The settings screen's list of shortcuts: the key (of the key table) and its meaning. */
export const SHORTCUTS: [KeyId, string][] = [
  ['toggleOverlay', 'オーバーレイ表示/非表示'],
  ['foldOverlay', 'オーバーレイ折りたたみ'],
  ['toggleRecording', '録音開始/停止'],
  ['toggleTranscript', '文字起こしパネル表示'],
  ['newRecording', '新規録音'],
  ['search', '検索'],
  ['settings', '設定'],
  ['sections', 'セクション切り替え'],
];
