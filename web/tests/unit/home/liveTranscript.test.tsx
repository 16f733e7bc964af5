// The live transcript's text box: a scroller only while the pointer or the focus is on
// it (a scroller's whole content is repainted at every change of the page), none once
// the recording stops (its scrollbar layer would show through the save dialog); a new
// piece of a long text changes only its last block.
import { fireEvent } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LIVE_BLOCKS, LiveTranscript } from '../../../src/features/home/components/LiveTranscript';
import { useRecordingStore, type RecordingStatus } from '../../../src/stores/recordingStore';
import { act, renderUi, screen, waitFor } from '../harness';
import { BLOCKS_A_FRAME } from '../../../src/ui/BlockText';
import { textBlocks } from '../../../src/lib/textBlocks';

type Step = 'enter' | 'leave' | 'focus' | 'blur';

describe('the live transcript box', () => {
  afterEach(() => useRecordingStore.setState({ status: 'idle', liveTranscript: '' }));

  it.each<[RecordingStatus, Step[], boolean]>([
    ['recording', [], false],
    ['recording', ['enter'], true],
    ['recording', ['enter', 'leave'], false],
    ['recording', ['focus'], true],
    ['recording', ['focus', 'enter', 'leave'], true],
    ['recording', ['focus', 'blur'], false],
    ['paused', ['enter'], true],
    ['stopping', ['enter', 'focus'], false],
  ])('while %s, after %j, it scrolls: %s', (status, steps, scrolls) => {
    useRecordingStore.setState({ status: 'recording', liveTranscript: '本日の議題は予算です' });
    renderUi(<LiveTranscript />);
    const log = screen.getByRole('log');
    const act_on = { enter: () => fireEvent.pointerEnter(log), leave: () => fireEvent.pointerLeave(log), focus: () => log.focus(), blur: () => log.blur() };
    for (const step of steps) act(() => act_on[step]());
    act(() => useRecordingStore.setState({ status }));
    expect(log.classList.contains('overflow-y-auto')).toBe(scrolls);
    expect(log.classList.contains('overflow-hidden')).toBe(!scrolls);
    expect(log.textContent).toContain('本日の議題は予算です');
  });

  it('a new piece of a long text changes only the last block; the blocks before are the same nodes', () => {
    const sentence = '本日の議題は予算です。';
    let text = sentence.repeat(300);
    useRecordingStore.setState({ status: 'recording', liveTranscript: text });
    renderUi(<LiveTranscript />);
    const log = screen.getByRole('log');
    const blocks = () => [...log.querySelectorAll('[data-block]')];
    const before = blocks();
    expect(before.length).toBeGreaterThan(3);
    const texts = before.map((p) => p.firstChild);
    for (let piece = 0; piece < 5; piece++) {
      const added = `追加${piece}。`;
      const at = text.length;
      text += added;
      // The first pieces come as texts alone, the others with what the bridge added.
      act(() => useRecordingStore.getState().setLiveTranscript(text, piece < 2 ? null : { at, text: added }));
    }
    const after = blocks();
    expect(log.textContent).toBe(text);
    // All but the last block: the same element and the same text node, untouched.
    after.slice(0, before.length - 1).forEach((p, i) => {
      expect(p).toBe(before[i]);
      expect(p.firstChild).toBe(texts[i]);
    });
  });

  it('a long text comes in over frames, its end first, and the card holds only its newest blocks', async () => {
    const text = Array.from({ length: 4000 }, (_, i) => `第${i}の発言です。`).join('');
    useRecordingStore.setState({ status: 'recording', liveTranscript: text });
    renderUi(<LiveTranscript />);
    const log = screen.getByRole('log');
    const first = log.querySelectorAll('[data-block]');
    expect(first.length).toBe(BLOCKS_A_FRAME);
    expect(text.endsWith(log.textContent ?? '-')).toBe(true);
    const held = textBlocks(text).slice(-(LIVE_BLOCKS + 1));
    await waitFor(() => expect(log.textContent).toBe(held.join('')));
    expect(log.querySelectorAll('[data-block]').length).toBe(LIVE_BLOCKS + 1);
  });
});
