// The demonstration page: what the shell gives a dashboard, each part
// through the commands and events of docs/guide-pages.md. Every command's
// error is shown beside what called it; nothing here needs the network but
// the request to the product's site.
import { langue, t } from './textes.js';

const shell = window.__PONDHAVEN__;
const $ = (id) => document.getElementById(id);
// The product's web origin in the default build: the shell sends the page's
// requests nowhere else.
const SITE = 'https://pondhavn.fr/';

function traduirePage() {
  document.documentElement.lang = langue;
  for (const element of document.querySelectorAll('[data-t]')) element.textContent = t[element.dataset.t];
}

// Runs `action` on each click, the button disabled meanwhile; a rejection
// is written into `etat`.
function surClic(bouton, etat, action) {
  bouton.addEventListener('click', async () => {
    bouton.disabled = true;
    try {
      await action();
    } catch (e) {
      etat.textContent = t.erreur(e);
    } finally {
      bouton.disabled = false;
    }
  });
}

// This copy: the program's version, the interface shown, the package kind.
async function montrerCopie() {
  const [version, versionInterface, genre] = await Promise.all([
    shell.invoke('plugin:app|version'),
    shell.invoke('version_interface'),
    shell.invoke('plugin:app|bundle_type'),
  ]);
  $('version-shell').textContent = version;
  $('version-interface').textContent =
    versionInterface === null ? t.interface_integree : t.interface_telechargee(versionInterface);
  $('genre-paquet').textContent = t.genres[genre] || genre;
  // A downloaded interface on trial is kept only once its page says it works.
  if (versionInterface !== null) await shell.invoke('interface_prete');
}

// The link that started the program, then every link handed over since.
async function suivreLiens() {
  await shell.listen('deep-link://new-url', ({ payload }) => {
    for (const lien of payload) {
      const element = document.createElement('li');
      element.textContent = lien;
      $('liens-recus').append(element);
    }
    $('liens-aucun').hidden = $('liens-recus').children.length > 0;
  });
  const depart = await shell.invoke('plugin:deep-link|get_current');
  $('lien-depart').textContent = depart ? depart.join(' ') : t.liens_aucun;
  $('lien-depart').classList.toggle('lien', Boolean(depart));
}

// The shell's own update at launch, with a progress bar.
function montrerMaj(statut) {
  const texte = $('maj-texte');
  const barre = $('maj-barre');
  barre.hidden = !statut || (statut.etape !== 'telecharge' && statut.etape !== 'installe');
  if (!statut) {
    texte.textContent = t.maj_rien;
    return;
  }
  switch (statut.etape) {
    case 'telecharge':
      if (statut.part === null) {
        barre.removeAttribute('value');
        texte.textContent = t.maj_telecharge(statut.version, null);
      } else {
        barre.value = statut.part;
        texte.textContent = t.maj_telecharge(statut.version, Math.round(statut.part * 100));
      }
      break;
    case 'installe':
      barre.value = 1;
      texte.textContent = t.maj_installe(statut.version);
      break;
    case 'redemarre':
      texte.textContent = t.maj_redemarre(statut.version);
      break;
    case 'echec':
      texte.textContent = t.maj_echec(statut.version, statut.erreur);
      break;
    default:
      texte.textContent = statut.etape;
  }
}

async function suivreMaj() {
  await shell.listen('maj:lancement', ({ payload }) => montrerMaj(payload));
  // Listening first, then asking, so that no step falls between the two.
  const dernier = await shell.invoke('maj_au_lancement');
  montrerMaj(dernier);
  if (!dernier && (await shell.invoke('demarrage_cache'))) $('maj-texte').textContent = t.maj_cache;
}

// The product's site through the shell's HTTP client: what its update feed
// announces.
async function demanderAuSite() {
  const texte = $('site-texte');
  texte.textContent = t.site_attente;
  let reponse;
  try {
    reponse = await shell.fetch(new URL('/updates/latest.json', SITE).href, {
      headers: { Accept: 'application/json' },
    });
  } catch (e) {
    texte.textContent = t.site_hors_ligne(e);
    return;
  }
  if (reponse.status === 204 || reponse.status === 404) {
    await reponse.cancel();
    texte.textContent = t.site_rien(reponse.status);
    return;
  }
  let annonce = null;
  try {
    if (reponse.ok) annonce = await reponse.json();
    else await reponse.cancel();
  } catch (e) {
    annonce = null;
  }
  if (annonce && typeof annonce.version === 'string') {
    const date = typeof annonce.pub_date === 'string' ? annonce.pub_date.slice(0, 10) : null;
    texte.textContent = t.site_version(reponse.status, annonce.version, date);
  } else {
    texte.textContent = t.site_autre(reponse.status);
  }
}

// Start at login: the state is read back from the desktop each time.
function preparerDemarrage() {
  const bouton = $('bouton-demarrage');
  const etat = $('etat-demarrage');
  let actif = false;
  const montrer = (valeur) => {
    actif = valeur;
    etat.textContent = valeur ? t.demarrage_actif : t.demarrage_inactif;
    bouton.textContent = valeur ? t.desactiver : t.activer;
  };
  surClic(bouton, etat, async () => montrer(await shell.invoke('regler_demarrage', { actif: !actif })));
  return shell.invoke('demarrage_actif').then(montrer, (e) => {
    etat.textContent = t.erreur(e);
  }).finally(() => {
    bouton.disabled = false;
  });
}

function preparerDiscord() {
  const bouton = $('bouton-discord');
  const etat = $('etat-discord');
  let affichee = false;
  const montrer = () => {
    etat.textContent = affichee ? t.discord_affichee : t.discord_retiree;
    bouton.textContent = affichee ? t.retirer : t.afficher;
  };
  surClic(bouton, etat, async () => {
    await shell.invoke('statut_discord', {
      actif: !affichee,
      details: t.discord_details,
      etat: t.discord_etat,
      boutons: [['Pondhaven', SITE]],
    });
    affichee = !affichee;
    montrer();
  });
  montrer();
}

// The tray menu in the page's language at start, then as asked.
async function preparerMenu() {
  const etat = $('etat-menu');
  const choisir = async (choix) => {
    await shell.invoke('langue_des_menus', { langue: choix });
    etat.textContent = t.menu_en[choix];
    $('bouton-menu-fr').setAttribute('aria-pressed', String(choix === 'fr'));
    $('bouton-menu-en').setAttribute('aria-pressed', String(choix === 'en'));
  };
  surClic($('bouton-menu-fr'), etat, () => choisir('fr'));
  surClic($('bouton-menu-en'), etat, () => choisir('en'));
  await choisir(langue);
}

function preparerDisposition() {
  const etat = $('etat-disposition');
  const choisir = async (commande, nom) => {
    await shell.invoke(commande);
    etat.textContent = t.disposition_etat[nom];
  };
  surClic($('bouton-entree'), etat, () => choisir('fenetre_entree', 'entree'));
  surClic($('bouton-principale'), etat, () => choisir('fenetre_principale', 'principale'));
}

// The quit guard: while "unsaved settings" are simulated, a quit request
// (this page's button or the tray's menu) comes to the page as
// "bureau:quitter", and the page asks the user.
async function preparerGarde() {
  const bouton = $('bouton-garde');
  const etat = $('etat-garde');
  const question = $('question-quitter');
  let armee = false;
  const armer = async (valeur) => {
    await shell.invoke('garde_armer', { armee: valeur });
    armee = valeur;
    etat.textContent = valeur ? t.garde_armee : t.garde_desarmee;
    bouton.textContent = valeur ? t.enregistrer : t.simuler;
  };
  surClic(bouton, etat, () => armer(!armee));
  surClic($('bouton-quitter'), etat, () => shell.invoke('quitter'));
  await shell.listen('bureau:quitter', () => {
    question.hidden = false;
    $('bouton-rester').focus();
  });
  // Either answer tells the shell the question was heard, so that its next
  // request is a new one.
  surClic($('bouton-rester'), etat, async () => {
    await shell.invoke('quitter_entendu');
    question.hidden = true;
  });
  surClic($('bouton-quitter-quand-meme'), etat, async () => {
    await shell.invoke('quitter_entendu');
    await armer(false);
    await shell.invoke('quitter');
  });
  await armer(false);
}

function preparerNotification() {
  const etat = $('etat-notification');
  surClic($('bouton-notification'), etat, async () => {
    await shell.invoke('notifier', { titre: t.notification_titre, corps: t.notification_corps });
    etat.textContent = t.notification_envoyee;
  });
}

// The page's activity: a line for each menu choice and tray icon event.
function noter(ligne) {
  const element = document.createElement('li');
  element.textContent = ligne;
  $('activite').append(element);
  $('activite-aucune').hidden = true;
}

// Raw pixels as Base64, a third of the size of an array on the channel.
function base64(octets) {
  let texte = '';
  for (let i = 0; i < octets.length; i += 0x8000) texte += String.fromCharCode(...octets.subarray(i, i + 0x8000));
  return btoa(texte);
}

// The product icon drawn by the page (the header's logo: a rounded square
// and its white disc), made an image of the shell for menus and tray icons.
async function dessinerLogo() {
  const cote = 32;
  const toile = document.createElement('canvas');
  toile.width = cote;
  toile.height = cote;
  const ctx = toile.getContext('2d');
  const r = 7;
  ctx.fillStyle = '#5865f2';
  ctx.beginPath();
  ctx.moveTo(r, 0);
  ctx.arcTo(cote, 0, cote, cote, r);
  ctx.arcTo(cote, cote, 0, cote, r);
  ctx.arcTo(0, cote, 0, 0, r);
  ctx.arcTo(0, 0, cote, 0, r);
  ctx.fill();
  ctx.fillStyle = '#ffffff';
  ctx.beginPath();
  ctx.arc(cote / 2, cote / 2, 8, 0, 2 * Math.PI);
  ctx.fill();
  const { data } = ctx.getImageData(0, 0, cote, cote);
  return shell.invoke('plugin:image|new', { rgba: base64(data), width: cote, height: cote });
}

// The page's own right-click menu: a check item, a submenu, an item with
// the drawn icon, and the predefined copy, which copies the selection by
// itself and sends no event.
async function preparerMenuContextuel(logo) {
  const parties = { 'aller-copie': 'copie', 'aller-bureau': 'bureau', 'aller-menus': 'menus' };
  const titre = (partie) => $(partie).querySelector('h2').textContent;
  const menu = await shell.invoke('plugin:menu|new', {
    kind: 'menu',
    items: [
      { kind: 'check', id: 'compact', text: t.ctx_compact, checked: false },
      {
        kind: 'submenu',
        id: 'aller',
        text: t.ctx_aller,
        items: Object.entries(parties).map(([id, partie]) => ({ id, text: titre(partie) })),
      },
      { kind: 'icon', id: 'site', text: t.ctx_site, icon: logo },
      { kind: 'predefined', item: 'copy', text: t.ctx_copier },
    ],
  });
  await shell.listen('menu:action', ({ payload }) => {
    if (payload.id === 'compact') {
      document.body.classList.toggle('compact', payload.checked);
      noter(t.act_compact(payload.checked));
    } else if (payload.id in parties) {
      const partie = parties[payload.id];
      $(partie).scrollIntoView({ block: 'nearest' });
      noter(t.act_aller(titre(partie)));
    } else if (payload.id === 'site') {
      noter(t.act_site);
      demanderAuSite();
    }
  });
  document.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    shell.invoke('plugin:menu|popup', { rid: menu, at: { x: e.clientX, y: e.clientY } }).catch((erreur) => {
      noter(t.erreur(erreur));
    });
  });
}

// A tray icon of the page's own, beside the shell's: the drawn icon, a
// tooltip and a small menu; what it reports goes into the activity.
async function preparerIcone(logo) {
  const ID = 'demonstration';
  const bouton = $('bouton-icone');
  const etat = $('etat-icone');
  const menu = [
    { id: 'saluer', text: t.icone_saluer },
    { separator: true },
    { id: 'retirer', text: t.icone_retirer },
  ];
  let montree = false;
  const montrer = (valeur) => {
    montree = valeur;
    etat.textContent = valeur ? t.icone_montree : t.icone_absente;
    bouton.textContent = valeur ? t.icone_enlever : t.icone_montrer;
  };
  const retirer = async () => {
    await shell.invoke('plugin:tray|remove_by_id', { id: ID });
    montrer(false);
    noter(t.act_icone_retiree);
  };
  await shell.listen('tray:menu', async ({ payload }) => {
    if (payload.id !== ID) return;
    const entree = menu.find((e) => e.id === payload.element);
    if (entree) noter(t.act_icone_menu(entree.text));
    if (payload.element === 'retirer') await retirer().catch((e) => (etat.textContent = t.erreur(e)));
  });
  await shell.listen('tray:evenement', ({ payload }) => {
    if (payload.id === ID && payload.type === 'activation') noter(t.act_icone_clic);
  });
  surClic(bouton, etat, async () => {
    if (montree) return retirer();
    await shell.invoke('plugin:tray|new', {
      options: {
        id: ID,
        icon: { image: logo },
        tooltip: t.icone_infobulle,
        title: t.icone_titre,
        menu,
        showMenuOnLeftClick: false,
      },
    });
    montrer(true);
  });
  montrer(false);
}

async function preparerMenusEtIcone() {
  const logo = await dessinerLogo();
  await Promise.all([preparerMenuContextuel(logo), preparerIcone(logo)]);
}

// Where an export would go: the user's downloads folder.
async function montrerTelechargements() {
  $('dossier-telechargements').textContent = await shell.invoke('plugin:path|resolve_directory', {
    directory: 'downloads',
  });
}

async function demarrer() {
  traduirePage();
  if (!shell) {
    $('sans-shell').hidden = false;
    return;
  }
  surClic($('bouton-site'), $('site-texte'), demanderAuSite);
  preparerNotification();
  preparerDiscord();
  preparerDisposition();
  // Each part shows its own error; one that fails does not stop the others.
  const erreurDans = (id) => (e) => {
    $(id).textContent = t.erreur(e);
  };
  await Promise.all([
    montrerCopie().catch(erreurDans('version-interface')),
    suivreLiens().catch(erreurDans('lien-depart')),
    suivreMaj().catch(erreurDans('maj-texte')),
    preparerDemarrage(),
    preparerMenu().catch(erreurDans('etat-menu')),
    preparerGarde().catch(erreurDans('etat-garde')),
    preparerMenusEtIcone().catch(erreurDans('etat-icone')),
    montrerTelechargements().catch(erreurDans('dossier-telechargements')),
  ]);
  // Ready: the launch screen may go, and the main window shows this page.
  await shell.invoke('fin_du_lancement');
  document.body.dataset.prete = 'oui';
  await demanderAuSite();
}

demarrer();
