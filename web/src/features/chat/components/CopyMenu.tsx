import { ContextMenu } from '../../../ui';

export interface CopyMenuState {
  x: number;
  y: number;
  selection: string;
  content: string;
}

async function copy(text: string) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    console.warn('[AiChatPage] copy failed:', e);
  }
}

/** The message's right-click menu: the selected text, or all of it, to the clipboard. */
export function CopyMenu({ menu, onClose }: { menu: CopyMenuState; onClose: () => void }) {
  const items = [
    ...(menu.selection !== '' ? [{ label: '選択範囲をコピー', onSelect: () => void copy(menu.selection) }] : []),
    { label: 'すべてコピー', onSelect: () => void copy(menu.content) },
  ];
  return <ContextMenu x={menu.x} y={menu.y} items={items} onClose={onClose} label="コピー" />;
}
