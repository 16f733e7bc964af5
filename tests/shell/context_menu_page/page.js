// The element with a menu of its own counts its right-clicks in the title.
let shown = 0;
document.getElementById('own').addEventListener('contextmenu', (e) => {
  e.preventDefault();
  document.title = `own menu ${++shown}`;
});
document.title = 'ready';
