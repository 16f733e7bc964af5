// Runs before the bundle in both windows: picks the colour theme before the first paint
// and makes the overlay window transparent. Kept in a file because the shell's content
// security policy allows no inline script.
(function () {
  var params = new URLSearchParams(window.location.search);
  var overlay = params.get('view') === 'overlay';
  var mode = null;
  try { mode = window.localStorage.getItem('tessaran-theme'); } catch (e) { mode = null; }
  if (mode !== 'light' && mode !== 'dark' && mode !== 'system') mode = 'system';
  var prefersDark = false;
  try { prefersDark = window.matchMedia('(prefers-color-scheme: dark)').matches; } catch (e) { prefersDark = false; }
  var dark = mode === 'dark' || (mode === 'system' && prefersDark);
  var html = document.documentElement;
  if (dark || overlay) html.classList.add('dark');
  if (!overlay) return;
  html.style.background = 'transparent';
  html.setAttribute('data-overlay', '');
  document.addEventListener('DOMContentLoaded', function () {
    document.body.style.background = 'transparent';
    document.body.classList.remove('bg-bg-secondary');
    var root = document.getElementById('root');
    if (root) root.style.background = 'transparent';
  });
})();
