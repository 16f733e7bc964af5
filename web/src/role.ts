import { windowLabel } from './bridge';

export type WindowRole = 'main' | 'overlay';

/** Decided once when the bundle starts; first match wins. */
export function decideRole(loc: { search: string; hash: string } = window.location): WindowRole {
  const params = new URLSearchParams(loc.search);
  if (params.get('view') === 'overlay' || loc.hash === '#overlay') return 'overlay';
  if (windowLabel() === 'overlay') return 'overlay';
  if (typeof window !== 'undefined' && window.__APP_OVERLAY__) return 'overlay';
  return 'main';
}

/** Makes the document transparent for the overlay window before anything is drawn. */
export function makeDocumentTransparent(doc: Document = document): void {
  const html = doc.documentElement;
  html.style.background = 'transparent';
  html.setAttribute('data-overlay', '');
  // The overlay is always dark, whatever theme the main window uses.
  html.classList.add('dark');
  doc.body.style.background = 'transparent';
  doc.body.style.margin = '0';
  doc.body.className = '';
  const root = doc.getElementById('root');
  if (root) {
    root.style.background = 'transparent';
    root.style.height = '100vh';
  }
}
