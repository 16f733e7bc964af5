// The main window's side of the overlay: pushes the recording state, reports the
// meeting's progress, carries out the overlay's control requests and answers its
// assistance requests. Everything the overlay knows passes through here.
import { apiClient, apiRoutes } from '../../api';
import { emit, invoke, listen, type AssistPreset, type AssistResponse, type OverlayControl, type Unlisten } from '../../bridge';
import { readStorage } from '../../lib/storage';
import { useRecordingStore, type RecordingState } from '../../stores/recordingStore';
import { handleRecordingControl } from '../recording/control';
import {
  NO_TRANSCRIPT, INTERVIEW_PROFILE_KEY, assistErrorText, assistReplyEvents, assistRequest, assistTranscript,
  factCheckQuery, interviewQuery, isActive, meetingStateReport, overlayState, parseInterviewProfile,
} from './lib/assist';
import { TOO_SHORT, MIN_TARGET_LENGTH } from './lib/factCheck';

export const PUSH_MS = 200;
export const MEETING_STATE_MS = 25_000;

const respond = (r: AssistResponse) => void emit('assist-response', r);

function push(s: RecordingState): void {
  invoke('sync_overlay_state', overlayState(s)).catch((e) => console.warn('[useOverlaySync] sync failed:', e));
}

async function setShield(value: boolean, failure: string): Promise<void> {
  try {
    await invoke('set_capture_protected', { protected: value });
  } catch (e) {
    console.warn(failure, e);
  }
}

function onControl(control: OverlayControl | null | undefined): void {
  console.info('[useOverlaySync] overlay-control received:', control?.action);
  if (control?.action === 'shield') void setShield(control.value === true, '[useOverlaySync] set_capture_protected failed:');
  else handleRecordingControl(control);
}

async function toggleShield(): Promise<void> {
  let current: boolean;
  try {
    current = await invoke('get_capture_protected');
  } catch {
    return;
  }
  await setShield(!current, '[useOverlaySync] toggle shield failed:');
}

/** Answers one assistance request of the overlay (every failure ends in one error event). */
export async function answerAssist(query: string, preset: AssistPreset | null): Promise<void> {
  console.info('[useOverlaySync] overlay-assist received:', query);
  const s = useRecordingStore.getState();
  if (preset === 'screen_summary') {
    const { runScreenSummary } = await import('./screenSummary');
    return runScreenSummary(s.sessionMode);
  }
  const transcript = assistTranscript(s.liveTranscript, s.translationChunks);
  if (transcript.trim() === '') {
    respond({ type: 'error', error: NO_TRANSCRIPT });
    return;
  }
  const sessionMode = s.sessionMode || 'meeting';
  const profile = s.sessionMode === 'interview' ? parseInterviewProfile(readStorage(INTERVIEW_PROFILE_KEY)) : null;
  ({ query, preset } = interviewQuery(query, preset, profile));

  let factCheck = null;
  if (preset === 'fact_check') {
    const { extractFactCheckTarget } = await import('./lib/factCheck');
    const t = extractFactCheckTarget({
      sessionMode, interviewMessages: [], userInput: null, liveTranscript: s.liveTranscript, partialText: '', translationChunks: s.translationChunks,
    });
    if (t.target.length < MIN_TARGET_LENGTH) {
      respond({ type: 'error', error: t.insufficientReason || TOO_SHORT });
      return;
    }
    factCheck = t;
    query = factCheckQuery(sessionMode);
  }

  let screenContext = null;
  try {
    const { buildScreenContext } = await import('./screenContext');
    screenContext = await buildScreenContext();
    if (screenContext) console.info('[useOverlaySync] Screen context:', screenContext.screenType, screenContext.summary);
  } catch (e) {
    console.warn('[useOverlaySync] Screen context unavailable:', e);
  }

  const body = assistRequest({
    sessionId: s.sessionId, transcript, query, preset, sessionMode: s.sessionMode, elapsedMs: s.elapsedMs, profile, factCheck, screenContext,
  });
  let reply: unknown;
  try {
    reply = (await apiClient.post(apiRoutes.sessions.assist(s.sessionId ?? ''), body)).data;
  } catch (e) {
    console.warn('[useOverlaySync] v2 assist failed, falling back to /v1/assist:', (e as { response?: { status?: number } })?.response?.status);
    try {
      reply = (await apiClient.post(apiRoutes.assist.v1, body)).data;
    } catch (e2) {
      respond({ type: 'error', error: assistErrorText(e2) });
      return;
    }
  }
  for (const r of assistReplyEvents(reply)) respond(r);
}

/**
 * Starts the synchronisation (main window only); returns the function that ends it.
 * The pushes and the meeting-state reports run only while a recording is active.
 */
export function startOverlaySync(): () => void {
  let pushTimer: ReturnType<typeof setInterval> | null = null;
  let meetingTimer: ReturnType<typeof setInterval> | null = null;
  let offset = 0;
  let active = false;

  const reportMeetingState = async () => {
    const s = useRecordingStore.getState();
    const report = meetingStateReport(s, offset);
    if (!report || !s.sessionId) return;
    try {
      await apiClient.post(apiRoutes.sessions.meetingState(s.sessionId), report.body);
      offset = report.sentLength;
      console.info(`[MeetingState] Updated: sent ${report.body.newSegments.length} chars`);
    } catch (e) {
      console.warn('[MeetingState] Update failed:', e);
    }
  };

  const follow = (s: RecordingState) => {
    const now = isActive(s.status);
    if (now === active) return;
    active = now;
    if (now) {
      console.info('[useOverlaySync] isRecording=true → invoking show_overlay');
      invoke('show_overlay').then(
        () => console.info('[useOverlaySync] show_overlay resolved'),
        (e) => console.warn('[useOverlaySync] show_overlay FAILED:', e),
      );
      push(s);
      pushTimer = setInterval(() => push(useRecordingStore.getState()), PUSH_MS);
      offset = 0;
      meetingTimer = setInterval(() => void reportMeetingState(), MEETING_STATE_MS);
    } else {
      push(s);
      if (pushTimer !== null) clearInterval(pushTimer);
      if (meetingTimer !== null) clearInterval(meetingTimer);
      pushTimer = meetingTimer = null;
    }
  };

  push(useRecordingStore.getState());
  follow(useRecordingStore.getState());
  const unsubscribe = useRecordingStore.subscribe(follow);

  let stopped = false;
  const unlisten: Unlisten[] = [];
  const hear = (p: Promise<Unlisten>) =>
    p.then(
      (u) => (stopped ? u() : unlisten.push(u)),
      (e) => console.warn('[useOverlaySync] listen failed:', e),
    );
  hear(listen('overlay-control', (e) => onControl(e.payload)));
  hear(listen('overlay-assist', (e) => {
    const q = e.payload;
    if (q && typeof q.query === 'string') void answerAssist(q.query, q.preset ?? null);
  }));
  hear(listen('global-shortcut', (e) => {
    if (e.payload === 'toggle-shield') void toggleShield();
  }));

  return () => {
    stopped = true;
    unsubscribe();
    for (const u of unlisten.splice(0)) u();
    if (pushTimer !== null) clearInterval(pushTimer);
    if (meetingTimer !== null) clearInterval(meetingTimer);
  };
}
