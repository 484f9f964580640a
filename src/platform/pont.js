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
  const ecouteurs = new Map();
  let suivant = 1;

  function invoke(commande, args) {
    // Page code may run here (toString, toJSON, getters): nothing of the key yet.
    const nom = enTexte(enChaine(commande));
    const corps = enTexte(args === undefined ? {} : args);
    const message = '{"cle":"' + cle + '","cmd":' + nom + ',"args":' + corps + '}';
    // From here on page code may run again (Promise.prototype.then...): the
    // message is gone, and the reply holds no key.
    return envoyer(message).then((texte) => {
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

  const api = Object.freeze({
    invoke,
    listen,
    emit: (evenement, charge) => invoke('plugin:event|emit', { event: evenement, payload: charge === undefined ? null : charge }),
    emitTo: (cible, evenement, charge) =>
      invoke('plugin:event|emit_to', { target: cible, event: evenement, payload: charge === undefined ? null : charge }),
  });
  Object.defineProperty(window, '__PONDHAVEN__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__PONDHAVEN_RECEVOIR__', { value: recevoir, enumerable: false, configurable: false, writable: false });
})();
