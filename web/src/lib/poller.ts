// A read run at once and then every few seconds, until stopped.

export interface Poller {
  /** Reads now and then every interval; nothing when already running. */
  start: () => void;
  /** Stops the timer; a read begun before the stop is not to be applied. */
  stop: () => void;
  /** Counts the stops: a read that sees another value on its return was begun before one. */
  readonly generation: number;
}

export function poller(read: () => Promise<void>, intervalMs: number): Poller {
  let timer: ReturnType<typeof setInterval> | null = null;
  let generation = 0;
  return {
    start: () => {
      if (timer !== null) return;
      void read();
      timer = setInterval(() => void read(), intervalMs);
    },
    stop: () => {
      generation++;
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
    get generation() {
      return generation;
    },
  };
}
