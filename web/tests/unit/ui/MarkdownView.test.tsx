import { describe, expect, it } from 'vitest';
import { MarkdownView } from '../../../src/ui';
import { installFakeShell, renderUi, screen, waitFor, within } from '../harness';

describe('MarkdownView', () => {
  it('shows raw HTML as text and runs none of it', () => {
    const { container } = renderUi(<MarkdownView markdown={'<script>window.hit = 1</script>\n\nsee <img src=x onerror="window.hit=2"> here'} />);
    expect(container.querySelector('script, img')).toBeNull();
    expect(container.textContent).toContain('<script>window.hit = 1</script>');
    expect(container.textContent).toContain('<img src=x onerror="window.hit=2">');
    expect((window as { hit?: number }).hit).toBeUndefined();
  });

  it('opens http, https and mailto links through the shell; other links are inert text', async () => {
    const shell = installFakeShell();
    shell.handleShell('opener.open', () => null);
    const md = '[web](https://example.test/a) [mail](mailto:a@example.test) [js](javascript:alert(1)) [rel](/local) [data](data:text/html,x)';
    const { user } = renderUi(<MarkdownView markdown={md} />);
    const view = within(screen.getByTestId('markdown-view'));
    expect(view.getAllByRole('link').map((a) => a.getAttribute('href'))).toEqual(['https://example.test/a', 'mailto:a@example.test']);
    for (const text of ['js', 'rel', 'data']) expect(view.getByText(text).closest('a')).toBeNull();
    await user.click(view.getByRole('link', { name: 'web' }));
    await user.click(view.getByRole('link', { name: 'mail' }));
    await waitFor(() => expect(shell.shellCalls.map((c) => c.args.url)).toEqual(['https://example.test/a', 'mailto:a@example.test']));
  });

  it('renders tables in a scrolling box, headings, lists, quotes, code and rules', () => {
    const { container } = renderUi(<MarkdownView markdown={'# 見出し\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> 引用\n\n- 項目\n\n`code`\n\n---\n\n```\n<b>block</b>\n```\n\n![画像の説明](https://example.test/x.png)'} />);
    expect(container.querySelector('hr')).not.toBeNull();
    expect(container.querySelector('pre')?.textContent).toBe('<b>block</b>\n');
    expect(within(screen.getByTestId('markdown-table')).getAllByRole('cell').map((c) => c.textContent)).toEqual(['1', '2']);
    expect(screen.getByRole('heading', { name: '見出し' })).toBeTruthy();
    expect(screen.getByRole('listitem').textContent).toBe('項目');
    expect(screen.getByText('画像の説明').tagName).toBe('SPAN');
    expect(document.querySelector('img')).toBeNull();
  });
});
