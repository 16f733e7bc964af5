// The live transcript's text box: a scroller only while the pointer or the focus is on
// it (a scroller's whole content is repainted at every change of the page), none once
// the recording stops (its scrollbar layer would show through the save dialog).
import { fireEvent } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LiveTranscript } from '../../../src/features/home/components/LiveTranscript';
import { useRecordingStore, type RecordingStatus } from '../../../src/stores/recordingStore';
import { act, renderUi, screen } from '../harness';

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
});
