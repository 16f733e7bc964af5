// Reads what the backend derived from a session (digest, earlier summary, v2 summary,
// turns, playlist) and reads the v2 summary and the playlist again while they are
// being made. `refetch` drops every pending re-read and reads all anew.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getTurns, readArtifact, readSummaryV2 } from '../../../api/operations';
import type { ArtifactRecord, SummaryV2, SummaryV2Record } from '../../../api/records';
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
  refetch: () => void;
}

type Values = Omit<SessionArtifacts, 'refetch'>;

const EMPTY: Values = {
  quickDigest: null,
  summaryJson: null,
  summaryMarkdown: null,
  summaryV2: null,
  summaryV2Response: null,
  summaryV2Status: 'unknown',
  turns: [],
  playlistItems: [],
  playlistStatus: 'unknown',
};

export function useSessionArtifacts(sessionId: string): SessionArtifacts {
  const [values, setValues] = useState<Values>(EMPTY);
  // A round of reads and its re-reads; a new round or the unmount ends the old one.
  const round = useRef<{ alive: boolean; timers: Set<ReturnType<typeof setTimeout>> } | null>(null);

  const start = useCallback(() => {
    if (round.current) {
      round.current.alive = false;
      round.current.timers.forEach(clearTimeout);
    }
    const r = { alive: true, timers: new Set<ReturnType<typeof setTimeout>>() };
    round.current = r;
    const put = (patch: Partial<Values>) => {
      if (r.alive) setValues((v) => ({ ...v, ...patch }));
    };
    const later = (ms: number, fn: () => void) => {
      const t = setTimeout(() => {
        r.timers.delete(t);
        if (r.alive) fn();
      }, ms);
      r.timers.add(t);
    };

    readArtifact(sessionId, 'summary_quick').then(
      (reply) => put({ quickDigest: readQuickDigest(reply) }),
      () => put({ quickDigest: null }),
    );

    readArtifact(sessionId, 'summary').then(
      (reply) => {
        const result = reply?.result;
        put({
          summaryJson: normalizeSummaryJson(result?.json),
          summaryMarkdown: typeof result?.markdown === 'string' ? result.markdown : null,
        });
      },
      () => undefined,
    );

    const readV2 = (rereadsLeft: number) => {
      const again = () => {
        if (rereadsLeft > 0) later(V2_REREAD_MS, () => readV2(rereadsLeft - 1));
      };
      readSummaryV2(sessionId).then(
        (rec) => {
          if (!r.alive) return;
          const status = v2Status(rec);
          put({ summaryV2Response: rec, summaryV2: rec.summary ?? null, summaryV2Status: status });
          if (stillRunning(status)) again();
        },
        () => {
          // A failed first read leaves nothing to wait for; a failed re-read counts and goes on.
          if (rereadsLeft < MAX_REREADS) again();
        },
      );
    };
    readV2(MAX_REREADS);

    getTurns(sessionId).then(
      (reply) => put({ turns: reply.turns }),
      () => undefined,
    );

    const readPlaylist = (rereadsLeft: number) => {
      const again = () => {
        if (rereadsLeft > 0) later(PLAYLIST_REREAD_MS, () => readPlaylist(rereadsLeft - 1));
      };
      readArtifact(sessionId, 'playlist').then(
        (reply: ArtifactRecord) => {
          if (!r.alive) return;
          const status = readPlaylistStatus(reply);
          const items = readPlaylistItems(reply);
          if (items.length === 0 && status !== 'unknown') console.debug(`[Playlist] empty items; status=${status}`);
          put({ playlistItems: items, playlistStatus: status });
          if (stillRunning(status)) again();
        },
        () => {
          if (rereadsLeft === MAX_REREADS) put({ playlistStatus: 'unknown' });
          else again();
        },
      );
    };
    readPlaylist(MAX_REREADS);
  }, [sessionId]);

  useEffect(() => {
    start();
    return () => {
      const r = round.current;
      if (r) {
        r.alive = false;
        r.timers.forEach(clearTimeout);
      }
      round.current = null;
    };
  }, [start]);

  return { ...values, refetch: start };
}
