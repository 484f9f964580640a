// The page side of the command channel. Injected at document start into the
// top frame of the shell's own pages only, with a key and an event token of
// its own for each document; the key stays in this closure and goes with
// every call, so a frame without this script cannot use the channel.
//
// Page scripts run after this one and may replace anything global: methods
// of Object, String, Array, JSON or Promise prototypes, toJSON, getters,
// Symbol.toPrimitive. None of their code may ever run with the key in reach:
// the key never enters an object, an array or a call of a function that page
// code can replace. The message text is put together by concatenation of
// primitive strings; only the command name and the arguments go through
// JSON.stringify (captured here, before any page script).
(() => {
  'use strict';
  if (window.__PONDHAVEN__) return;
  const cle = '__CLE_DU_CANAL__';
  const jeton = '__JETON_DES_EVENEMENTS__';
  const gestionnaires = window.webkit && window.webkit.messageHandlers;
  const canal = gestionnaires && gestionnaires.pondhaven;
  if (!canal) return;
  const envoyer = canal.postMessage.bind(canal);
  const enTexte = JSON.stringify;
  const lireJson = JSON.parse;
  const enChaine = String;
  const Promesse = Promise;
  const ecouteurs = new Map();
  let suivant = 1;

  function invoke(commande, args) {
    // Page code may run here (toString, toJSON, getters): nothing of the key yet.
    const nom = enTexte(enChaine(commande));
    const corps = enTexte(args === undefined ? {} : args);
    // The shell tells a replaced document's calls by this exact start.
    const message = '{"cle":"' + cle + '","cmd":' + nom + ',"args":' + corps + '}';
    // From here on page code may run again (Promise.prototype.then...): the
    // message is gone, and the reply holds no key.
    return envoyer(message).then((texte) => {
      // The shell answers every call of this document with a string. It lets
      // a call go without an answer (WebKit then gives undefined) only when
      // it carries the key of a document the window has replaced: this
      // document has gone, and its call never settles, so that a loop of its
      // code that calls again whenever a call ends stops here.
      if (typeof texte !== 'string') return new Promesse(() => {});
      const reponse = lireJson(texte);
      if (Object.prototype.hasOwnProperty.call(reponse, 'ok')) return reponse.ok;
      throw reponse.err;
    });
  }

  async function unlisten(evenement, id) {
    const liste = ecouteurs.get(evenement);
    if (!liste || !liste.delete(id)) return;
    await invoke('plugin:event|unlisten', { event: evenement, eventId: id });
  }

  async function listen(evenement, rappel) {
    if (typeof rappel !== 'function') throw 'listen : rappel manquant';
    const id = suivant++;
    await invoke('plugin:event|listen', { event: evenement, handler: id });
    if (!ecouteurs.has(evenement)) ecouteurs.set(evenement, new Map());
    ecouteurs.get(evenement).set(id, rappel);
    return () => unlisten(evenement, id);
  }

  // Called by the shell with this document's event token.
  function recevoir(j, evenement, charge) {
    if (j !== jeton) return;
    const liste = ecouteurs.get(evenement);
    if (!liste) return;
    for (const rappel of Array.from(liste.values())) {
      try {
        rappel({ event: evenement, payload: charge });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // HTTP requests to the product's web origin, over the "plugin:http|..."
  // commands. Built on invoke only, like any page code could be: nothing
  // here comes near the key. The shell checks every address itself.
  const versOctets = (base64) => {
    const binaire = atob(base64);
    const octets = new Uint8Array(binaire.length);
    for (let i = 0; i < binaire.length; i++) octets[i] = binaire.charCodeAt(i);
    return octets;
  };
  const abandon = () => new DOMException('requete annulee', 'AbortError');

  function listeEntetes(entetes) {
    if (entetes === undefined || entetes === null) return [];
    const paires = Array.isArray(entetes) || typeof entetes[Symbol.iterator] === 'function'
      ? Array.from(entetes)
      : Object.entries(entetes);
    return paires.map(([nom, valeur]) => [enChaine(nom), enChaine(valeur)]);
  }

  async function requeteHttp(adresse, options) {
    const o = options || {};
    const signal = o.signal || null;
    if (o.body !== undefined && o.body !== null) throw new TypeError('fetch : pas de corps de requete (GET et HEAD seulement)');
    if (signal && signal.aborted) throw abandon();
    const methode = o.method === undefined ? null : enChaine(o.method);
    const rid = await invoke('plugin:http|fetch', { url: enChaine(adresse), method: methode, headers: listeEntetes(o.headers) });
    // Whether the shell still holds the request, whether its head came, and
    // how the page stopped it: 'abort' (the signal) or 'cancel'.
    let ouverte = true;
    let teteRecue = false;
    let arret = null;
    const fermer = () => {
      if (!ouverte) return;
      ouverte = false;
      if (signal) signal.removeEventListener('abort', surAbandon);
    };
    function surAbandon() {
      if (!ouverte) return;
      arret = 'abort';
      const commande = teteRecue ? 'plugin:http|fetch_cancel_body' : 'plugin:http|fetch_cancel';
      fermer();
      invoke(commande, { rid }).catch(() => {});
    }
    if (signal) {
      signal.addEventListener('abort', surAbandon);
      if (signal.aborted) {
        surAbandon();
        throw abandon();
      }
    }
    let tete;
    try {
      tete = await invoke('plugin:http|fetch_send', { rid });
    } catch (e) {
      fermer();
      throw signal && signal.aborted ? abandon() : e;
    }
    teteRecue = true;
    const entetes = new Headers();
    for (const [nom, valeur] of tete.headers) {
      try {
        entetes.append(nom, valeur);
      } catch (e) {
        // A value Headers refuses (a character beyond Latin-1) is left out.
      }
    }

    // One read at a time, in order.
    let file = Promise.resolve();
    let lu = false;
    // After cancel() the body just ends; after the signal, reads fail as
    // the web's fetch does.
    const finParLaPage = () => {
      if (arret === 'abort') throw abandon();
      return { value: undefined, done: true };
    };
    async function unMorceau() {
      for (;;) {
        if (!ouverte) return finParLaPage();
        let morceau;
        try {
          morceau = await invoke('plugin:http|fetch_read_body', { rid });
        } catch (e) {
          fermer();
          if (arret !== null) return finParLaPage();
          throw e;
        }
        if (morceau.done) fermer();
        // An empty piece that is not the end: the shell waited for bytes
        // that did not come yet; ask again.
        if (morceau.chunk.length > 0) return { value: versOctets(morceau.chunk), done: false };
        if (morceau.done) return { value: undefined, done: true };
      }
    }
    function read() {
      lu = true;
      const suite = file.then(unMorceau);
      file = suite.catch(() => {});
      return suite;
    }
    async function cancel() {
      if (!ouverte) return;
      arret = 'cancel';
      fermer();
      await invoke('plugin:http|fetch_cancel_body', { rid });
    }
    async function arrayBuffer() {
      const morceaux = [];
      let taille = 0;
      for (;;) {
        const { value, done } = await read();
        if (done) break;
        morceaux.push(value);
        taille += value.length;
      }
      const tout = new Uint8Array(taille);
      let position = 0;
      for (const m of morceaux) {
        tout.set(m, position);
        position += m.length;
      }
      return tout.buffer;
    }
    async function text() {
      return new TextDecoder().decode(await arrayBuffer());
    }
    async function json() {
      return lireJson(await text());
    }
    // The head of a HEAD request is all there is.
    if (methode !== null && methode.toUpperCase() === 'HEAD') await cancel();
    return Object.freeze({
      status: tete.status,
      statusText: tete.statusText,
      ok: tete.status >= 200 && tete.status <= 299,
      headers: entetes,
      url: tete.url,
      get bodyUsed() {
        return lu;
      },
      read,
      cancel,
      arrayBuffer,
      text,
      json,
    });
  }

  const api = Object.freeze({
    invoke,
    listen,
    fetch: requeteHttp,
    emit: (evenement, charge) => invoke('plugin:event|emit', { event: evenement, payload: charge === undefined ? null : charge }),
    emitTo: (cible, evenement, charge) =>
      invoke('plugin:event|emit_to', { target: cible, event: evenement, payload: charge === undefined ? null : charge }),
  });
  Object.defineProperty(window, '__PONDHAVEN__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__PONDHAVEN_RECEVOIR__', { value: recevoir, enumerable: false, configurable: false, writable: false });
})();
