// The recording flow of the main window: the one start path, the full stop, the
// overlay-control actions, the live transcript relay and the audio cache sync.
export { quickRecord, startMeetingRecording, useQuickRecord, START_TEXTS, type QuickRecordOptions } from './start';
export { fullStopRecording, handOverOverlayTranscript } from './stop';
export { handleRecordingControl, listenRecordingControl, listenStopBeforeExit, pauseRecording, resumeRecording } from './control';
export { createTranscriptRelay, startTranscriptRelay, translateText, useTranscriptEvents, UNTRANSLATABLE, TRANSLATION_ERROR } from './transcriptRelay';
export { cacheAndUpload, syncCachedAudio, waitForUploadOutcome, type UploadOutcome, type UploadWait } from './audioSync';
