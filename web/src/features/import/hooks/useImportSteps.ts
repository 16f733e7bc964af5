import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * The progress panel's step: `start` shows step 0 and moves on after each delay (ms from
 * the start); `reach` moves on at once; steps never go back. `stop` clears the timers
 * and hides the panel. Unmounting clears the timers too.
 */
export function useImportSteps(delays: readonly number[]) {
  const [step, setStep] = useState<number | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const clear = () => {
    for (const t of timers.current) clearTimeout(t);
    timers.current = [];
  };
  const reach = useCallback((n: number) => setStep((s) => (s === null ? s : Math.max(s, n))), []);
  const start = useCallback(() => {
    clear();
    setStep(0);
    timers.current = delays.map((ms, i) => setTimeout(() => reach(i + 1), ms));
  }, [delays, reach]);
  const stop = useCallback(() => {
    clear();
    setStep(null);
  }, []);
  useEffect(() => clear, []);
  return { step, start, reach, stop };
}
