// Image notes of a session: the list with signed URLs, removal, and the upload in three
// steps (the backend prepares a signed storage URL, the native side PUTs the bytes
// there, the backend commits the image). The import screen attaches images through
// the same upload.
import { apiClient } from './index';
import { apiRoutes } from './routes';
import { readJson } from './read';
import { invoke } from '../bridge';
import { random } from '../lib/random';
import { transferUrlKind } from '../lib/transferUrl';
import { BYTES, optIn } from './normalize/fields';

export interface ImageNote {
  id: string;
  sessionId: string;
  url: string;
  thumbnailUrl: string | null;
  contentType: string | null;
  sizeBytes: number | null;
  createdAt: string | null;
  caption: string | null;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (...vs: unknown[]): string | null => {
  for (const v of vs) if (typeof v === 'string' && v !== '') return v;
  return null;
};

/** The accepted image types and the size limit of one image (20 MiB). */
export const IMAGE_TYPES: readonly string[] = ['image/jpeg', 'image/png'];
export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;

/** An image note in one form, or null without an id or a URL. */
export function normalizeImageNote(raw: unknown): ImageNote | null {
  if (!isObj(raw)) return null;
  const id = typeof raw.id === 'number' ? String(raw.id) : text(raw.id);
  const url = text(raw.url, raw.imageUrl, raw.image_url) ?? '';
  if (!id || !url) return null;
  const size = raw.sizeBytes ?? raw.size_bytes;
  return {
    id,
    sessionId: text(raw.sessionId, raw.session_id) ?? '',
    url,
    thumbnailUrl: text(raw.thumbnailUrl, raw.thumbnail_url),
    contentType: text(raw.contentType, raw.content_type),
    sizeBytes: optIn(size, BYTES) ?? null,
    createdAt: text(raw.createdAt, raw.created_at),
    caption: text(raw.caption),
  };
}

export async function getSessionImages(sessionId: string): Promise<ImageNote[]> {
  const reply = await readJson(apiRoutes.images.list(sessionId));
  const list = Array.isArray(reply) ? reply : isObj(reply) ? (Array.isArray(reply.images) ? reply.images : Array.isArray(reply.items) ? reply.items : []) : [];
  return list.map(normalizeImageNote).filter((n): n is ImageNote => n !== null);
}

export async function deleteSessionImage(sessionId: string, imageId: string): Promise<void> {
  await apiClient.delete(apiRoutes.images.remove(sessionId, imageId));
}

/** Standard base64 of the bytes (padded, no white space). */
export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  // btoa takes a binary string; build it in slices that fit an argument list.
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += 0x8000) parts.push(String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000) as unknown as number[]));
  return btoa(parts.join(''));
}

/** Bytes per slice of a blob read for its base64; a multiple of 3, so that the slices' texts join into the whole's. */
export const BASE64_READ_SLICE = 3 * 349_525;

/**
 * Standard base64 of a blob's bytes. The slices are read side by side: the engine
 * hands a blob of megabytes over in one read far more slowly.
 */
export async function blobToBase64(blob: Blob): Promise<string> {
  const slices: Promise<ArrayBuffer>[] = [];
  for (let at = 0; at < blob.size; at += BASE64_READ_SLICE) slices.push(blob.slice(at, at + BASE64_READ_SLICE).arrayBuffer());
  return (await Promise.all(slices)).map((b) => bytesToBase64(new Uint8Array(b))).join('');
}

interface PrepareReply {
  uploadUrl?: string;
  headers?: Record<string, string> | null;
  imageId?: string;
}

/** The bytes of `blob` in base64 to the signed URL through the native upload. */
export async function putImageBytes(blob: Blob, contentType: string, uploadUrl: string, extraHeaders: Record<string, string>) {
  const dataBase64 = await blobToBase64(blob);
  return invoke('upload_bytes_to_url', { uploadUrl, contentType, dataBase64, extraHeaders });
}

async function uploadBlob(sessionId: string, blob: Blob, type: string): Promise<ImageNote> {
  const contentType = type || 'image/jpeg';
  const localId = `local-${random.uuid()}`;
  const prepared = (await apiClient.post<PrepareReply>(apiRoutes.images.prepare(sessionId), { contentType, localId })).data ?? {};
  await putImageBytes(blob, contentType, String(prepared.uploadUrl ?? ''), isObj(prepared.headers) ? (prepared.headers as Record<string, string>) : {});
  const committed = (await apiClient.post<unknown>(apiRoutes.images.commit(sessionId), { imageId: prepared.imageId })).data;
  const note = normalizeImageNote(committed);
  if (!note) throw new Error('画像の登録に失敗しました');
  return note;
}

export function uploadSessionImage(sessionId: string, file: Blob): Promise<ImageNote> {
  return uploadBlob(sessionId, file, file.type);
}

const IMAGE_URL_TEXTS = { invalid: '画像の URL が正しくありません', insecure: '画像の URL は https のみ対応しています' } as const;

/** Why an image URL is not taken, or null: https (or the loopback test host) only. */
export function imageUrlRefusal(url: string): string | null {
  const kind = transferUrlKind(url);
  return kind === 'ok' ? null : IMAGE_URL_TEXTS[kind];
}

/**
 * Fetches an image inside the page and uploads it. Only https URLs (or the loopback
 * test host), only JPEG or PNG and at most 20 MiB, as for a chosen file.
 */
export async function uploadSessionImageFromUrl(sessionId: string, url: string): Promise<ImageNote> {
  const refusal = imageUrlRefusal(url);
  if (refusal) throw new Error(refusal);
  const reply = await fetch(url);
  if (!reply.ok) throw new Error(`画像取得失敗 (${reply.status})`);
  const declared = Number(reply.headers.get('content-length'));
  if (declared > MAX_IMAGE_BYTES) throw new Error('画像のサイズが大きすぎます (20MB まで)');
  const blob = await reply.blob();
  const type = blob.type.split(';')[0].trim().toLowerCase() || 'image/jpeg';
  if (!IMAGE_TYPES.includes(type)) throw new Error(`${type} は未対応です（JPEG / PNG のみ）`);
  if (blob.size > MAX_IMAGE_BYTES) throw new Error('画像のサイズが大きすぎます (20MB まで)');
  return uploadBlob(sessionId, blob, type);
}
