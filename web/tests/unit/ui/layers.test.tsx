import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Modal, setMenuHold, setShellKeys, type LayerLevel } from '../../../src/ui';
import { openLayer } from '../../../src/ui/layers';
import { renderUi, screen } from '../harness';

type Row = [name: string, layers: [string, LayerLevel][], key: { key: string; ctrlKey?: boolean; inField?: boolean; fieldTookIt?: boolean; composing?: boolean }, escaped: string | null, shell: boolean];

describe('keys go to the topmost layer only', () => {
  const closes: (() => void)[] = [];
  afterEach(() => closes.splice(0).forEach((c) => c()));

  it.each<Row>([
    ['no layer: the shell has every key', [], { key: 'Escape' }, null, true],
    ['a menu above the pane takes Escape', [['pane', 'pane'], ['menu', 'popup']], { key: 'Escape' }, 'menu', false],
    ['the level counts, not the order of opening', [['confirm', 'confirm'], ['dialog', 'dialog'], ['pane', 'pane']], { key: 'Escape' }, 'confirm', false],
    ['of one level the last opened', [['first', 'dialog'], ['second', 'dialog']], { key: 'Escape' }, 'second', false],
    ['a dialog takes Escape from its field', [['pane', 'pane'], ['palette', 'dialog']], { key: 'Escape', inField: true }, 'palette', false],
    ['the pane leaves Escape in a field to the field', [['pane', 'pane']], { key: 'Escape', inField: true }, null, false],
    ['a field that dealt with its Escape keeps it', [['menu', 'popup']], { key: 'Escape', inField: true, fieldTookIt: true }, null, false],
    ['a key of the input method is its own', [['menu', 'popup']], { key: 'Escape', composing: true }, null, false],
    ['the pane lets the shell keys through', [['pane', 'pane']], { key: '1', ctrlKey: true }, null, true],
    ['a dialog holds them', [['pane', 'pane'], ['guide', 'dialog']], { key: '1', ctrlKey: true }, null, false],
  ])('%s', (_name, layers, key, escaped, shell) => {
    const seen: string[] = [];
    closes.push(setShellKeys(() => seen.push('shell')));
    for (const [name, level] of layers) {
      closes.push(openLayer(() => ({ level, onEscape: () => seen.push(name), fieldsKeepEscape: level === 'pane', passes: level === 'pane' ? () => true : undefined })));
    }
    const field = document.body.appendChild(document.createElement('input'));
    closes.push(() => field.remove());
    if (key.fieldTookIt) field.addEventListener('keydown', (e) => e.preventDefault());
    (key.inField ? field : document.body).dispatchEvent(
      new KeyboardEvent('keydown', { key: key.key, ctrlKey: key.ctrlKey ?? false, isComposing: key.composing ?? false, bubbles: true, cancelable: true }),
    );
    expect(seen).toEqual([...(escaped ? [escaped] : []), ...(shell ? ['shell'] : [])]);
  });
});

describe('the native menu is held while a dialog or confirmation is open', () => {
  it('tells the holder the state at once and at each change, and releases it when the holder goes', () => {
    const told: boolean[] = [];
    const closePane = openLayer(() => ({ level: 'pane' }));
    const stop = setMenuHold((held) => told.push(held));
    const closeMenu = openLayer(() => ({ level: 'popup' }));
    const closeDialog = openLayer(() => ({ level: 'dialog' }));
    const closeConfirm = openLayer(() => ({ level: 'confirm' }));
    closeConfirm();
    closeDialog();
    closeMenu();
    expect(told).toEqual([false, true, false]);
    const closeGuide = openLayer(() => ({ level: 'dialog' }));
    stop();
    expect(told).toEqual([false, true, false, true, false]);
    closeGuide();
    closePane();
    expect(told).toHaveLength(5);
  });
});

describe('dialog focus', () => {
  it('moves in on open, keeps Tab inside both ways, and goes back on close', async () => {
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>open</button>
          <button type="button">behind</button>
          {open && (
            <Modal onEscape={() => setOpen(false)}>
              {({ labelId }) => (
                <>
                  <h2 id={labelId}>t</h2>
                  <input aria-label="first" />
                  <button type="button">last</button>
                </>
              )}
            </Modal>
          )}
        </>
      );
    }
    const { user } = renderUi(<Page />);
    await user.click(screen.getByRole('button', { name: 'open' }));
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'first' }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'last' }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'first' }));
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'last' }));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'open' }));
  });

  it('gives a field back its caret, not its text selected: the next key adds to the text', async () => {
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <input aria-label="memo" defaultValue="会議の続き" onKeyDown={(e) => e.ctrlKey && e.key === 'k' && setOpen(true)} />
          {open && (
            <Modal onEscape={() => setOpen(false)}>
              {({ labelId }) => (
                <>
                  <h2 id={labelId}>search</h2>
                  <input aria-label="query" defaultValue="設計" />
                </>
              )}
            </Modal>
          )}
        </>
      );
    }
    const { user } = renderUi(<Page />);
    const memo = screen.getByRole('textbox', { name: 'memo' }) as HTMLInputElement;
    memo.focus();
    memo.setSelectionRange(2, 2);
    await user.keyboard('{Control>}k{/Control}');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'query' }));
    await user.keyboard('{Escape}');
    await vi.waitFor(() => expect(document.activeElement).toBe(memo));
    expect([memo.selectionStart, memo.selectionEnd]).toEqual([2, 2]);
    await user.keyboard('X');
    expect(memo.value).toBe('会議Xの続き');
  });

  it('goes to the main content when what had the focus went with the dialog (a choice that changed the section)', async () => {
    function Page() {
      const [section, setSection] = useState<'home' | 'sessions'>('home');
      const [open, setOpen] = useState(false);
      return (
        <>
          <nav><button type="button">sidebar</button></nav>
          <main tabIndex={-1}>
            {section === 'home' ? <button key="home" type="button" onClick={() => setOpen(true)}>stop</button> : <button key="sessions" type="button">first in sessions</button>}
          </main>
          {open && (
            <Modal>
              {({ labelId }) => (
                <>
                  <h2 id={labelId}>folder</h2>
                  <button type="button" onClick={() => { setOpen(false); setSection('sessions'); }}>save</button>
                </>
              )}
            </Modal>
          )}
        </>
      );
    }
    const { user } = renderUi(<Page />);
    await user.click(screen.getByRole('button', { name: 'stop' }));
    await user.click(screen.getByRole('button', { name: 'save' }));
    await vi.waitFor(() => expect(document.activeElement?.tagName).toBe('MAIN'));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'first in sessions' }));
  });
});
