// A small stand-in for the dashboard: it shows the shell's answers and ends
// the launch once the page is ready.
const shell = window.__PONDHAVEN__;
const etat = document.getElementById('etat');

async function demarrer() {
  if (!shell) {
    etat.textContent = 'Canal du shell indisponible';
    return;
  }
  try {
    const version = await shell.invoke('plugin:app|version');
    const interfaceVersion = await shell.invoke('version_interface').catch(() => null);
    document.getElementById('version-interface').textContent = interfaceVersion ?? 'integree';
    document.getElementById('distribution').textContent = await shell.invoke('distribution');
    etat.textContent = `Pondhaven ${version}`;
    if (interfaceVersion) await shell.invoke('interface_prete').catch(() => null);
    await shell.invoke('fin_du_lancement').catch(() => null);
  } catch (e) {
    etat.textContent = `Erreur : ${e}`;
  }
}

demarrer();
