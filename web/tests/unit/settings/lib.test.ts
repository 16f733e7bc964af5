import { describe, expect, it } from 'vitest';
import { avatarLetter, cutInstruction, instructionLength, recordingDuration, withChip } from '../../../src/features/settings/lib/texts';
import { checked, checkFailed, NO_PROGRESS, progressed } from '../../../src/features/settings/lib/update';
import type { UpdateProgress } from '../../../src/bridge';

describe('settings texts', () => {
  it.each([
    [0, '0分'], [-5, '0分'], [59, '0分'], [60, '1分'], [3599, '59分'], [3600, '1時間'], [3660, '1時間1分'], [7325, '2時間2分'],
  ])('%d s of recording is %s', (sec, text) => {
    expect(recordingDuration(sec)).toBe(text);
  });

  it('cuts instructions to 500 characters, chips included, without splitting a character', () => {
    expect(instructionLength(cutInstruction('あ'.repeat(600)))).toBe(500);
    const chip = '私の担当タスクを優先的に抽出してください';
    const long = 'x'.repeat(490);
    expect(withChip(long, chip)).toBe(`${long}\n${chip.slice(0, 9)}`);
    expect(withChip('', chip)).toBe(chip);
    expect(cutInstruction(`${'a'.repeat(499)}😀😀`)).toBe(`${'a'.repeat(499)}😀`);
  });

  it.each([
    ['taro', 'a@b.c', 'T'], [null, 'mika@example.com', 'M'], ['', '', '?'], [null, null, '?'], ['山田', null, '山'],
  ])('the avatar of %s / %s is %s', (name, email, letter) => {
    expect(avatarLetter(name, email)).toBe(letter);
  });
});

describe('update checks', () => {
  const offer = { version: '1.4.0', body: null, date: '2025-04-01', handle: 7 };
  it.each([
    ['no update', null, { kind: 'up-to-date' }],
    ['an update without notes', offer, { kind: 'available', version: '1.4.0', notes: '', date: '2025-04-01', offer }],
  ])('%s', (_n, reply, state) => {
    expect(checked(reply)).toEqual(state);
  });

  it.each([
    ['Could not fetch the update manifest: Could not connect to server', { kind: 'unreachable' }],
    ['A network error occurred', { kind: 'unreachable' }],
    // The server answered: its status is shown, even one whose reason names the network.
    ['Could not fetch the update manifest: 404 Not Found', { kind: 'error', text: 'Could not fetch the update manifest: 404 Not Found' }],
    ['Could not fetch the update manifest: 511 Network Authentication Required', { kind: 'error', text: 'Could not fetch the update manifest: 511 Network Authentication Required' }],
    ['Could not fetch the update manifest: Failed to connect to 127.0.0.1 port 9 after 200 ms: Connection refused', { kind: 'unreachable' }],
    ['No update signing key is set (setting updater_pubkey)', { kind: 'error', text: 'No update signing key is set (setting updater_pubkey)' }],
    ['The package signature does not verify with the update signing key', { kind: 'error', text: 'The package signature does not verify with the update signing key' }],
    ['Command updater.check not found', { kind: 'error', text: 'Command updater.check not found' }],
  ])('a failure "%s"', (text, state) => {
    expect(checkFailed(text)).toEqual(state);
    expect(checkFailed(new Error(text))).toEqual(state);
  });

  it('the percentage follows the bytes with a known total; without one it waits for "Finished"', () => {
    const run = (messages: UpdateProgress[]) => messages.reduce(progressed, NO_PROGRESS).percent;
    const p = (chunkLength: number): UpdateProgress => ({ event: 'Progress', data: { chunkLength } });
    expect(run([{ event: 'Started', data: { contentLength: 300 } }, p(100), p(100)])).toBe(67);
    expect(run([{ event: 'Started', data: { contentLength: null } }, p(100)])).toBe(0);
    expect(run([{ event: 'Started', data: {} }, p(100), { event: 'Finished' }])).toBe(100);
  });
});
