// The notice of the recordings that an earlier run left unfinished and that the
// start recovered: what each one is called in it.
import { format } from 'date-fns';
import type { RecoveredRecording } from '../../../bridge';

export const RECOVERED_TITLE = '前回終了時の録音を復元しました';
export const RECOVERED_HINT =
  '音声は保存され、セッションは終了済みになりました。文字起こしはセッションの「音声から文字起こしを再生成」で作り直せます。';

/** "M/D HH:MM の録音（N分）", or "録音（N分）" when its start is not known; under a minute "1分未満". */
export function recoveredLabel(r: RecoveredRecording): string {
  const minutes = Math.floor(r.durationMs / 60_000);
  const length = minutes < 1 ? '1分未満' : `${minutes}分`;
  const when = typeof r.startedAt === 'number' && r.startedAt > 0 ? `${format(new Date(r.startedAt), 'M/d HH:mm')} の` : '';
  return `${when}録音（${length}）`;
}

/** Newly told recordings join those shown, once each. */
export function withRecovered(shown: RecoveredRecording[], told: RecoveredRecording[]): RecoveredRecording[] {
  const seen = new Set(shown.map((r) => r.sessionId));
  return [...shown, ...told.filter((r) => typeof r?.sessionId === 'string' && !seen.has(r.sessionId))];
}
