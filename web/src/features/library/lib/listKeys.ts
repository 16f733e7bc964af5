// Keys of the session listbox.

export type ListKeyResult = { focus: number } | { activate: number } | null;

/**
 * What a key does on a list of `count` rows with row `focused` focused (-1: none):
 * ArrowDown/ArrowUp move one row (from none: the first), Home and End go to the ends,
 * Enter activates the focused row. Null: the key is not the list's.
 */
export function listKey(key: string, focused: number, count: number): ListKeyResult {
  if (count <= 0) return null;
  const at = Math.min(focused, count - 1);
  switch (key) {
    case 'ArrowDown': return { focus: Math.min(at + 1, count - 1) };
    case 'ArrowUp': return { focus: at < 0 ? 0 : Math.max(at - 1, 0) };
    case 'Home': return { focus: 0 };
    case 'End': return { focus: count - 1 };
    case 'Enter': return at >= 0 ? { activate: at } : null;
    default: return null;
  }
}
