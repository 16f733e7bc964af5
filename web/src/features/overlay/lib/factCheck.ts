// Picks, from what has been said, the statement a fact check examines, and judges
// whether it is a checkable claim. First rule that applies wins.
import type { TranslationChunk } from '../../../bridge';

export interface FactCheckInput {
  sessionMode: string;
  interviewMessages: { role: string; text: string }[];
  userInput?: string | null;
  liveTranscript: string;
  partialText: string;
  translationChunks: TranslationChunk[];
}

export type FactCheckSource = 'interview_msg' | 'user_input' | 'finalized_segment' | 'partial_sentence' | 'partial_tail';

export interface FactCheckTarget {
  target: string;
  source: FactCheckSource;
  sufficient: boolean;
  insufficientReason?: string;
}

export const MIN_TARGET_LENGTH = 15;
export const TOO_SHORT = '検証対象が短すぎます。もう少し話が確定してから再度お試しください。';
export const WEAK_CLAIM = '事実主張が弱いため、Fact Checkの対象として適していません。具体的な主張を入力してください。';
export const MAYBE_WEAK_CLAIM = '事実主張が弱い可能性があります。';
export const NOT_SETTLED = '発話がまだ確定していません。文脈不足で判定精度が下がる可能性があります。';

const HEDGES = ['なんか', 'たぶん', '微妙', 'すごそう', '良さそう', '思う', '感じ', 'かも'];
// Every character of the set counts by itself (the "|" and the letters included).
const CLAIM_CHARS = /[0-9０-９%％万億円ドル年月日から以上以下必ず全て無料無制限法律制度改正廃止導入開始変更義務対象適用期限条件契約仕様API|完全|フル|絶対|常に]/;
const CLAIM_WORDS = ['です', 'ます', 'である', 'でした', 'ました', 'だった', 'になる', 'となる', 'とされる'];
const QUOTED = /「[^」]*」|『[^』]*』/;

export function isClaim(text: string): boolean {
  return CLAIM_CHARS.test(text) || CLAIM_WORDS.some((w) => text.includes(w)) || QUOTED.test(text);
}

/**
 * The last `n` sentences of a text joined without separator, or "" when it has none.
 * A sentence is a piece and the delimiter after it (。！？!? or a line break); text
 * after the last delimiter belongs to no sentence; sentences under 5 characters drop.
 */
export function lastSentences(text: string, n: number): string {
  const pieces = text.split(/([。！？!?\n])/).filter((p) => p !== '');
  const pairs: string[] = [];
  for (let i = 0; i + 1 < pieces.length; i += 2) {
    const pair = (pieces[i] + pieces[i + 1]).trim();
    if (pair.length >= 5) pairs.push(pair);
  }
  return pairs.slice(-n).join('');
}

export function extractFactCheckTarget(input: FactCheckInput): FactCheckTarget {
  const long = (s: string) => s.length >= MIN_TARGET_LENGTH;

  if (input.sessionMode === 'interview' && input.interviewMessages.length > 0) {
    const last = [...input.interviewMessages].reverse().find((m) => m.role === 'interviewer');
    if (last && long(last.text)) return { target: last.text, source: 'interview_msg', sufficient: true };
  }

  const user = (input.userInput ?? '').trim();
  if (long(user)) return { target: user, source: 'user_input', sufficient: true };

  if (input.liveTranscript !== '') {
    const s = lastSentences(input.liveTranscript, 2);
    if (long(s)) {
      const weak = !isClaim(s) && HEDGES.some((h) => s.startsWith(h));
      return weak
        ? { target: s, source: 'finalized_segment', sufficient: false, insufficientReason: WEAK_CLAIM }
        : { target: s, source: 'finalized_segment', sufficient: true };
    }
  }

  if (input.partialText !== '') {
    const s = lastSentences(input.partialText, 1);
    if (long(s)) {
      return isClaim(s)
        ? { target: s, source: 'partial_sentence', sufficient: true }
        : { target: s, source: 'partial_sentence', sufficient: false, insufficientReason: MAYBE_WEAK_CLAIM };
    }
  }

  const tail = (input.partialText !== '' ? input.partialText : input.liveTranscript).slice(-200).trim();
  if (long(tail)) return { target: tail, source: 'partial_tail', sufficient: false, insufficientReason: NOT_SETTLED };

  const chunk = input.translationChunks[input.translationChunks.length - 1];
  const chunkText = chunk ? chunk.original || chunk.translated : '';
  if (long(chunkText)) return { target: chunkText, source: 'finalized_segment', sufficient: true };

  return { target: '', source: 'partial_tail', sufficient: false, insufficientReason: TOO_SHORT };
}
