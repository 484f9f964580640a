// Launch page of the end-to-end suite. The main page shares this origin's
// storage, so it can tell when the shell started the closing transition
// (the "fin" class on the root element) and how often.
const cle = 'essai:fin-du-lancement';
new MutationObserver(() => {
  if (!document.documentElement.classList.contains('fin')) return;
  const vues = JSON.parse(localStorage.getItem(cle) || '[]');
  vues.push(Date.now());
  localStorage.setItem(cle, JSON.stringify(vues));
}).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
