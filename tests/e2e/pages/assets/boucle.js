// Test page of the end-to-end suite: a page whose loop asks the shell for
// something until it gets it. A call that fails is made again at once; one
// that succeeds is made again 300 ms later. When the document goes away
// (pagehide) the page says so to the shell through the same loop, with a
// command the shell does not have: refused, so made again at once.
//
// Like most page code, it takes the bridge's invoke once, at load. A
// reference to window.__PONDHAVEN__ taken later would reach the bridge of
// whatever document the window holds by then.
(() => {
  const { invoke } = window.__PONDHAVEN__;
  const pause = (ms) => new Promise((fin) => setTimeout(fin, ms));
  const compte = { ok: 0, erreur: 0 };
  async function boucle(commande) {
    for (;;) {
      try {
        await invoke(commande);
        compte.ok++;
        await pause(300);
      } catch (e) {
        compte.erreur++;
      }
    }
  }
  window.lancerBoucle = (commande) => {
    boucle(commande);
    return true;
  };
  window.compteBoucle = () => ({ ok: compte.ok, erreur: compte.erreur });
  addEventListener('pagehide', () => boucle('page_quittee'));
})();
