// Reads what the backend derived from a session (digest, earlier summary, v2 summary,
// turns, playlist), each through the one read primitive, and reads the v2 summary and
// the playlist again while they are being made. `refetch` reads all anew.
import { useCallback, useMemo, useRef, useState } from 'react';
import { getTurns, ifMade, readArtifact, readSummaryV2 } from '../../../api/operations';
import type { SummaryV2, SummaryV2Record } from '../../../api/records';
import { useRead, type Read } from '../../../api/query';
import {
  normalizeSummaryJson,
  playlistItems as readPlaylistItems,
  playlistStatus as readPlaylistStatus,
  quickDigest as readQuickDigest,
  stillRunning,
  v2Status,
  type PlaylistItem,
  type PlaylistStatus,
  type QuickDigest,
  type SummaryJson,
  type V2Status,
} from '../lib/artifacts';
import type { Turn } from '../lib/transcript';

export const V2_REREAD_MS = 3_000;
export const PLAYLIST_REREAD_MS = 4_000;
export const MAX_REREADS = 60;

export interface SessionArtifacts {
  quickDigest: QuickDigest | null;
  summaryJson: SummaryJson | null;
  summaryMarkdown: string | null;
  summaryV2: SummaryV2 | null;
  summaryV2Response: SummaryV2Record | null;
  summaryV2Status: V2Status;
  turns: Turn[];
  playlistItems: PlaylistItem[];
  playlistStatus: PlaylistStatus;
  /** A summary read (v2 or earlier) that failed with nothing read: the tab shows it, with 再試行. */
  summaryFailure: Read<unknown> | null;
  /** A summary read (v2 or earlier) whose answer may replace what the tab shows is on its way: its first, or one `refetch` asked for. */
  summaryPending: boolean;
  /** The read of the turns: while it failed the transcript tab shows the failure. */
  turnsRead: Read<Turn[]>;
  refetch: () => void;
}

/** A first read that failed (a failed re-read keeps what was read and goes on). */
const failedFirst = <T,>(r: Read<T>): boolean => r.status === 'failed' && r.data === undefined;

/**
 * Re-reads every `ms` while the record is still being made, `MAX_REREADS` times after
 * the first read (or after the last `refetch`) at most; a failed first read stops them.
 */
function rereads<T>(ms: number, running: (data: T) => boolean, base: { current: number }) {
  return (data: T | null | undefined, answered: number): number | false =>
    data != null && running(data) && answered - base.current <= MAX_REREADS ? ms : false;
}

export function useSessionArtifacts(sessionId: string): SessionArtifacts {
  const v2Base = useRef(0);
  const playlistBase = useRef(0);
  // summary_quick: a failure counts as no digest (it is only a preview of the summary).
  const quick = useRead(['artifact', sessionId, 'summary_quick'], () =>
    readArtifact(sessionId, 'summary_quick').then(readQuickDigest, (e: unknown) => {
      console.warn('[SessionDetail] summary_quick read failed:', e);
      return null;
    }),
  );
  const summary = useRead(['artifact', sessionId, 'summary'], () => ifMade(readArtifact(sessionId, 'summary')));
  const v2 = useRead(['artifact', sessionId, 'summary_v2'], () => ifMade(readSummaryV2(sessionId)), {
    rereadEvery: rereads<SummaryV2Record | null>(V2_REREAD_MS, (rec) => stillRunning(v2Status(rec)), v2Base),
  });
  const turnsRead = useRead(['turns', sessionId], async () => (await getTurns(sessionId)).turns);
  const playlist = useRead(['artifact', sessionId, 'playlist'], () => ifMade(readArtifact(sessionId, 'playlist')), {
    rereadEvery: rereads(PLAYLIST_REREAD_MS, (reply) => stillRunning(readPlaylistStatus(reply)), playlistBase),
  });

  const reads = [quick, summary, v2, turnsRead, playlist];
  const latest = useRef(reads);
  latest.current = reads;
  // Summary reads asked for by `refetch` that have not answered yet.
  const [rereading, setRereading] = useState(0);
  const refetch = useCallback(() => {
    v2Base.current = latest.current[2].answered + 1;
    playlistBase.current = latest.current[4].answered + 1;
    const asked = latest.current.map((r) => r.retry());
    setRereading((n) => n + 1);
    void Promise.allSettled([asked[1], asked[2]]).then(() => setRereading((n) => n - 1));
  }, []);

  const result = summary.data?.result;
  const rec = v2.data ?? null;
  const playlistReply = playlist.data;
  const playlistItems = useMemo(() => (playlistReply ? readPlaylistItems(playlistReply) : []), [playlistReply]);
  const playlistStatus: PlaylistStatus = playlistReply ? readPlaylistStatus(playlistReply) : 'unknown';
  if (playlistReply && playlistItems.length === 0 && playlistStatus !== 'unknown') console.debug(`[Playlist] empty items; status=${playlistStatus}`);
  return {
    quickDigest: quick.data ?? null,
    summaryJson: useMemo(() => normalizeSummaryJson(result?.json), [result]),
    summaryMarkdown: typeof result?.markdown === 'string' ? result.markdown : null,
    summaryV2: rec?.summary ?? null,
    summaryV2Response: rec,
    summaryV2Status: rec ? v2Status(rec) : 'unknown',
    turns: turnsRead.data ?? [],
    playlistItems,
    playlistStatus,
    summaryFailure: failedFirst(v2) ? v2 : failedFirst(summary) ? summary : null,
    summaryPending: v2.status === 'pending' || summary.status === 'pending' || rereading > 0,
    turnsRead,
    refetch,
  };
}
