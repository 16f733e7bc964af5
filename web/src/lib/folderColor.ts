// The colour of a folder: a hash of its id picks one of ten.
export const FOLDER_PALETTE = [
  '#6366f1', // indigo
  '#14b8a6', // teal
  '#f43f5e', // rose
  '#f59e0b', // amber
  '#10b981', // emerald
  '#8b5cf6', // violet
  '#0ea5e9', // sky
  '#ec4899', // pink
  '#f97316', // orange
  '#06b6d4', // cyan
] as const;

export const NO_FOLDER_COLOR = '#9ca3af';

/** h = h × 31 + unit over the UTF-16 code units, as a signed 32-bit integer. */
export function folderHash(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return h;
}

export function folderColor(id: string | null | undefined): string {
  if (!id) return NO_FOLDER_COLOR;
  return FOLDER_PALETTE[Math.abs(folderHash(id)) % FOLDER_PALETTE.length];
}
