// The live transcript's text box: a scroller while recording, none once the recording
// stops (its scrollbar layer would show through the save dialog opening over it).
import { afterEach, describe, expect, it } from 'vitest';
import { LiveTranscript } from '../../../src/features/home/components/LiveTranscript';
import { useRecordingStore, type RecordingStatus } from '../../../src/stores/recordingStore';
import { act, renderUi, screen } from '../harness';

describe('the live transcript box', () => {
  afterEach(() => useRecordingStore.setState({ status: 'idle', liveTranscript: '' }));

  it.each<[RecordingStatus, boolean]>([
    ['recording', true],
    ['paused', true],
    ['stopping', false],
  ])('while %s it scrolls: %s', (status, scrolls) => {
    useRecordingStore.setState({ status: 'recording', liveTranscript: '本日の議題は予算です' });
    renderUi(<LiveTranscript />);
    act(() => useRecordingStore.setState({ status }));
    const log = screen.getByRole('log');
    expect(log.classList.contains('overflow-y-auto')).toBe(scrolls);
    expect(log.textContent).toContain('本日の議題は予算です');
  });
});
