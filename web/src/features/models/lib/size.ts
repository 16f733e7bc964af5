const KIB = 1024;
const MIB = 1024 * 1024;

/** An installed model's size: below 1 MiB whole KiB and " KB", else MiB with one decimal and " MB". */
export function formatModelSize(bytes: number): string {
  if (bytes < MIB) return `${(bytes / KIB).toFixed(0)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}
