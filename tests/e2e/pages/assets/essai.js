// Test page of the end-to-end suite: records what the security policy let
// run, and keeps a log of the events it receives.
window.__evenements = [];
window.__moduleCharge = true;

// An inline script added at run time has no hash in the policy: it must not run.
const injecte = document.createElement('script');
injecte.textContent = 'window.__inlineInjecte = true;';
document.head.appendChild(injecte);

try {
  // eslint-disable-next-line no-eval
  eval('window.__evalPermis = true');
} catch (e) {
  window.__evalRefuse = String(e);
}

document.getElementById('etat').textContent = 'pret';
