import { describe, expect, it, vi } from 'vitest';
import { Star } from 'lucide-react';
import { Button, EmptyState, ErrorBanner, Spinner, type ButtonSize, type ButtonVariant } from '../../../src/ui';
import { renderUi, screen } from '../harness';

describe('Button', () => {
  it.each<[ButtonVariant, ButtonSize, string]>([
    ['primary', 'small', 'h-8'],
    ['secondary', 'medium', 'h-10'],
    ['ghost', 'large', 'h-12'],
    ['destructive', 'medium', 'h-10'],
  ])('%s %s is %s high', (variant, size, height) => {
    renderUi(<Button variant={variant} size={size}>保存</Button>);
    const b = screen.getByRole('button', { name: '保存' });
    expect(b.className.split(' ')).toContain(height);
    expect(b.dataset).toMatchObject({ variant, size });
    expect(b.getAttribute('type')).toBe('button');
  });

  it('while loading shows a spinner instead of the leading icon, is busy and takes no clicks', async () => {
    const onClick = vi.fn();
    const { user, rerender } = renderUi(<Button leadingIcon={<Star data-testid="lead" />} trailingIcon={<Star data-testid="trail" />} onClick={onClick}>送信</Button>);
    await user.click(screen.getByRole('button', { name: '送信' }));
    expect(onClick).toHaveBeenCalledTimes(1);
    rerender(<Button loading leadingIcon={<Star data-testid="lead" />} trailingIcon={<Star data-testid="trail" />} onClick={onClick}>送信</Button>);
    const b = screen.getByRole('button', { name: '送信' });
    expect(b.getAttribute('aria-busy')).toBe('true');
    expect((b as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId('lead')).toBeNull();
    expect(screen.getByTestId('trail')).toBeTruthy();
    expect(b.querySelector('[data-spinner]')).not.toBeNull();
    await user.click(b);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('stretches with fullWidth', () => {
    renderUi(<Button fullWidth>続ける</Button>);
    expect(screen.getByRole('button').className.split(' ')).toContain('w-full');
  });
});

describe('ErrorBanner', () => {
  it('is an alert with an optional heading; the close button only when closing is allowed', async () => {
    const onClose = vi.fn();
    const { user, rerender } = renderUi(<ErrorBanner message="<b>失敗</b>しました" />);
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('<b>失敗</b>しました');
    expect(screen.queryByRole('button', { name: '閉じる' })).toBeNull();
    rerender(<ErrorBanner title="保存できません" message="再試行してください" onClose={onClose} />);
    expect(screen.getByText('保存できません')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '閉じる' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('EmptyState', () => {
  it('shows its title, the description and the primary button when given', async () => {
    const onClick = vi.fn();
    const { user, rerender } = renderUi(<EmptyState title="セッションがありません" />);
    expect(screen.getByText('セッションがありません')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    rerender(<EmptyState title="セッションがありません" description="録音を開始して最初のセッションを作成しましょう" action={{ label: '録音する', onClick }} />);
    expect(screen.getByText('録音を開始して最初のセッションを作成しましょう')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '録音する' }));
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe('Spinner', () => {
  it.each(['small', 'medium', 'large'] as const)('%s is a busy status region with its label', (size) => {
    renderUi(<Spinner size={size} label="読み込み中" />);
    const status = screen.getByRole('status');
    expect(status.getAttribute('aria-busy')).toBe('true');
    expect(status.dataset.size).toBe(size);
    expect(status.textContent).toBe('読み込み中');
  });
});
