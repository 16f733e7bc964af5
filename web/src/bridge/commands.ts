// The native commands the page can invoke: name → argument object and reply. The
// table mirrors the native registry (src/commands/*.cpp, src/privacy.cpp); a test
// compares the two lists of names.

export type NoArgs = Record<string, never>;

/** A recognised user of the identity service, as the sign-in commands reply. */
export interface UserInfo {
  localId: string | null;
  email: string | null;
  displayName: string | null;
  photoUrl: string | null;
}

export interface AuthStatus {
  isAuthenticated: boolean;
  user: UserInfo | null;
}

export interface AppConfig {
  apiBaseUrl: string;
  sherpaModelPath: string | null;
  recordingDeviceIndex: number | null;
  /** How the registration of the system-wide shortcuts came out; null before set-up tried it. */
  globalShortcuts: { registered: boolean; error: string | null } | null;
}

export interface StartRecordingArgs {
  sessionId: string;
  /** "cloud" adds the cloud speech stream; the page sends "ondevice". */
  mode: 'ondevice' | 'cloud';
  captureSystem?: boolean;
  deviceIndex?: number | null;
  translationLanguage?: string | null;
  sessionMode?: string;
}

/** The finished recording files; a path only when its file exists. */
/** A recording that no stop handed on, recovered at the start: its session, when it began (ms since 1970, null when not known) and how long it is. */
export interface RecoveredRecording {
  sessionId: string;
  startedAt: number | null;
  durationMs: number;
}

export interface RecordingPaths {
  micPath: string;
  systemPath: string | null;
  mixedPath: string | null;
}

export interface RecordingStatusReply {
  isRecording: boolean;
  isPaused: boolean;
  sessionId: string | null;
}

export interface AudioDevice {
  index: number;
  name: string;
  is_default: boolean;
}

export interface OverlayStateArgs {
  isRecording: boolean;
  isPaused: boolean;
  elapsedMs: number;
  chunkCount: number;
  mode: string;
  sessionMode: string | null;
  meetingTitle: string | null;
  translationLanguage: string | null;
}

export interface SpeechModelStatus {
  isReady: boolean;
  missingFiles: string[];
  modelDir: string;
}

export interface TranslationModelInfo {
  language: string;
  displayName: string;
  modelType: string;
  approxSizeMB: number;
  missingFiles: string[];
  /** Bytes in the model's folder; null when it is absent or empty. */
  installedBytes: number | null;
  isReady: boolean;
  modelDir: string;
}

export interface SttStatus {
  modelLoaded: boolean;
  modelName: string | null;
  isLiveActive: boolean;
}

export interface TranslationSttStatus {
  modelLoaded: boolean;
  language: string | null;
  modelType: string | null;
}

export interface TranslationSegment {
  startMs: number;
  endMs: number;
  text: string;
  detectedLang: string | null;
}

/**
 * The REST proxy's arguments. The page always asks for the status (`withStatus`),
 * so the reply is the envelope below rather than the bare body.
 */
export interface ProxyArgs {
  path: string;
  headers?: Record<string, string>;
  withStatus: true;
}

export interface ProxyBodyArgs extends ProxyArgs {
  body: unknown;
}

/** `data` is the parsed JSON body, or {status: "ok", raw?} for a body that is not JSON. */
export interface ProxyReply {
  status: number;
  data: unknown;
}

export interface UploadResult {
  size: number;
  sha256: string;
}

export interface ExportSaved {
  path: string;
  size: number;
}

export interface SidecarStatus {
  running: boolean;
  port: number;
  modelLoaded: boolean;
}

export interface GemmaModelStatus {
  isReady: boolean;
  modelPath: string | null;
  mmprojPath: string | null;
  modelVariant: 'Q4_K_M' | 'Q4_0' | 'Q5_K_M' | null;
  installedBytes: number;
  missingFiles: string[];
  modelFilename: string;
  mmprojFilename: string;
  canDelete: boolean;
}

export interface ScreenCapture {
  jpegBase64: string;
  sha256: string;
  width: number;
  height: number;
}

interface Cmd<A, R> {
  args: A;
  reply: R;
}

/** Commands of the native registry. */
export interface NativeCommands {
  // Shell, windows, settings and capture protection.
  get_capture_protected: Cmd<NoArgs, boolean>;
  set_capture_protected: Cmd<{ protected: boolean }, null>;
  set_api_base_url: Cmd<{ url: string | null }, null>;
  get_app_config: Cmd<NoArgs, AppConfig>;
  set_recording_device: Cmd<{ deviceIndex?: number | null }, null>;
  toggle_main_window: Cmd<NoArgs, boolean>;
  show_overlay: Cmd<NoArgs, null>;
  hide_overlay: Cmd<NoArgs, null>;
  ensure_overlay_visible: Cmd<NoArgs, null>;
  toggle_overlay: Cmd<NoArgs, null>;
  focus_overlay_for_input: Cmd<NoArgs, null>;
  unfocus_overlay_input: Cmd<NoArgs, null>;
  debug_overlay: Cmd<NoArgs, string>;
  sync_overlay_state: Cmd<OverlayStateArgs, null>;

  // Recording.
  start_recording: Cmd<StartRecordingArgs, null>;
  stop_recording: Cmd<NoArgs, RecordingPaths>;
  force_stop_recording: Cmd<NoArgs, null>;
  /** Stops the session's background uploads and deletes its recording files; the number deleted. */
  discard_recording: Cmd<{ sessionId: string }, number>;
  /** The recordings an earlier run left unfinished and the recovery put in the cache, each given once. */
  take_recovered_recordings: Cmd<NoArgs, RecoveredRecording[]>;
  pause_recording: Cmd<NoArgs, null>;
  resume_recording: Cmd<NoArgs, null>;
  get_recording_status: Cmd<NoArgs, RecordingStatusReply>;
  list_audio_devices: Cmd<NoArgs, AudioDevice[]>;
  check_microphone_permission: Cmd<NoArgs, boolean>;
  check_screen_capture_permission: Cmd<NoArgs, { status: string; canRequest: boolean }>;
  request_screen_capture_permission: Cmd<NoArgs, boolean | null>;

  // On-device speech and translation models.
  check_model_status: Cmd<NoArgs, SpeechModelStatus>;
  download_model: Cmd<NoArgs, string>;
  load_sherpa_model: Cmd<{ modelDir: string }, boolean | null>;
  get_stt_status: Cmd<NoArgs, SttStatus>;
  quick_transcribe: Cmd<{ samples: number[] }, string>;
  is_system_capture_available: Cmd<NoArgs, { available: boolean; method: string; device_name: string }>;
  check_all_translation_models: Cmd<NoArgs, TranslationModelInfo[]>;
  download_translation_model: Cmd<{ language: string }, string | null>;
  cancel_translation_download: Cmd<NoArgs, boolean>;
  delete_translation_model: Cmd<{ language: string }, boolean | null>;
  load_translation_model: Cmd<{ modelDir: string; modelType: string; language: string }, boolean | null>;
  unload_translation_model: Cmd<NoArgs, boolean>;
  get_translation_stt_status: Cmd<NoArgs, TranslationSttStatus>;
  batch_transcribe_from_cache: Cmd<{ sessionId: string }, string>;
  batch_transcribe_translate_from_cache: Cmd<{ sessionId: string }, TranslationSegment[]>;

  // Sign-in.
  sign_in_google: Cmd<NoArgs, UserInfo>;
  sign_in_apple: Cmd<NoArgs, UserInfo>;
  sign_in_line: Cmd<NoArgs, UserInfo>;
  sign_out: Cmd<NoArgs, null>;
  get_auth_state: Cmd<NoArgs, AuthStatus>;
  get_valid_token: Cmd<NoArgs, string>;

  // Backend exchange. Only the API client (src/api/) calls the proxy commands.
  api_get: Cmd<ProxyArgs, ProxyReply>;
  api_post: Cmd<ProxyBodyArgs, ProxyReply>;
  api_put: Cmd<ProxyBodyArgs, ProxyReply>;
  api_patch: Cmd<ProxyBodyArgs, ProxyReply>;
  api_delete: Cmd<ProxyArgs, ProxyReply>;
  api_stream_post: Cmd<{ path: string; body: unknown }, null>;
  connect_session_events: Cmd<NoArgs, null>;
  disconnect_session_events: Cmd<NoArgs, null>;
  subscribe_session: Cmd<{ sessionId: string }, null>;
  unsubscribe_session: Cmd<{ sessionId: string }, null>;
  cache_audio: Cmd<{ sessionId: string; sourcePath: string }, string>;
  get_cached_audio_bytes: Cmd<{ sessionId: string }, number[] | null>;
  list_cached_sessions: Cmd<NoArgs, string[]>;
  evict_cached_audio: Cmd<{ sessionId: string }, boolean>;
  start_background_upload: Cmd<{ sessionId: string }, null>;
  download_and_open_export: Cmd<{ url: string; filename: string }, ExportSaved>;
  upload_bytes_to_url: Cmd<
    { uploadUrl: string; contentType: string; dataBase64: string; extraHeaders: Record<string, string> },
    UploadResult
  >;
  upload_file_to_url: Cmd<
    { filePath: string; uploadUrl: string; contentType: string; extraHeaders: Record<string, string> },
    UploadResult
  >;
  get_file_stat: Cmd<{ path: string }, { size: number }>;

  // Local assistant.
  ensure_gemma_sidecar: Cmd<NoArgs, SidecarStatus>;
  gemma_sidecar_status: Cmd<NoArgs, SidecarStatus>;
  stop_gemma_sidecar: Cmd<NoArgs, null>;
  gemma_sidecar_request: Cmd<{ path: string; body: unknown }, unknown>;
  gemma_sidecar_stream_request: Cmd<{ streamId: string; path: string; body: Record<string, unknown> | null }, null>;
  gemma_model_status: Cmd<NoArgs, GemmaModelStatus>;
  download_gemma_model: Cmd<NoArgs, string>;
  cancel_gemma_model_download: Cmd<NoArgs, boolean>;
  delete_gemma_model: Cmd<NoArgs, boolean>;
  capture_screen: Cmd<NoArgs, ScreenCapture>;
}

/**
 * Commands the page calls that this native side does not provide: the bridge rejects
 * every call, and each caller says what it does then.
 */
export interface NotProvidedCommands {
  delete_account: Cmd<NoArgs, null>;
  check_interview_features_installed: Cmd<NoArgs, boolean>;
  download_interview_features: Cmd<NoArgs, null>;
  cancel_interview_features_download: Cmd<NoArgs, null>;
}

export type Commands = NativeCommands & NotProvidedCommands;
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandReply<C extends CommandName> = Commands[C]['reply'];

/** The argument list of `invoke`: optional when the command takes nothing. */
export type ArgsParam<C extends CommandName> = NoArgs extends CommandArgs<C>
  ? [args?: CommandArgs<C>]
  : [args: CommandArgs<C>];

const names = <T>(table: { [K in keyof T]: true }) => Object.keys(table) as (keyof T)[];

export const NATIVE_COMMAND_NAMES = names<NativeCommands>({
  get_capture_protected: true, set_capture_protected: true, set_api_base_url: true, get_app_config: true,
  set_recording_device: true, toggle_main_window: true, show_overlay: true, hide_overlay: true,
  ensure_overlay_visible: true, toggle_overlay: true, focus_overlay_for_input: true, unfocus_overlay_input: true,
  debug_overlay: true, sync_overlay_state: true, start_recording: true, stop_recording: true,
  force_stop_recording: true, discard_recording: true, take_recovered_recordings: true, pause_recording: true,
  resume_recording: true,
  get_recording_status: true, list_audio_devices: true, check_microphone_permission: true,
  check_screen_capture_permission: true, request_screen_capture_permission: true, check_model_status: true,
  download_model: true, load_sherpa_model: true, get_stt_status: true, quick_transcribe: true,
  is_system_capture_available: true,
  check_all_translation_models: true, download_translation_model: true, cancel_translation_download: true,
  delete_translation_model: true, load_translation_model: true, unload_translation_model: true,
  get_translation_stt_status: true, batch_transcribe_from_cache: true, batch_transcribe_translate_from_cache: true,
  sign_in_google: true, sign_in_apple: true, sign_in_line: true, sign_out: true, get_auth_state: true,
  get_valid_token: true, api_get: true, api_post: true, api_put: true, api_patch: true, api_delete: true,
  api_stream_post: true, connect_session_events: true, disconnect_session_events: true, subscribe_session: true,
  unsubscribe_session: true, cache_audio: true, get_cached_audio_bytes: true, list_cached_sessions: true,
  evict_cached_audio: true, start_background_upload: true, download_and_open_export: true,
  upload_bytes_to_url: true, upload_file_to_url: true, get_file_stat: true, ensure_gemma_sidecar: true,
  gemma_sidecar_status: true, stop_gemma_sidecar: true, gemma_sidecar_request: true,
  gemma_sidecar_stream_request: true, gemma_model_status: true, download_gemma_model: true,
  cancel_gemma_model_download: true, delete_gemma_model: true, capture_screen: true,
});

export const NOT_PROVIDED_COMMAND_NAMES = names<NotProvidedCommands>({
  delete_account: true,
  check_interview_features_installed: true,
  download_interview_features: true,
  cancel_interview_features_download: true,
});
