// The permission guides the home screen shows for a start failure or notice.
import type { ErrorGuide } from './recordButton';

export interface GuideText {
  title: string;
  description: string;
  steps: string[];
  /** The operating system's privacy settings page for the permission. */
  settingsUrl: string;
}

export const SETTINGS_HINT = 'システム設定で許可した後、「再試行」を押してください。';

export const GUIDES: Record<Exclude<ErrorGuide, null>, GuideText> = {
  screenCapture: {
    title: '画面収録の許可が必要です',
    description: 'Zoom / Teams / Meet などのシステム音声を録音するには、画面収録の権限が必要です。',
    steps: [
      '下の「システム設定を開く」ボタンを押す',
      'プライバシーとセキュリティ → 画面収録 を開く',
      'Tessaran Desktop のトグルを ON にする',
      'このアプリに戻って「再試行」を押す',
    ],
    settingsUrl: 'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture',
  },
  microphone: {
    title: 'マイクの許可が必要です',
    description: '音声を録音するにはマイクのアクセス許可が必要です。',
    steps: [
      '下の「システム設定を開く」ボタンを押す',
      'プライバシーとセキュリティ → マイク を開く',
      'Tessaran Desktop のトグルを ON にする',
      'このアプリに戻って「再試行」を押す',
    ],
    settingsUrl: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone',
  },
};
