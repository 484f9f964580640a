// Bench page: the same bytes run in the shell and in the bare program. After
// the load event it makes sequential, awaited round trips through the page's
// channel, times each one, and leaves the figures in window.__banc for the
// driver, which waits on window.__banc.termine.
const canal = window.__PONDHAVEN__;
const echo = !canal && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.echo;
const appeler = canal ? () => canal.invoke('distribution') : () => echo.postMessage('distribution');
const kAppels = 10000;
const kEchauffement = 500;

let terminer;
window.__banc = { termine: new Promise((r) => { terminer = r; }) };

function quantile(tries, q) {
  // Nearest rank: the smallest value with at least q of the samples at or below it.
  const rang = Math.max(1, Math.ceil(q * tries.length));
  return tries[rang - 1];
}

// Spins until performance.now() moves on; returns the new reading and how
// many readings the wait took.
function jusqu_au_pas() {
  const t = performance.now();
  let u = t;
  let n = 0;
  while ((u = performance.now()) === t) n++;
  return [u, n];
}

function attendre(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

async function visible() {
  const fin = performance.now() + 15000;
  while (document.visibilityState !== 'visible' && performance.now() < fin) await attendre(20);
  return document.visibilityState;
}

// Readings of performance.now() per millisecond: the median count over
// whole steps of the clock.
function lectures_par_ms() {
  const comptes = [];
  let [t] = jusqu_au_pas();
  for (let i = 0; i < 31; i++) {
    const [u, n] = jusqu_au_pas();
    comptes.push(n / (u - t));
    t = u;
  }
  comptes.sort((a, b) => a - b);
  return comptes[comptes.length >> 1];
}

// WebKit rounds performance.now() down to whole milliseconds unless the page
// is cross-origin isolated, far coarser than one round trip. Each trip is
// therefore timed between clock edges: it starts right after the clock has
// moved on, and once it returns, the rest of the current step is counted in
// clock readings and taken off, at the rate counted over whole steps before
// each block of trips. The page thread is idle while a trip is under way; it
// spins only between trips, less than one step each time.
async function durees_entre_fronts(n) {
  const durees = new Float64Array(n);
  const kBloc = 500;
  for (let bloc = 0; bloc < n; bloc += kBloc) {
    const par_ms = lectures_par_ms();
    let [debut] = jusqu_au_pas();
    for (let i = bloc; i < Math.min(n, bloc + kBloc); i++) {
      await appeler();
      const [fin, reste] = jusqu_au_pas();
      durees[i] = fin - debut - reste / par_ms;
      debut = fin;
    }
  }
  return durees;
}

async function mesurer() {
  const navigation = performance.getEntriesByType('navigation')[0];
  const resultat = {
    programme: canal ? 'pondhaven' : echo ? 'nu' : 'aucun',
    // Wall-clock milliseconds since the epoch, comparable with the clock the
    // driver read when it started the program.
    charge_epoque_ms: performance.timeOrigin + navigation.loadEventEnd,
    charge_date_ms: window.__chargeDate,
  };
  if (!canal && !echo) {
    resultat.erreur = 'pas de canal';
    return resultat;
  }
  // In the shell the main window is shown by the page, as a real page does
  // when it is ready; the launch window closes shortly after.
  if (canal) await canal.invoke('fin_du_lancement');
  resultat.visibilite = await visible();
  await attendre(500);

  let reponse;
  for (let i = 0; i < kEchauffement; i++) reponse = await appeler();
  resultat.reponse = reponse;
  // Back to back, the whole run timed at once: the mean, exact whatever the
  // clock's step.
  const debut = performance.now();
  for (let i = 0; i < kAppels; i++) await appeler();
  resultat.moyenne_ms = (performance.now() - debut) / kAppels;

  const durees = await durees_entre_fronts(kAppels);
  let somme = 0;
  for (const d of durees) somme += d;
  durees.sort();
  resultat.appels = kAppels;
  resultat.p50_ms = quantile(durees, 0.5);
  resultat.p99_ms = quantile(durees, 0.99);
  resultat.max_ms = durees[kAppels - 1];
  resultat.moyenne_fronts_ms = somme / kAppels;
  // The clock's step: the smallest move over a few steps (a preempted thread
  // sees bigger ones).
  let pas = Infinity;
  let [t] = jusqu_au_pas();
  for (let i = 0; i < 20; i++) {
    const [u] = jusqu_au_pas();
    pas = Math.min(pas, u - t);
    t = u;
  }
  resultat.pas_horloge_ms = pas;
  return resultat;
}

addEventListener('load', () => {
  window.__chargeDate = Date.now();
  // loadEventEnd is set once the load handlers have returned.
  setTimeout(() => {
    mesurer().then(
      (r) => {
        document.getElementById('etat').textContent = 'fini';
        terminer(r);
      },
      (e) => terminer({ erreur: String(e) }),
    );
  }, 0);
});
