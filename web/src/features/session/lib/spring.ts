// A damped spring (unit mass) moving a value towards its target, stepped by time.
export interface SpringParams {
  stiffness: number;
  damping: number;
}

export interface SpringState {
  value: number;
  velocity: number;
}

/** One step of `dtMs` (semi-implicit Euler), in sub-steps of at most 4 ms. */
export function springStep(s: SpringState, target: number, dtMs: number, p: SpringParams): SpringState {
  let { value, velocity } = s;
  for (let left = dtMs / 1000; left > 0; left -= 0.004) {
    const dt = Math.min(0.004, left);
    velocity += (-p.stiffness * (value - target) - p.damping * velocity) * dt;
    value += velocity * dt;
  }
  return { value, velocity };
}

/** Close enough to the target and slow enough to stop. */
export const springAtRest = (s: SpringState, target: number) => Math.abs(s.value - target) < 0.5 && Math.abs(s.velocity) < 5;
