#!/usr/bin/python3
"""A stand-in tray service for tests: an org.kde.StatusNotifierWatcher on the
session bus that accepts item registrations and lists them.

Items are listed as "<bus name><object path>", the way desktop watchers do
when an item registers with its object path (the app-indicator library does).
Runs until it is terminated."""

import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOM = "org.kde.StatusNotifierWatcher"
CHEMIN = "/StatusNotifierWatcher"


class Veilleur(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, CHEMIN)
        self.items = []
        bus.add_signal_receiver(self._proprietaire_change, "NameOwnerChanged", "org.freedesktop.DBus")

    def _proprietaire_change(self, nom, ancien, nouveau):
        if nouveau:
            return
        for item in [i for i in self.items if i.startswith(nom + "/") or i == nom]:
            self.items.remove(item)
            self.StatusNotifierItemUnregistered(item)

    @dbus.service.method(NOM, in_signature="s", out_signature="", sender_keyword="expediteur")
    def RegisterStatusNotifierItem(self, service, expediteur=None):
        item = expediteur + service if service.startswith("/") else service
        if item not in self.items:
            self.items.append(item)
            self.StatusNotifierItemRegistered(item)

    @dbus.service.method(NOM, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NOM, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(NOM, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(NOM, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _proprietes(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, nom):
        if interface != NOM or nom not in self._proprietes():
            raise dbus.exceptions.DBusException(f"propriete inconnue : {interface}.{nom}",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        return self._proprietes()[nom]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._proprietes() if interface == NOM else {}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    veilleur = Veilleur(bus)
    nom = dbus.service.BusName(NOM, bus, do_not_queue=True)
    boucle = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, boucle.quit)
    print("pret", flush=True)
    boucle.run()
    del nom, veilleur
    return 0


if __name__ == "__main__":
    sys.exit(main())
