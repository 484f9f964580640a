// The page's texts in French and English. The language follows the system's
// (navigator.language): French for "fr" and its regional forms, English for
// every other language.

const francais = {
  sous_titre: 'Démonstration\u00a0: ce que le programme de bureau fait pour le tableau de bord',
  sans_shell: 'Cette page montre ce que Pondhaven fait pour elle\u00a0: ouvrez-la dans Pondhaven.',
  question_quitter: 'Des réglages ne sont pas enregistrés. Quitter quand même\u202f?',
  rester: 'Rester',
  quitter_quand_meme: 'Quitter quand même',

  copie_titre: 'Cette copie',
  copie_programme: 'Programme',
  copie_interface: 'Interface',
  copie_genre: 'Installée par',
  interface_integree: 'intégrée au programme',
  interface_telechargee: (v) => `${v}, téléchargée`,
  genres: {
    deb: 'paquet .deb',
    rpm: 'paquet .rpm',
    appimage: 'AppImage',
    unknown: 'aucun paquet (construction locale)',
  },

  liens_titre: 'Liens pondhavn://',
  liens_depart: 'Au lancement',
  liens_recus: 'Reçus depuis',
  liens_aucun: 'aucun',
  liens_aucun_recu: 'aucun pour l’instant\u00a0: ouvrez un lien pondhavn://',

  maj_titre: 'Mise à jour au lancement',
  maj_rien: 'Aucune mise à jour en cours.',
  maj_cache: 'Relancé en arrière-plan après une mise à jour.',
  maj_telecharge: (v, pourcent) =>
    pourcent === null ? `Téléchargement de la version ${v}…` : `Téléchargement de la version ${v}\u00a0: ${pourcent}\u00a0%`,
  maj_installe: (v) => `Installation de la version ${v}…`,
  maj_redemarre: (v) => `Version ${v} installée\u00a0: redémarrage…`,
  maj_echec: (v, e) => `Mise à jour vers la version ${v} impossible\u00a0: ${e}`,

  site_titre: 'Le site pondhavn.fr',
  site_attente: 'Question au site…',
  site_version: (statut, v, date) => `Réponse ${statut}\u00a0: dernière version publiée ${v}${date ? ` (${date})` : ''}.`,
  site_rien: (statut) => `Réponse ${statut}\u00a0: aucune version publiée pour l’instant.`,
  site_autre: (statut) => `Réponse ${statut}\u00a0: le site ne donne pas de version.`,
  site_hors_ligne: (e) => `Site injoignable\u00a0: êtes-vous hors ligne\u202f? (${e})`,
  site_redemander: 'Redemander',

  bureau_titre: 'Sur le bureau',
  notification: 'Notification',
  notification_envoyer: 'Envoyer',
  notification_titre: 'Bonjour de Pondhaven',
  notification_corps: 'Cette notification vient de la page de démonstration.',
  notification_envoyee: 'envoyée',
  demarrage: 'Lancer à l’ouverture de session',
  demarrage_actif: 'activé',
  demarrage_inactif: 'désactivé',
  activer: 'Activer',
  desactiver: 'Désactiver',
  discord: 'Activité Discord',
  discord_affichee: 'affichée tant que la fenêtre est ouverte',
  discord_retiree: 'retirée',
  discord_details: 'Découvre Pondhaven',
  discord_etat: 'Page de démonstration',
  afficher: 'Afficher',
  retirer: 'Retirer',
  menu: 'Menu de l’icône',
  menu_en: { fr: 'en français', en: 'en anglais' },
  disposition: 'Fenêtre',
  disposition_entree: 'Accueil',
  disposition_principale: 'Tableau de bord',
  disposition_etat: { entree: 'disposition d’accueil', principale: 'disposition du tableau de bord' },
  garde: 'Réglages non enregistrés',
  garde_armee: 'oui\u00a0: quitter demande confirmation',
  garde_desarmee: 'non\u00a0: quitter ferme le programme',
  simuler: 'Simuler',
  enregistrer: 'Enregistrer',
  quitter: 'Quitter',
  erreur: (e) => `erreur\u00a0: ${e}`,

  note: 'Ces pages tiennent la place du tableau de bord\u00a0: chaque bouton appelle une commande que Pondhaven offre à ses pages.',
};

const anglais = {
  sous_titre: 'Demonstration: what the desktop program does for the dashboard',
  sans_shell: 'This page shows what Pondhaven does for it: open it in Pondhaven.',
  question_quitter: 'Some settings are not saved. Quit anyway?',
  rester: 'Stay',
  quitter_quand_meme: 'Quit anyway',

  copie_titre: 'This copy',
  copie_programme: 'Program',
  copie_interface: 'Interface',
  copie_genre: 'Installed from',
  interface_integree: 'built into the program',
  interface_telechargee: (v) => `${v}, downloaded`,
  genres: {
    deb: '.deb package',
    rpm: '.rpm package',
    appimage: 'AppImage',
    unknown: 'no package (local build)',
  },

  liens_titre: 'pondhavn:// links',
  liens_depart: 'At launch',
  liens_recus: 'Received since',
  liens_aucun: 'none',
  liens_aucun_recu: 'none yet: open a pondhavn:// link',

  maj_titre: 'Update at launch',
  maj_rien: 'No update in progress.',
  maj_cache: 'Restarted in the background after an update.',
  maj_telecharge: (v, pourcent) =>
    pourcent === null ? `Downloading version ${v}…` : `Downloading version ${v}: ${pourcent}%`,
  maj_installe: (v) => `Installing version ${v}…`,
  maj_redemarre: (v) => `Version ${v} installed: restarting…`,
  maj_echec: (v, e) => `Could not update to version ${v}: ${e}`,

  site_titre: 'The pondhavn.fr site',
  site_attente: 'Asking the site…',
  site_version: (statut, v, date) => `Answer ${statut}: latest published version ${v}${date ? ` (${date})` : ''}.`,
  site_rien: (statut) => `Answer ${statut}: no version published yet.`,
  site_autre: (statut) => `Answer ${statut}: the site gives no version.`,
  site_hors_ligne: (e) => `Site unreachable: are you offline? (${e})`,
  site_redemander: 'Ask again',

  bureau_titre: 'On the desktop',
  notification: 'Notification',
  notification_envoyer: 'Send',
  notification_titre: 'Hello from Pondhaven',
  notification_corps: 'This notification comes from the demonstration page.',
  notification_envoyee: 'sent',
  demarrage: 'Start at login',
  demarrage_actif: 'on',
  demarrage_inactif: 'off',
  activer: 'Turn on',
  desactiver: 'Turn off',
  discord: 'Discord activity',
  discord_affichee: 'shown while the window is open',
  discord_retiree: 'withdrawn',
  discord_details: 'Trying Pondhaven',
  discord_etat: 'Demonstration page',
  afficher: 'Show',
  retirer: 'Withdraw',
  menu: 'Tray icon menu',
  menu_en: { fr: 'in French', en: 'in English' },
  disposition: 'Window',
  disposition_entree: 'Welcome',
  disposition_principale: 'Dashboard',
  disposition_etat: { entree: 'welcome layout', principale: 'dashboard layout' },
  garde: 'Unsaved settings',
  garde_armee: 'yes: quitting asks first',
  garde_desarmee: 'no: quitting closes the program',
  simuler: 'Simulate',
  enregistrer: 'Save',
  quitter: 'Quit',
  erreur: (e) => `error: ${e}`,

  note: 'These pages stand in for the dashboard: each button calls a command that Pondhaven gives its pages.',
};

// "fr" for French, "en" for every other language.
export function langueDuSysteme(langue) {
  return String(langue || '').toLowerCase().startsWith('fr') ? 'fr' : 'en';
}

export const langue = langueDuSysteme(navigator.language);
export const t = langue === 'fr' ? francais : anglais;
