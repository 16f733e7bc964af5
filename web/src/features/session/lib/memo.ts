// Rules of the memo tab: which files become image notes (types, the per-session limit,
// the size limit), the texts of failures, which events reload the gallery, and how
// often an image's load error may reload it.
import { IMAGE_TYPES, MAX_IMAGE_BYTES } from '../../../api/images';
import type { SessionEvent } from '../../../bridge';

export const MAX_IMAGES = 3;
export const RELOAD_AFTER_ERROR_MS = 5000;

export const MEMO_TEXTS = {
  noImage: '画像ファイルが選択されていません',
  full: `1 セッションにつき最大 ${MAX_IMAGES} 枚までです`,
  listFailed: '画像の取得に失敗しました',
  deleteFailed: '画像の削除に失敗しました',
  loadFailed: '読み込み失敗',
  newerSaved: 'この下書きを書き始めた後に、メモが別の場所で保存されています。どちらを残すか選んでください。',
} as const;

export const overLimitText = (leftOver: number) => `最大 ${MAX_IMAGES} 枚まで。${leftOver} 枚は追加されませんでした`;
export const tooLargeText = (name: string) => `${name} はサイズが大きすぎます (20MB まで)`;
export const uploadFailedText = (name: string) => `${name} のアップロードに失敗しました`;

/** Why a file is not an image note, or null for JPEG and PNG. */
export function rejection(file: Pick<File, 'name' | 'type'>): string | null {
  if (IMAGE_TYPES.includes(file.type)) return null;
  if (file.type === 'image/heic' || file.type === 'image/heif') return `${file.name}: HEIC/HEIF は未対応です（JPEG / PNG に変換してください）`;
  if (file.type.startsWith('image/')) return `${file.name}: ${file.type} は未対応です（JPEG / PNG のみ）`;
  return `${file.name}: 画像ファイルではありません`;
}

export interface Intake<F> {
  /** The files to upload, in order (each still checked for its size). */
  take: F[];
  /** The message to show, or null. */
  message: string | null;
}

/** What to do with dropped, pasted or chosen files when `held` images are listed or pending. */
export function planIntake<F extends Pick<File, 'name' | 'type'>>(files: readonly F[], held: number): Intake<F> {
  const accepted: F[] = [];
  const refused: string[] = [];
  for (const f of files) {
    const why = rejection(f);
    if (why) refused.push(why);
    else accepted.push(f);
  }
  if (accepted.length === 0) return { take: [], message: refused[0] ?? MEMO_TEXTS.noImage };
  const room = MAX_IMAGES - held;
  if (room <= 0) return { take: [], message: MEMO_TEXTS.full };
  const take = accepted.slice(0, room);
  const leftOver = accepted.length - take.length;
  return { take, message: refused[0] ?? (leftOver > 0 ? overLimitText(leftOver) : null) };
}

export const isTooLarge = (file: Pick<File, 'size'>) => file.size > MAX_IMAGE_BYTES;

/** The image files of a paste (others, and text, are not images). */
export function pastedImages(data: Pick<DataTransfer, 'files'> | null): File[] {
  return Array.from(data?.files ?? []).filter((f) => f.type.startsWith('image/'));
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

/** The reply of a failed request: its data, or the JSON after the proxy's "NNN: " prefix. */
function failureReply(err: unknown): unknown {
  const data = isObj(err) && isObj(err.response) ? err.response.data : isObj(err) ? err.data : undefined;
  if (typeof data !== 'string') return data;
  try {
    return JSON.parse(data.replace(/^\d{3}:\s/, ''));
  } catch {
    return undefined;
  }
}

/** The text of an image failure: the reply's detail, message or error, else the failure's message, else `fallback`. */
export function imageFailureText(err: unknown, fallback: string): string {
  const reply = failureReply(err);
  if (isObj(reply)) for (const k of ['detail', 'message', 'error']) if (nonBlank(reply[k])) return reply[k] as string;
  if (err instanceof Error && nonBlank(err.message)) return err.message;
  if (nonBlank(err)) return err;
  return fallback;
}

/** Whether a session event asks the gallery of `sessionId` to reload. */
export const reloadsGallery = (e: Pick<SessionEvent, 'eventType' | 'sessionId'>, sessionId: string) =>
  e.eventType === 'photos.updated' && e.sessionId === sessionId;

/** A gate that opens at most once per `ms`: `tryPass(now)` is true when the last pass is `ms` or more ago. */
export function throttle(ms: number) {
  let last = -Infinity;
  return {
    tryPass(now: number): boolean {
      if (now - last < ms) return false;
      last = now;
      return true;
    },
  };
}
