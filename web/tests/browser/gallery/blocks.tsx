// A long text laid out in blocks beside the same text as one paragraph, at one width,
// in a box that scrolls as the app's views do, for the browser test that compares where
// their characters are drawn.
import { createRoot } from 'react-dom/client';
import '../../../src/styles/index.css';
import { BlockText } from '../../../src/ui';

const root = createRoot(document.getElementById('root')!);

declare global {
  interface Window {
    showBlocks: (text: string, width: number) => void;
  }
}

window.showBlocks = (text, width) => {
  const box = { width, flex: 'none' } as const;
  root.render(
    <div id="scroller" className="flex h-screen items-start gap-4 overflow-auto p-4 text-ds-base leading-relaxed text-text-primary">
      <div id="plain" style={box}>
        <p className="whitespace-pre-wrap break-words">{text}</p>
      </div>
      <div id="blocks" style={box}>
        <BlockText key={`${width}-${text.length}`} text={text} />
      </div>
    </div>,
  );
};
