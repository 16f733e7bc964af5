// The three imports, each ending with its new session open in the sessions section.
// A session created before a later step failed stays on the backend; nothing is retried.
import { commitAudioUpload, createSession, finalizeSession, prepareAudioUpload } from '../../api/operations';
import { importTranscript, importYouTube, sendToUploadUrl } from '../../api/imports';
import { uploadSessionImage, uploadSessionImageFromUrl } from '../../api/images';
import { clock } from '../../lib/clock';
import { random } from '../../lib/random';
import { createInSelectedFolder } from '../../stores/meetingSpaceStore';
import { useUIStore } from '../../stores/uiStore';
import { sha256Hex, titleFromFileName } from './lib/files';
import { defaultTextTitle } from './lib/text';
import { importOptions, type YouTubeImportChoice } from './lib/youtube';

export type SessionType = 'lecture' | 'meeting';

function openImported(sessionId: string) {
  const ui = useUIStore.getState();
  ui.selectSession(sessionId);
  ui.setActiveSection('sessions');
}

function idOf(session: unknown): string {
  const id = String((session as { id?: unknown } | null)?.id ?? '');
  if (id === '') throw new Error('Session creation returned no id');
  return id;
}

async function finalizeIfAsked(id: string, summary: boolean, quiz: boolean) {
  if (summary || quiz) await finalizeSession(id, summary, false, quiz);
}

export interface VideoImage {
  /** A chosen image file; it wins over the thumbnail. */
  file: File | null;
  /** The check reply's thumbnail URL when its box is on. */
  thumbnailUrl: string | null;
}

export async function importVideo(choice: YouTubeImportChoice, image: VideoImage): Promise<string> {
  const { sessionId } = await importYouTube(importOptions(choice));
  if (!sessionId) throw new Error('Import returned no session id');
  try {
    if (image.file) await uploadSessionImage(sessionId, image.file);
    else if (image.thumbnailUrl) await uploadSessionImageFromUrl(sessionId, image.thumbnailUrl);
  } catch (e) {
    console.error('[YouTubeTab] Image upload failed (non-critical):', e);
  }
  openImported(sessionId);
  return sessionId;
}

export interface AudioImport {
  file: File;
  title: string;
  mode: SessionType;
  summary: boolean;
  quiz: boolean;
}

/**
 * Creates a cloud-transcribed session, PUTs the file's bytes to the signed URL and
 * commits them by size and digest (declared as WAV whatever the file's type).
 * `onStep` hears 1 once the upload is prepared and 2 once the bytes are sent.
 */
/** A new session for an import, in the selected folder (without it when that folder is gone). */
async function createImported(title: string, mode: Parameters<typeof createSession>[2], transcription: Parameters<typeof createSession>[3]): Promise<string> {
  const clientId = random.uuid();
  const { created } = await createInSelectedFolder((folderId) => createSession(title, clientId, mode, transcription, { folderId }));
  return idOf(created);
}

export async function importAudioFile(input: AudioImport, onStep: (step: number) => void = () => undefined): Promise<string> {
  const title = input.title.trim() || titleFromFileName(input.file.name);
  const id = await createImported(title, input.mode, 'cloud');
  const contentType = input.file.type || 'audio/mpeg';
  const prepared = await prepareAudioUpload(id, contentType, input.file.size);
  onStep(1);
  const bytes = new Uint8Array(await input.file.arrayBuffer());
  await sendToUploadUrl(String(prepared?.uploadUrl ?? ''), bytes, contentType, prepared?.headers ?? {}, prepared?.method || 'PUT');
  const digest = await sha256Hex(bytes);
  onStep(2);
  await commitAudioUpload(id, prepared.storagePath, bytes.length, digest);
  await finalizeIfAsked(id, input.summary, input.quiz);
  openImported(id);
  return id;
}

export interface TextImport {
  title: string;
  text: string;
  summary: boolean;
  quiz: boolean;
}

export async function importText(input: TextImport): Promise<string> {
  const title = input.title.trim() || defaultTextTitle(clock.date());
  const id = await createImported(title, 'import', undefined);
  await importTranscript(id, input.text.trim());
  await finalizeIfAsked(id, input.summary, input.quiz);
  openImported(id);
  return id;
}
