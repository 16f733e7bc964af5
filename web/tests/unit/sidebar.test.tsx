import { describe, expect, it } from 'vitest';
import { Sidebar } from '../../src/shell/Sidebar';
import { installFakeShell, renderUi, screen } from './harness';

describe('Sidebar', () => {
  it('shows the version the shell reports, "unknown" when it cannot be read', async () => {
    installFakeShell().handleShell('app.version', () => '2.0.1');
    const { unmount } = renderUi(<Sidebar />);
    await screen.findByText('Tessaran Desktop v2.0.1');
    unmount();

    installFakeShell().handleShell('app.version', () => {
      throw 'Command app.version not found';
    });
    renderUi(<Sidebar />);
    await screen.findByText('Tessaran Desktop vunknown');
  });
});
