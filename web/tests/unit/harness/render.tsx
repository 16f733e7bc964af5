import type { ReactElement } from 'react';
import { render } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { vi } from 'vitest';

/**
 * Renders a component and gives a user that types and clicks; under fake timers the
 * user's own pauses advance them.
 */
export function renderUi(ui: ReactElement) {
  const fake = vi.isFakeTimers();
  const user = userEvent.setup(fake ? { advanceTimers: (ms) => vi.advanceTimersByTime(ms) } : {});
  return { user, ...render(ui) };
}

export { act, screen, waitFor, within } from '@testing-library/react';
