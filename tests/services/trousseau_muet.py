#!/usr/bin/python3
"""A Secret Service that takes every call and never answers.

Claims org.freedesktop.secrets on the session bus and holds each incoming
method call without replying, like a keyring stuck behind a prompt.
"""
import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
retenus = []


def retenir(connexion, message):
    if message.get_type() == dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
        retenus.append(message)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


bus.add_message_filter(retenir)
bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
GLib.MainLoop().run()
