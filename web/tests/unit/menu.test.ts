import { beforeEach, describe, expect, it } from 'vitest';
import { handleMenuAction } from '../../src/shell/actions';
import { useModelStore } from '../../src/stores/modelStore';
import { useUIStore } from '../../src/stores/uiStore';
import { useRecordingStore } from '../../src/stores/recordingStore';
import { SUPPORT_URL } from '../../src/config';
import { LAST_MODE_KEY } from '../../src/features/home/lib/choices';
import { useHomeChoices } from '../../src/features/home/hooks/homeChoices';
import { apiCalls, flush, installFakeShell } from './harness';

function recordingBackend() {
  const fake = installFakeShell({ 'POST /sessions': (_p, body) => ({ id: 'new-1', ...(body as object) }) });
  fake.handle('check_microphone_permission', () => true);
  fake.handle('check_screen_capture_permission', () => ({ status: 'authorized', canRequest: false }));
  fake.handle('start_recording', () => null);
  useModelStore.setState({ isModelReady: true });
  return fake;
}

beforeEach(() => {
  useUIStore.setState({ activeSection: 'home', isSearchOpen: false, selectedSessionId: null, isTutorialOpen: false, isSidebarCollapsed: false });
  useRecordingStore.getState().reset();
});

describe('handleMenuAction', () => {
  it.each([
    ['settings', 'settings'],
    ['nav_home', 'home'],
    ['nav_sessions', 'sessions'],
    ['nav_ai', 'ai'],
    ['nav_calendar', 'calendar'],
    ['nav_insights', 'insights'],
    ['nav_todo', 'todo'],
    ['nav_import', 'import'],
    ['import_audio', 'import'],
  ])('%s opens %s', (id, section) => {
    useUIStore.setState({ activeSection: 'todo' === section ? 'home' : 'todo' });
    handleMenuAction(id);
    expect(useUIStore.getState().activeSection).toBe(section);
  });

  it('close_pane closes search first, then the selected session, else nothing', () => {
    useUIStore.setState({ isSearchOpen: true, selectedSessionId: 's1' });
    handleMenuAction('close_pane');
    expect(useUIStore.getState()).toMatchObject({ isSearchOpen: false, selectedSessionId: 's1' });
    handleMenuAction('close_pane');
    expect(useUIStore.getState().selectedSessionId).toBeNull();
    handleMenuAction('close_pane');
    expect(useUIStore.getState()).toMatchObject({ isSearchOpen: false, selectedSessionId: null });
  });

  it('search toggles, toggle_sidebar flips and stores, help items open the guide', () => {
    handleMenuAction('search');
    expect(useUIStore.getState().isSearchOpen).toBe(true);
    handleMenuAction('search');
    expect(useUIStore.getState().isSearchOpen).toBe(false);
    handleMenuAction('toggle_sidebar');
    expect(useUIStore.getState().isSidebarCollapsed).toBe(true);
    expect(localStorage.getItem('sidebarCollapsed')).toBe('true');
    handleMenuAction('help_shortcuts');
    expect(useUIStore.getState().isTutorialOpen).toBe(true);
  });

  it('new_translation opens home only while idle; unknown ids and help_about do nothing', () => {
    useUIStore.setState({ activeSection: 'ai' });
    useRecordingStore.setState({ status: 'recording' });
    handleMenuAction('new_translation');
    expect(useUIStore.getState().activeSection).toBe('ai');
    useRecordingStore.setState({ status: 'idle' });
    handleMenuAction('new_translation');
    expect(useUIStore.getState().activeSection).toBe('home');
    const before = { ...useUIStore.getState() };
    handleMenuAction('help_about');
    handleMenuAction('app_quit');
    handleMenuAction(42);
    expect(useUIStore.getState()).toEqual(before);
  });

  it('help_support opens the support page through the opener', async () => {
    const fake = installFakeShell();
    fake.handleShell('opener.open', () => null);
    handleMenuAction('help_feedback');
    await flush();
    expect(fake.shellCalls).toContainEqual({ op: 'opener.open', args: { url: SUPPORT_URL } });
  });

  it.each([
    [null, true, 'lecture'],
    ['lecture', false, 'lecture'],
    ['meeting', true, 'meeting'],
  ])('toggle_recording (tray, Alt+R) starts what the record button would: mode stored %s, system audio %s', async (stored, system, mode) => {
    if (stored) localStorage.setItem(LAST_MODE_KEY, stored);
    else localStorage.removeItem(LAST_MODE_KEY);
    useHomeChoices.setState({ captureSystem: system });
    const fake = recordingBackend();
    handleMenuAction('toggle_recording');
    for (let i = 0; i < 5; i++) await flush();
    expect(useRecordingStore.getState()).toMatchObject({ status: 'recording', sessionMode: mode });
    expect(fake.calls.find((c) => c.cmd === 'start_recording')?.args).toMatchObject({ sessionMode: mode, captureSystem: system });
  });

  it('toggle_recording asks for a stop while recording or paused', async () => {
    const fake = recordingBackend();
    handleMenuAction('toggle_recording');
    for (let i = 0; i < 5; i++) await flush();
    expect(useRecordingStore.getState()).toMatchObject({ status: 'recording', sessionId: 'new-1' });
    handleMenuAction('toggle_recording');
    useRecordingStore.setState({ status: 'paused' });
    handleMenuAction('toggle_recording');
    await flush();
    expect(fake.emitted).toEqual([
      { event: 'overlay-reset', payload: {} },
      { event: 'overlay-control', payload: { action: 'stop' } },
      { event: 'overlay-control', payload: { action: 'stop' } },
    ]);
    useRecordingStore.setState({ status: 'stopping' });
    handleMenuAction('toggle_recording');
    await flush();
    expect(fake.emitted).toHaveLength(3);
  });
});
