// Rules of the audio-file tab: which files it takes, the title from a file name, the size text.

export const AUDIO_TEXTS = {
  notMedia: '音声ファイルまたは動画ファイルを選択してください',
  noFile: 'ファイルを選択してください',
  unknownType: '不明な形式',
  pick: 'クリックまたはドラッグ&ドロップで音声ファイルを選択',
  formats: 'MP3, M4A, WAV, AAC, OGG 等に対応',
  change: 'クリックしてファイルを変更',
} as const;

/** Audio or video, by the file's declared type. */
export const isAudioOrVideo = (file: { type: string }) => /^(audio|video)\//.test(file.type);

/** The name less its last extension; a name that is only an extension stays as it is. */
export function titleFromFileName(name: string): string {
  const stem = name.replace(/\.[^.]*$/, '');
  return stem === '' ? name : stem;
}

/** "<n> B" under 1,024, "<n> KB" under 1,048,576, else "<n> MB"; one decimal for KB and MB. */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Lower-case hexadecimal SHA-256 of the bytes. */
export async function sha256Hex(bytes: BufferSource): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}
