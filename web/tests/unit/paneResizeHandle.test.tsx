import { describe, expect, it, vi } from 'vitest';
import { fireEvent } from '@testing-library/react';
import { PaneResizeHandle } from '../../src/shell/PaneResizeHandle';
import { renderUi, screen } from './harness';

function handle() {
  document.body.removeAttribute('style');
  const onDrag = vi.fn();
  const onReset = vi.fn();
  renderUi(<PaneResizeHandle onDrag={onDrag} onReset={onReset} />);
  const bar = screen.getByTitle('ドラッグでサイズ調整 / ダブルクリックでリセット');
  return { onDrag, onReset, bar, moved: () => onDrag.mock.calls.reduce((n, [dx]) => n + dx, 0) };
}

describe('PaneResizeHandle', () => {
  it('a drag of 30 px to the right sums to 30, with the col-resize cursor and no text selection meanwhile', () => {
    const h = handle();
    document.body.style.cursor = 'wait';
    const press = fireEvent.mouseDown(h.bar, { clientX: 300, detail: 1 });
    expect(press).toBe(false); // the default action is suppressed
    expect([document.body.style.cursor, document.body.style.userSelect]).toEqual(['col-resize', 'none']);
    for (const x of [305, 312, 326, 330]) fireEvent.mouseMove(window, { clientX: x });
    fireEvent.mouseUp(window, { clientX: 330 });
    expect(h.onDrag.mock.calls.map(([dx]) => dx)).toEqual([5, 7, 14, 4]);
    expect(h.moved()).toBe(30);
    expect([document.body.style.cursor, document.body.style.userSelect]).toEqual(['wait', '']);
    fireEvent.mouseMove(window, { clientX: 400 });
    expect(h.onDrag).toHaveBeenCalledTimes(4);
    expect(h.onReset).not.toHaveBeenCalled();
  });

  it('the second press of a double click only resets', () => {
    const h = handle();
    fireEvent.mouseDown(h.bar, { clientX: 300, detail: 1 });
    fireEvent.mouseUp(window, { clientX: 300 });
    fireEvent.mouseDown(h.bar, { clientX: 300, detail: 2 });
    fireEvent.mouseMove(window, { clientX: 360 });
    fireEvent.mouseUp(window, { clientX: 360 });
    expect(h.onReset).toHaveBeenCalledTimes(1);
    expect(h.moved()).toBe(0);
    expect(document.body.style.cursor).toBe('');
  });
});
