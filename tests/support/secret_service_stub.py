"""Secret Services that misbehave on purpose, for the keyring tests.

Runs on the bus of DBUS_SESSION_BUS_ADDRESS under the name given:
  silent NAME
      owns the name and never answers a call;
  prompting NAME SECONDS accept|dismiss TARGET SECRET
      holds one locked item with the credential attributes of TARGET; unlocking it opens a
      prompt that completes after SECONDS, unlocked or dismissed.
Prints "ready" once the name is owned and "prompt" each time a prompt is shown.
"""

import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/secrets"
COLLECTION_PATH = ROOT + "/collection/test"
ITEM_PATH = COLLECTION_PATH + "/1"
SESSION_PATH = ROOT + "/session/s1"
PROMPT_PATH = ROOT + "/prompt/p1"


def say(text):
    print(text, flush=True)


class WithProperties(dbus.service.Object):
    interface = ""

    def properties(self):
        return {}

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == self.interface else {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Item(WithProperties):
    interface = ITEM

    def __init__(self, bus, target, secret):
        super().__init__(bus, ITEM_PATH)
        self.locked = True
        self.attributes = {
            "xdg:schema": "org.tolvane.Kestrune.Credential",
            "target": target,
            "user": "ann",
            "comment": "stub",
        }
        self.secret = secret

    def properties(self):
        return {
            "Locked": dbus.Boolean(self.locked),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.attributes["target"]),
            "Created": dbus.UInt64(1),
            "Modified": dbus.UInt64(1),
        }

    def matches(self, wanted):
        return all(self.attributes.get(key) == value for key, value in wanted.items())


class Prompt(WithProperties):
    interface = PROMPT

    def __init__(self, bus, item, seconds, accept):
        super().__init__(bus, PROMPT_PATH)
        self.item = item
        self.seconds = seconds
        self.accept = accept

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        say("prompt")
        GLib.timeout_add(int(self.seconds * 1000), self.finish)

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        self.Completed(True, dbus.String("", variant_level=1))

    def finish(self):
        if self.accept:
            self.item.locked = False
            self.Completed(False, dbus.Array([dbus.ObjectPath(ITEM_PATH)], signature="o", variant_level=1))
        else:
            self.Completed(True, dbus.String("", variant_level=1))
        return False

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Service(WithProperties):
    interface = SERVICE

    def __init__(self, bus, item, prompt):
        super().__init__(bus, ROOT)
        self.item = item
        self.prompt = prompt

    def properties(self):
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, given):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, wanted):
        found = [dbus.ObjectPath(ITEM_PATH)] if self.item.matches(wanted) else []
        if self.item.locked:
            return dbus.Array([], signature="o"), dbus.Array(found, signature="o")
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if self.item.locked:
            return dbus.Array([], signature="o"), dbus.ObjectPath(PROMPT_PATH)
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        secrets = {}
        if not self.item.locked and dbus.ObjectPath(ITEM_PATH) in items:
            secrets[dbus.ObjectPath(ITEM_PATH)] = (
                dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.item.secret),
                "application/octet-stream")
        return dbus.Dictionary(secrets, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION_PATH if name == "default" else "/")


def swallow_calls(connection, message):
    if message.get_type() == dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
        return dbus.lowlevel.HANDLER_RESULT_HANDLED
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    mode, name = sys.argv[1], sys.argv[2]
    keep = []
    if mode == "silent":
        bus.add_message_filter(swallow_calls)
    else:
        seconds, answer, target, secret = float(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
        item = Item(bus, target, secret.encode())
        prompt = Prompt(bus, item, seconds, answer == "accept")
        keep = [item, prompt, Service(bus, item, prompt)]
    keep.append(dbus.service.BusName(name, bus))
    say("ready")
    GLib.MainLoop().run()


main()
