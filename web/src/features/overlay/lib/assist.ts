// The rules of the main window's side of the overlay: the state it pushes, the
// meeting-state report, the assistance request and the shaping of its reply.
import type { AssistPreset, AssistResponse, AssistStructured, AssistTodo, FactCheck, OverlayStateArgs, TranslationChunk } from '../../../bridge';
import type { RecordingState } from '../../../stores/recordingStore';
import { arrayOf, isObj, nullableText, objOf, optBool, optText, present, textOf, textsOf, type Obj } from '../../../api/normalize/fields';
import type { ScreenContext } from '../screenContext';

export const NO_TRANSCRIPT = '文字起こしがまだありません';
export const ASSIST_FAILED = 'Assist に失敗しました';
export const TRANSCRIPT_CAP = 100_000;
export const MIN_MEETING_STATE = 20;
export const INTERVIEW_PROFILE_KEY = 'tessaran-interview-profile';

type Rec = Pick<RecordingState, 'status' | 'elapsedMs' | 'chunkCount' | 'mode' | 'sessionMode' | 'meetingTitle' | 'translationLanguage'>;

export const isActive = (status: RecordingState['status']) => status === 'recording' || status === 'paused';

/** The eight keys sent with `sync_overlay_state`. */
export function overlayState(s: Rec): OverlayStateArgs {
  return {
    isRecording: isActive(s.status),
    isPaused: s.status === 'paused',
    elapsedMs: s.elapsedMs,
    chunkCount: s.chunkCount,
    mode: s.mode,
    sessionMode: s.sessionMode,
    meetingTitle: s.meetingTitle,
    translationLanguage: s.translationLanguage ?? null,
  };
}

const sessionModeOr = (m: string | null | undefined) => (m ? m : 'meeting');
const elapsedSec = (ms: number) => Math.floor(ms / 1000);

/** The meeting-state report of one tick, or null when nothing is to be sent. */
export function meetingStateReport(
  s: Pick<RecordingState, 'status' | 'sessionId' | 'liveTranscript' | 'sessionMode' | 'elapsedMs'>,
  offset: number,
): { body: { newSegments: string; segmentIndex: number; mode: string; elapsedSec: number }; sentLength: number } | null {
  if (s.status !== 'recording' || !s.sessionId) return null;
  const text = s.liveTranscript.slice(offset);
  if (text.trim().length < MIN_MEETING_STATE) return null;
  return {
    body: { newSegments: text, segmentIndex: offset, mode: sessionModeOr(s.sessionMode), elapsedSec: elapsedSec(s.elapsedMs) },
    sentLength: s.liveTranscript.length,
  };
}

/** The transcript an assistance request works on: the live text, else the translation chunks. */
export function assistTranscript(liveTranscript: string, chunks: TranslationChunk[]): string {
  if (liveTranscript.trim() !== '') return liveTranscript;
  if (chunks.length === 0) return liveTranscript;
  return chunks.map((c) => (c.translated ? `${c.original}\n(${c.translated})` : c.original)).join('\n');
}

export interface InterviewProfile {
  industry?: string;
  jobType?: string;
  strengths?: string[];
  experience?: string;
  companyName?: string;
  [k: string]: unknown;
}

export function parseInterviewProfile(raw: string | null): InterviewProfile | null {
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as InterviewProfile) : null;
  } catch {
    return null;
  }
}

const COACH_TAIL = [
  '【出力形式（この通りに出力）】',
  '📌 意図: （この質問で見られていること、1行）',
  '💬 最初の一言: 「（結論ファーストの一文）」',
  '📝 補足: ・（2-3個、各1行）',
  '絶対ルール:',
  '- 全体で150文字以内',
  '- 長文禁止。箇条書きのみ',
  '- ユーザの材料だけ使う。創作しない',
  '- 質問が不明な場合は「質問を聞き取れませんでした」のみ出力',
];

/** An interview question becomes the coaching instruction built from the profile. */
export function interviewQuery(query: string, preset: AssistPreset | null, profile: InterviewProfile | null): { query: string; preset: AssistPreset | null } {
  if (!profile || !(preset === 'what_to_say' || query.includes('答えるべき'))) return { query, preset };
  const field = (label: string, v: unknown) => (typeof v === 'string' && v !== '' ? [label + v] : []);
  const strengths = Array.isArray(profile.strengths) && profile.strengths.length > 0 ? [`強み:${profile.strengths.join('/')}`] : [];
  const lines = [
    '就活面接コーチとして、以下の形式で端的に回答してください。',
    ...field('業界:', profile.industry),
    ...field('職種:', profile.jobType),
    ...strengths,
    ...field('エピソード:', profile.experience),
    ...field('企業:', profile.companyName),
    ...COACH_TAIL,
  ];
  return { query: lines.join('\n'), preset: 'what_to_say' };
}

const FACT_CHECK_QUERIES: Record<string, string> = {
  meeting: '直前の発言をFact Checkしてください。怪しい点と確認フレーズもください。',
  lecture: '直前の説明をFact Checkしてください。厳密性と試験向け理解も教えてください。',
  interview: '直前の面接官の発言や前提をFact Checkしてください。安全な返し方もください。',
};

export const factCheckQuery = (sessionMode: string) => FACT_CHECK_QUERIES[sessionMode] ?? FACT_CHECK_QUERIES.meeting;

export interface AssistRequest {
  sessionId: string | null;
  transcript: string;
  query: string;
  preset: AssistPreset | null;
  mode: string;
  elapsedSec: number;
  interviewProfile?: InterviewProfile;
  factCheckTarget?: string;
  factCheckSource?: 'overlay_preset';
  factCheckContextWeak?: true;
  factCheckContextNote?: string;
  screenContext?: ScreenContext;
}

export function assistRequest(a: {
  sessionId: string | null;
  transcript: string;
  query: string;
  preset: AssistPreset | null;
  sessionMode: string;
  elapsedMs: number;
  profile?: InterviewProfile | null;
  factCheck?: { target: string; sufficient: boolean; insufficientReason?: string } | null;
  screenContext?: ScreenContext | null;
}): AssistRequest {
  const body: AssistRequest = {
    sessionId: a.sessionId,
    transcript: a.transcript.slice(-TRANSCRIPT_CAP),
    query: a.query,
    preset: a.preset,
    mode: sessionModeOr(a.sessionMode),
    elapsedSec: elapsedSec(a.elapsedMs),
  };
  if (a.profile) body.interviewProfile = a.profile;
  if (a.factCheck) {
    body.factCheckTarget = a.factCheck.target;
    body.factCheckSource = 'overlay_preset';
    if (!a.factCheck.sufficient) body.factCheckContextWeak = true;
    if (a.factCheck.insufficientReason) body.factCheckContextNote = a.factCheck.insufficientReason;
  }
  if (a.screenContext) body.screenContext = a.screenContext;
  return body;
}

const nonEmpty = (v: unknown) => Array.isArray(v) && v.length > 0;

const todoOf = (v: unknown): AssistTodo =>
  present({ task: optText(objOf(v).task), owner: nullableText(objOf(v).owner), due: nullableText(objOf(v).due) });

/** The fact check's fields of their types; the others are left out. */
function factCheckOf(o: Obj): FactCheck {
  return present({
    verdictLabel: optText(o.verdictLabel),
    targetText: optText(o.targetText),
    summary: optText(o.summary),
    reasons: Array.isArray(o.reasons) ? textsOf(o.reasons) : undefined,
    safeReply: optText(o.safeReply),
    needsWebVerification: optBool(o.needsWebVerification),
    suggestedQuestions: Array.isArray(o.suggestedQuestions) ? textsOf(o.suggestedQuestions) : undefined,
  });
}

/** The events that carry a backend reply to the overlay; a field of the wrong type is left out. */
export function assistReplyEvents(reply: unknown): AssistResponse[] {
  const r = objOf(reply);
  const answer = textOf(r.answer);
  const fc = isObj(r.factCheck) ? factCheckOf(r.factCheck) : null;
  if (r.shortSummary || nonEmpty(r.todos) || nonEmpty(r.followupQuestions) || fc) {
    const structured: AssistStructured = {
      answer,
      shortSummary: optText(r.shortSummary) ?? null,
      decisions: textsOf(r.decisions),
      todos: arrayOf(r.todos).filter(isObj).map(todoOf),
      followupQuestions: fc?.suggestedQuestions ?? textsOf(r.followupQuestions),
      openQuestions: textsOf(r.openQuestions),
      ...(fc ? { factCheck: fc } : {}),
    };
    return [{ type: 'structured', structured }];
  }
  return [{ type: 'chunk', text: answer }, { type: 'done' }];
}

/** The error text of a failed assistance call: the body's message or error field. */
export function assistErrorText(failure: unknown): string {
  const data = (failure as { response?: { data?: unknown } } | null)?.response?.data;
  if (data && typeof data === 'object') {
    const d = data as Obj;
    if (typeof d.message === 'string' && d.message) return d.message;
    if (typeof d.error === 'string' && d.error) return d.error;
  }
  return ASSIST_FAILED;
}

// The screen summary's prompt and system message.
const NA = '"該当なし"';
export const SCREEN_SUMMARY_MEETING_LINE =
  '今は会議中です。画面に映っているのは会議資料（スライド / ドキュメント / チャット / 共有画面など）の可能性が高いです。資料の中身が後で読み返せるよう詳しく記述してください。';
const SCREEN_SUMMARY_LINES = [
  '画面を観察し、以下の項目に日本語で答えてください。',
  '英単語が画面に映っていても回答は日本語で書きます（引用は原文のままで可）。',
  '推測や一般論は書かず、画面に実際に表示されている要素だけ取り上げてください。',
  `資料（ドキュメント／スライド／記事／コード等）が映っている場合は「資料の要約」欄にその内容を 3〜6 行で要約してください。何も資料がなければ ${NA} と書いてください。`,
  '',
  '- アプリ名:',
  '- 画面の種類（スライド / ドキュメント / ウェブ / IDE / チャット / ターミナル / 動画 等、該当するものを具体的に）:',
  '- 画面構成（ヘッダー / サイドバー / 本文 / フッター など、どこに何が配置されているか簡潔に）:',
  '- 画面のタイトルや見出し（原文のまま引用可）:',
  '- 見えているテキスト・項目（箇条書きでできるだけ多く。重要な固有名詞や UI ラベルは原文のまま引用可）:',
  '- 数値・日付・人名・URL など具体データ:',
  '- 図 / 表 / グラフ / コード / 動画サムネイル等があればその内容:',
  `- 資料の要約（画面に資料や文書が表示されていれば、その中身を 3〜6 行で日本語要約。なければ ${NA}）:`,
  '- 画面の状態・操作中の操作（入力中 / スクロール位置 / 選択中のタブ など、分かる範囲で）:',
];

export function screenSummaryPrompt(sessionMode: string): string {
  const body = SCREEN_SUMMARY_LINES.join('\n');
  return sessionMode === 'meeting' ? `${SCREEN_SUMMARY_MEETING_LINE}\n${body}` : body;
}

export const SCREEN_SUMMARY_SYSTEM = [
  'あなたは日本語のアシスタントです。以下のルールを必ず守ってください:',
  '1. 回答は必ず日本語で書く。英単語は日本語カタカナか訳語で書く（画面に映っている原文の引用だけは原文のままで可）。',
  '2. ユーザーが提示した項目のフォーマット通りに答える。メタ発言や自問自答を書かない。',
  '3. 「I need to...」「Let me...」などの思考プロセスを書かない。',
  '4. 見えていない情報を想像で補わない。見えるものだけ記述する。',
].join('\n');
