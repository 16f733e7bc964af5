import { useEffect, useRef, useState } from 'react';
import { springAtRest, springStep, type SpringParams, type SpringState } from '../lib/spring';

/** A value that follows `target` with a spring motion; while `animate` is false it jumps there. */
export function useSpring(target: number, params: SpringParams, animate = true): number {
  const [value, setValue] = useState(target);
  const state = useRef<SpringState>({ value: target, velocity: 0 });
  const { stiffness, damping } = params;
  useEffect(() => {
    if (!animate) {
      state.current = { value: target, velocity: 0 };
      setValue(target);
      return;
    }
    let frame = 0;
    let last: number | null = null;
    const step = (t: number) => {
      const dt = last === null ? 16 : Math.min(64, t - last);
      last = t;
      const next = springStep(state.current, target, dt, { stiffness, damping });
      if (springAtRest(next, target)) {
        state.current = { value: target, velocity: 0 };
        setValue(target);
        return;
      }
      state.current = next;
      setValue(next.value);
      frame = requestAnimationFrame(step);
    };
    if (!springAtRest(state.current, target)) frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target, stiffness, damping, animate]);
  return value;
}
