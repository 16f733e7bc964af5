import { beforeEach, describe, expect, it } from 'vitest';
import { Onboarding } from '../../../src/screens/Onboarding';
import { useAuthStore } from '../../../src/stores/authStore';
import { apiCalls, installFakeShell, renderUi, screen, waitFor } from '../harness';

beforeEach(() => useAuthStore.setState({ user: { hasUsername: false, username: '' }, needsOnboarding: true }));

describe('the username step', () => {
  it('has the focus, and Enter registers a valid name (an invalid one is not sent)', async () => {
    const shell = installFakeShell({ 'POST /users/claim-username': (_p, body) => body });
    const { user } = renderUi(<Onboarding />);
    const field = screen.getByPlaceholderText('username');
    expect(document.activeElement).toBe(field);
    await user.keyboard('ab{Enter}');
    expect(apiCalls(shell)).toEqual([]);
    await user.keyboard('c_1{Enter}');
    await waitFor(() => expect(apiCalls(shell)).toEqual(['POST /users/claim-username']));
    expect(shell.calls.at(-1)!.args.body).toEqual({ username: 'abc_1' });
  });
});
