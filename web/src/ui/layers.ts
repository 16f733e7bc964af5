// The open layers of the window as one stack: the detail pane, popup menus, dialogs
// (the search palette, the feature guide, the enlarged image) and confirmations above
// them. A key goes to the topmost layer only; the shell's own keys run when no layer
// is open, or when the top one lets them through. While a dialog or confirmation is
// open the native menu is held too (menuHold): its keys and items wait, but quitting.
import { useEffect, useRef } from 'react';

export type LayerLevel = 'pane' | 'popup' | 'dialog' | 'confirm';

const RANK: Record<LayerLevel, number> = { pane: 0, popup: 1, dialog: 2, confirm: 3 };

export interface LayerOptions {
  level: LayerLevel;
  /** What Escape does while the layer is on top; without it Escape does nothing, and goes no further. */
  onEscape?: () => void;
  /** Escape in a field stays the field's (the pane); dialogs and menus close from their fields too. */
  fieldsKeepEscape?: boolean;
  /** Keys other than Escape that go on to the shell while the layer is on top; none by default. */
  passes?: (e: KeyboardEvent) => boolean;
  /** The layer's own keys while it is on top: true when it acted on the key, which then goes no further. */
  keys?: (e: KeyboardEvent) => boolean;
}

// In the order they were opened.
let layers: (() => LayerOptions)[] = [];
let shellKeys: ((e: KeyboardEvent) => void) | null = null;
let listening = false;
let menuHold: ((held: boolean) => void) | null = null;
let menuHeld = false;

/** True for inputs, text areas and editable elements, where Escape belongs to the field. */
export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || el.isContentEditable === true;
}

/** The layer keys go to: the highest level, and of those the last opened. */
function topLayer(): LayerOptions | null {
  let top: LayerOptions | null = null;
  for (const l of layers) {
    const o = l();
    if (!top || RANK[o.level] >= RANK[top.level]) top = o;
  }
  return top;
}

function onKeyDown(e: KeyboardEvent): void {
  // Keys that compose text in an input method are the method's.
  if (e.isComposing) return;
  const top = topLayer();
  if (!top) {
    shellKeys?.(e);
    return;
  }
  if (e.key === 'Escape') {
    // A field that dealt with its Escape (a tag being typed) keeps it.
    if (e.defaultPrevented || !top.onEscape) return;
    if (top.fieldsKeepEscape && isEditableTarget(e.target)) return;
    e.preventDefault();
    top.onEscape();
    return;
  }
  if (top.keys?.(e)) {
    e.preventDefault();
    return;
  }
  if (top.passes?.(e)) shellKeys?.(e);
}

/** Whether the open layers hold the shell's and the menu's keys: a dialog or a confirmation is open. */
function holdsMenu(): boolean {
  return layers.some((l) => RANK[l().level] >= RANK.dialog);
}

function syncMenuHold(): void {
  const held = holdsMenu();
  if (held === menuHeld) return;
  menuHeld = held;
  menuHold?.(held);
}

// One listener for the whole window, there while anything listens.
function sync(): void {
  syncMenuHold();
  const needed = layers.length > 0 || shellKeys !== null;
  if (needed === listening) return;
  listening = needed;
  if (needed) window.addEventListener('keydown', onKeyDown);
  else window.removeEventListener('keydown', onKeyDown);
}

/** Puts a layer on the stack; `options` is read at each key. Returns its removal. */
export function openLayer(options: () => LayerOptions): () => void {
  // A wrapper of its own, so the same options opened twice are two layers.
  const layer = () => options();
  layers = [...layers, layer];
  sync();
  return () => {
    layers = layers.filter((l) => l !== layer);
    sync();
  };
}

/** The shell's own keys: what reaches them is what no layer took. Returns their removal. */
export function setShellKeys(handler: (e: KeyboardEvent) => void): () => void {
  shellKeys = handler;
  sync();
  return () => {
    if (shellKeys === handler) shellKeys = null;
    sync();
  };
}

/**
 * Who carries the hold to the native menu (the main window's shell); told the state at
 * once and at each change, and released when it goes. Returns its removal.
 */
export function setMenuHold(handler: (held: boolean) => void): () => void {
  menuHold = handler;
  menuHeld = holdsMenu();
  handler(menuHeld);
  return () => {
    if (menuHold !== handler) return;
    menuHold = null;
    if (menuHeld) handler(false);
  };
}

/**
 * A layer while `open`. It keeps its place in the stack however its options change
 * between renders (the latest ones answer the keys).
 */
export function useLayer(open: boolean, options: LayerOptions): void {
  const current = useRef(options);
  current.current = options;
  useEffect(() => {
    if (!open) return;
    return openLayer(() => current.current);
  }, [open]);
}
