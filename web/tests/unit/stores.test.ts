import { beforeEach, describe, expect, it } from 'vitest';
import { useUIStore } from '../../src/stores/uiStore';
import { useInterviewFeatureStore } from '../../src/stores/interviewFeatureStore';
import { parseOrbTheme, FALLBACK_ORB_THEME } from '../../src/stores/orbThemeStore';
import { installFakeShell } from './harness';

describe('useUIStore', () => {
  beforeEach(() => useUIStore.setState({ selectedSessionId: null, recentViewedSessionIds: [], isMultiSelectMode: false, selectedSessionIds: new Set() }));

  it('keeps the five most recently selected sessions, newest first, without duplicates', () => {
    for (const id of ['a', 'b', 'c', 'd', 'e', 'f']) useUIStore.getState().selectSession(id);
    expect(useUIStore.getState().recentViewedSessionIds).toEqual(['f', 'e', 'd', 'c', 'b']);
    useUIStore.getState().selectSession('d');
    expect(useUIStore.getState().recentViewedSessionIds).toEqual(['d', 'f', 'e', 'c', 'b']);
    useUIStore.getState().clearSelectedSession();
    expect(useUIStore.getState()).toMatchObject({ selectedSessionId: null, recentViewedSessionIds: [] });
  });

  it('leaving multi-selection empties the selection', () => {
    useUIStore.getState().toggleMultiSelect();
    useUIStore.getState().toggleSessionSelection('a');
    expect([...useUIStore.getState().selectedSessionIds]).toEqual(['a']);
    useUIStore.getState().toggleMultiSelect();
    expect(useUIStore.getState().selectedSessionIds.size).toBe(0);
  });
});

describe('useInterviewFeatureStore', () => {
  beforeEach(() => useInterviewFeatureStore.setState({ status: 'not_downloaded', progress: 0, progressLabel: '', error: undefined }));

  it('a missing native command counts as a finished download, and the failing check keeps "ready"', async () => {
    const fake = installFakeShell();
    await useInterviewFeatureStore.getState().startDownload();
    expect(useInterviewFeatureStore.getState()).toMatchObject({ status: 'ready', progress: 100, progressLabel: '' });
    expect(fake.listenerCount('interview-feature-progress')).toBe(0);
    await useInterviewFeatureStore.getState().checkInstalled();
    expect(useInterviewFeatureStore.getState().status).toBe('ready');
    expect(JSON.parse(localStorage.getItem('tessaran:interviewFeatures')!)).toEqual({ state: { status: 'ready' }, version: 0 });
  });

  it('another failure shows its text; "downloading" is stored as "not_downloaded"', async () => {
    const fake = installFakeShell();
    let fail: (e: unknown) => void = () => undefined;
    fake.handle('download_interview_features', () => new Promise((_r, j) => (fail = j)));
    const p = useInterviewFeatureStore.getState().startDownload();
    await Promise.resolve();
    await Promise.resolve();
    expect(JSON.parse(localStorage.getItem('tessaran:interviewFeatures')!).state.status).toBe('not_downloaded');
    fake.fire('interview-feature-progress', { percent: 40, label: 'x' });
    expect(useInterviewFeatureStore.getState().progress).toBe(40);
    fail('disk full');
    await p;
    expect(useInterviewFeatureStore.getState()).toMatchObject({ status: 'error', error: 'disk full' });
    await useInterviewFeatureStore.getState().cancelDownload();
    expect(useInterviewFeatureStore.getState()).toMatchObject({ status: 'not_downloaded', progress: 0, error: undefined });
  });
});

describe('parseOrbTheme', () => {
  it('reads usable colours and falls back per colour', () => {
    const t = parseOrbTheme({ themeId: 't', ring: { colors: ['#FF0000', 'zzz', '00ff00'], glowColor: 'bad' }, particle: { color: '#0000FF' }, core: {} });
    expect(t.ringColors).toEqual([{ r: 255, g: 0, b: 0 }, { r: 0, g: 255, b: 0 }]);
    expect(t.glowColor).toEqual(FALLBACK_ORB_THEME.glowColor);
    expect(t.particleColor).toEqual({ r: 0, g: 0, b: 255 });
    expect(t.coreStart).toEqual(FALLBACK_ORB_THEME.coreStart);
    expect(parseOrbTheme(null).ringColors).toEqual(FALLBACK_ORB_THEME.ringColors);
  });
});
