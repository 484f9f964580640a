"""The page permission set against what the program answers: every
framework command a page may call has a body of its own. Its own file, so
its own desktop: calling every window action once (maximise, minimise, a
move begun with no button held...) leaves the window manager and the saved
window place in states no other test should start from."""

import os
import re
import unittest

from harnais import CasE2E, ErreurWebDriver, Pilote, terminer_programme


class PermissionsDeLaPage(CasE2E):
    def test_chaque_commande_permise_est_construite(self):
        """Every framework command of the page permission set is answered by
        a command of its own: none gets the "not available yet" refusal. The
        set is read from its one source, config/permissions.cpp. Each is
        called with no arguments (most refuse that before anything runs);
        the few that end the window or the program come last."""
        with open(os.path.join(os.environ["PONDHAVEN_SOURCE"], "config", "permissions.cpp"), encoding="utf-8") as f:
            source = f.read()
        permises = []
        for groupe, noms in re.findall(r'\{"([a-z-]+)",\s*\{([^}]*)\}\}', source):
            permises += [f"plugin:{groupe}|{nom}" for nom in re.findall(r'"([a-z_]+)"', noms)]
        self.assertGreater(len(permises), 100, "the permission set was not read")
        derniers = ["plugin:window|close", "plugin:process|exit"]
        self.pilote = Pilote()
        pas_construites, repondues = [], 0
        try:
            for commande in [c for c in permises if c not in derniers and c != "plugin:process|restart"] + derniers:
                try:
                    reponse = self.pilote.invoquer(commande, {})
                except ErreurWebDriver:
                    continue  # the program has gone (exit)
                repondues += 1
                if reponse[0] == "err" and "pas encore disponible" in reponse[1]:
                    pas_construites.append(commande)
        finally:
            self.pilote.fermer()
            self.pilote = None
            terminer_programme()
        self.assertEqual(pas_construites, [])
        # Only the exit may go unanswered: the program is gone before its reply.
        self.assertGreaterEqual(repondues, len(permises) - 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
