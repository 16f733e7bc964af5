import { describe, expect, it } from 'vitest';
import { emit, invoke, listen } from '../../src/bridge';
import { NATIVE_COMMAND_NAMES, NOT_PROVIDED_COMMAND_NAMES } from '../../src/bridge/commands';
import { createFakeShell, installFakeShell } from './harness';

describe('the fake shell', () => {
  it('delivers an emitted event to every window, the sender included', async () => {
    const shell = installFakeShell({}, 'main');
    const heard: string[] = [];
    await listen('assist-response', (e) => heard.push(`main:${e.payload.type}`));
    await shell.window('overlay').listen('assist-response', (e) => heard.push(`overlay:${(e.payload as { type: string }).type}`));
    await emit('assist-response', { type: 'done' });
    await shell.window('overlay').emit('overlay-control', { action: 'stop' });
    shell.fire('assist-response', { type: 'chunk', text: 'x' });
    expect(heard).toEqual(['main:done', 'overlay:done', 'main:chunk', 'overlay:chunk']);
    expect(shell.emitted).toEqual([
      { event: 'assist-response', payload: { type: 'done' } },
      { event: 'overlay-control', payload: { action: 'stop' } },
    ]);
    expect(shell.window('overlay').emitted).toEqual([{ event: 'overlay-control', payload: { action: 'stop' } }]);
  });

  it('registers a listener only when its promise resolves, and unregisters it', async () => {
    const shell = createFakeShell();
    const w = shell.window();
    const heard: unknown[] = [];
    const pending = w.listen('recording-elapsed', (e) => heard.push(e.payload));
    expect(shell.listenerCount('recording-elapsed')).toBe(0);
    shell.fire('recording-elapsed', 1);
    const off = await pending;
    expect(shell.listenerCount('recording-elapsed', 'main')).toBe(1);
    shell.fire('recording-elapsed', 2);
    off();
    shell.fire('recording-elapsed', 3);
    expect(heard).toEqual([2]);
    expect(shell.listenerCount('recording-elapsed')).toBe(0);
  });

  it('answers from handlers and fails an unknown command as the shell does', async () => {
    const shell = installFakeShell();
    shell.handle('get_recording_status', () => ({ isRecording: false, isPaused: false, sessionId: null }));
    await expect(invoke('get_recording_status')).resolves.toEqual({ isRecording: false, isPaused: false, sessionId: null });
    await expect(invoke('delete_account')).rejects.toBe('Command delete_account not found');
    expect(shell.window('main').calls.map((c) => c.cmd)).toEqual(['get_recording_status', 'delete_account']);
  });
});

describe('the command table', () => {
  // Every `t.add("name", …)` (or `t.add_started`) of the native registry.
  const sources = import.meta.glob<string>(['../../../src/commands/*.cpp', '../../../src/privacy.cpp'], { query: '?raw', import: 'default', eager: true });
  const registered = new Set(Object.values(sources).flatMap((text) => [...text.matchAll(/\bt\.add(?:_started)?\("([a-z_]+)"/g)].map((m) => m[1])));

  it('names exactly the commands of the native registry', () => {
    expect(registered.size).toBeGreaterThan(50);
    expect([...NATIVE_COMMAND_NAMES].sort()).toEqual([...registered].sort());
  });

  it('keeps the commands the native side does not provide out of the registry', () => {
    for (const name of NOT_PROVIDED_COMMAND_NAMES) expect(registered.has(name), name).toBe(false);
  });
});
