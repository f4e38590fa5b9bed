"""Stand-ins for the desktop's D-Bus services on a private session bus, and a
hand for the test on that bus.

Run as its own process (it needs PyGObject, which the test runner's Python may
lack) with DBUS_SESSION_BUS_ADDRESS set:

    fake_desktop_bus.py [--watcher] [--notifications]

--watcher        owns org.kde.StatusNotifierWatcher (a tray host is there) and
                 records the items that register
--notifications  owns org.freedesktop.Notifications and records every notice;
                 it reads markup in notice bodies, as most servers do
--plain-body     ... unless this is given: bodies are plain text

Prints {"ready": true} once the names are owned, then answers one JSON request
per line on standard input with one JSON line on standard output:

    {"op": "items"}                         registered items [{"service", "path"}]
    {"op": "props"}                         the latest item's org.kde.StatusNotifierItem properties
    {"op": "menu"}                          the item's menu: [{"id", "label", "enabled", "visible", "type"}]
    {"op": "click", "label": L}             sends "clicked" to the menu entry labelled L
    {"op": "notices"}                       the notices received so far
    {"op": "hold-next-registration", "seconds": S}
                                            answers the next item's registration S seconds late
    {"op": "drop-watcher"}                  gives up the watcher name (the tray host goes away)
    {"op": "quit"}

Errors come back as {"error": TEXT}.
"""
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


class FakeDesktop:
    def __init__(self, watcher, notifications, markup=True):
        self.markup = markup
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []
        self.notices = []
        self.watcher_owner = 0
        self.hold_next_registration = 0  # seconds the next item waits for its answer
        self.pending = 0
        self.buffer = b""
        if watcher:
            self.bus.register_object("/StatusNotifierWatcher",
                                     Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0],
                                     self.on_watcher_call, self.on_watcher_property, None)
            self.watcher_owner = self.own("org.kde.StatusNotifierWatcher")
        if notifications:
            self.bus.register_object("/org/freedesktop/Notifications",
                                     Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0],
                                     self.on_notifications_call, None, None)
            self.own("org.freedesktop.Notifications")
        if not self.pending:
            self.say({"ready": True})

    def own(self, name):
        self.pending += 1

        def acquired(*_):
            self.pending -= 1
            if not self.pending:
                self.say({"ready": True})

        def lost(*_):
            self.say({"error": "could not own " + name})

        return Gio.bus_own_name_on_connection(self.bus, name, Gio.BusNameOwnerFlags.NONE, acquired, lost)

    @staticmethod
    def say(obj):
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()

    # The tray host's watcher.
    def on_watcher_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # An item names its object path (on the caller's connection) or a bus name.
            item = ({"service": sender, "path": service} if service.startswith("/")
                    else {"service": service, "path": "/StatusNotifierItem"})

            def register():
                # The same item registered again is still one item.
                if item not in self.items:
                    self.items.append(item)
                conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                                 GLib.Variant("(s)", (item["service"] + item["path"],)))
                invocation.return_value(None)
                return False

            if self.hold_next_registration:
                GLib.timeout_add(int(self.hold_next_registration * 1000), register)
                self.hold_next_registration = 0
            else:
                register()
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_watcher_property(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [i["service"] + i["path"] for i in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    # The notification server.
    def on_notifications_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = params.unpack()
            self.notices.append({"app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon,
                                 "summary": summary, "body": body, "actions": actions,
                                 "hints": {k: v for k, v in hints.items()
                                           if isinstance(v, (str, int, float, bool))},
                                 "timeout": timeout})
            invocation.return_value(GLib.Variant("(u)", (len(self.notices),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"] if self.markup else ["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake-notices", "tests", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    # The test's hand.
    def call(self, service, path, iface, method, args, reply_type):
        return self.bus.call_sync(service, path, iface, method, args, GLib.VariantType(reply_type),
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def item(self):
        if not self.items:
            raise LookupError("no item has registered")
        return self.items[-1]

    def props(self):
        item = self.item()
        (props,) = self.call(item["service"], item["path"], "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
        return props

    def menu_entries(self):
        item = self.item()
        menu_path = self.props()["Menu"]
        _, layout = self.call(item["service"], menu_path, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []

        def walk(node):
            entry_id, props, children = node
            if entry_id != 0:
                entries.append({"id": entry_id, "label": props.get("label", ""),
                                "enabled": props.get("enabled", True), "visible": props.get("visible", True),
                                "type": props.get("type", "standard")})
            for child in children:
                walk(child)

        walk(layout)
        return menu_path, entries

    def click(self, label):
        item = self.item()
        menu_path, entries = self.menu_entries()
        matches = [e for e in entries if e["label"] == label]
        if not matches:
            raise LookupError(f"no menu entry {label!r} in {[e['label'] for e in entries]}")
        self.call(item["service"], menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (matches[0]["id"], "clicked", GLib.Variant("i", 0), 0)), "()")
        return matches[0]

    def handle(self, request):
        op = request.get("op")
        if op == "items":
            return {"items": self.items}
        if op == "props":
            return {"props": self.props()}
        if op == "menu":
            return {"menu": self.menu_entries()[1]}
        if op == "click":
            return {"clicked": self.click(request["label"])}
        if op == "notices":
            return {"notices": self.notices}
        if op == "hold-next-registration":
            self.hold_next_registration = float(request["seconds"])
            return {"held": True}
        if op == "drop-watcher":
            if self.watcher_owner:
                Gio.bus_unown_name(self.watcher_owner)
                self.watcher_owner = 0
            return {"dropped": True}
        raise ValueError(f"unknown op {op!r}")

    def on_input(self, fd, condition):
        data = os.read(fd, 65536)
        if not data:
            loop.quit()
            return False
        self.buffer += data
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            request = json.loads(line)
            if request.get("op") == "quit":
                loop.quit()
                return False
            try:
                self.say(self.handle(request))
            except Exception as e:  # the test reads the text
                self.say({"error": f"{type(e).__name__}: {e}"})
        return True


if __name__ == "__main__":
    desktop = FakeDesktop("--watcher" in sys.argv, "--notifications" in sys.argv, "--plain-body" not in sys.argv)
    loop = GLib.MainLoop()
    GLib.io_add_watch(0, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, desktop.on_input)
    loop.run()
