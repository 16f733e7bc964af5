import { beforeEach, describe, expect, it } from 'vitest';
import { RecordingNotices, useRecordingNotices, withNotice } from '../../../src/features/recording/components/RecordingNotices';
import type { RecordingNotice } from '../../../src/bridge';
import { act, flush, installFakeShell, renderUi, screen, within } from '../harness';

const n = (kind: RecordingNotice['kind'], message: string, sessionId = 's1'): RecordingNotice => ({ sessionId, kind, message });

beforeEach(() => useRecordingNotices.setState(useRecordingNotices.getInitialState()));

describe('the notices of a recording’s storage', () => {
  it.each([
    ['a new kind joins', [n('journal', 'a')], n('files', 'b'), [n('journal', 'a'), n('files', 'b')]],
    ['the same kind of the same session replaces', [n('files', 'a'), n('journal', 'j')], n('files', 'b'), [n('journal', 'j'), n('files', 'b')]],
    ['another session’s is its own', [n('files', 'a')], n('files', 'b', 's2'), [n('files', 'a'), n('files', 'b', 's2')]],
    ['no message: nothing', [n('files', 'a')], { kind: 'files', sessionId: 's1' }, [n('files', 'a')]],
    ['not an object: nothing', [], null, []],
    ['no session id: kept with none', [], { kind: 'exit', message: 'm' }, [n('exit', 'm', '')]],
  ])('%s', (_name, before, told, after) => expect(withNotice(before, told)).toEqual(after));

  it('shows what the native side tells until each is closed', async () => {
    const shell = installFakeShell();
    const { user } = renderUi(<RecordingNotices />);
    await act(flush);
    expect(screen.queryByTestId('recording-notice')).toBeNull();
    act(() => shell.fire('recording-notice', n('journal', '録音の控えを保存できません')));
    act(() => shell.fire('recording-notice', n('files', '空き容量がなくなったため、録音を停止しました。')));
    const shown = screen.getByTestId('recording-notice');
    expect(within(shown).getAllByRole('alert').map((a) => a.textContent)).toEqual(['録音の控えを保存できません', '空き容量がなくなったため、録音を停止しました。']);
    await user.click(within(shown).getAllByRole('button', { name: '閉じる' })[0]);
    expect(within(screen.getByTestId('recording-notice')).getAllByRole('alert').map((a) => a.textContent)).toEqual(['空き容量がなくなったため、録音を停止しました。']);
    await user.click(screen.getByRole('button', { name: '閉じる' }));
    expect(screen.queryByTestId('recording-notice')).toBeNull();
  });
});
