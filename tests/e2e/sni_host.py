#!/usr/bin/python3
"""A minimal StatusNotifierItem host and notification service for the desktop test.

  sni_host.py serve LOG [CAPS]
                          owns org.kde.StatusNotifierWatcher (with a host registered, as a
                          panel would) and org.freedesktop.Notifications on the session
                          bus, and writes one JSON line per event to LOG:
                          {"event": "ready"}, {"event": "item", "service": .., "path": ..},
                          {"event": "notify", "summary": .., "body": ..} (the body as it came);
                          the service's capabilities are the comma-separated CAPS ("body"
                          unless given; "body,body-markup" for one that reads markup)
  sni_host.py props       prints the registered item's Menu and ToolTip as JSON
  sni_host.py activate    calls the item's Activate, as a click on the icon does
  sni_host.py menu        prints the item's menu entries as JSON
  sni_host.py click TEXT  clicks the menu entry labelled TEXT

The bus is the one DBUS_SESSION_BUS_ADDRESS names. Exit status 0 on success, 1 otherwise.
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
DBUSMENU = "com.canonical.dbusmenu"
TIMEOUT_MS = 5000

# Qt reads the watcher's properties through introspection: they must be declared.
XML = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
 </interface>
</node>"""


def serve(log_path, capabilities):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    items = []
    notifications = [0]
    log = open(log_path, "a", encoding="utf-8")

    def write(record):
        log.write(json.dumps(record) + "\n")
        log.flush()

    def watcher_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            # A service name means its /StatusNotifierItem; a path means the sender's.
            service, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append(service + obj)
            write({"event": "item", "service": service, "path": obj})
            conn.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service + obj,)))
        invocation.return_value(None)

    def watcher_property(conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def notifications_call(conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            args = params.unpack()
            notifications[0] += 1
            write({"event": "notify", "app": args[0], "summary": args[3], "body": args[4]})
            invocation.return_value(GLib.Variant("(u)", (notifications[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("sni_host", "gamescan", "1", "1.2")))
        else:
            invocation.return_value(None)

    def owner_changed(conn, sender, path, iface, signal, params):
        name, _, new_owner = params.unpack()
        if new_owner:
            return
        # An item whose program left the bus leaves the tray, as a panel's watcher does.
        for item in [i for i in items if i.partition("/")[0] == name]:
            items.remove(item)
            write({"event": "gone", "service": name})
            conn.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemUnregistered",
                             GLib.Variant("(s)", (item,)))

    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, owner_changed)
    bus.register_object(WATCHER_PATH, node.lookup_interface(WATCHER), watcher_call, watcher_property, None)
    bus.register_object(NOTIFICATIONS_PATH, node.lookup_interface(NOTIFICATIONS), notifications_call, None, None)
    for name in (WATCHER, NOTIFICATIONS):
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
        if reply.unpack()[0] != 1:
            print("sni_host: cannot own " + name, file=sys.stderr)
            return 1
    write({"event": "ready"})
    GLib.MainLoop().run()
    return 0


def call(bus, service, path, iface, method, args=None, reply_type=None):
    return bus.call_sync(service, path, iface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)


def the_item(bus):
    reply = call(bus, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), "(v)")
    items = reply.unpack()[0]
    if len(items) != 1:
        raise SystemExit("sni_host: %d items registered, not 1" % len(items))
    service, _, path = items[0].partition("/")
    return service, "/" + path


def item_property(bus, service, path, name):
    return call(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (ITEM, name)), "(v)").unpack()[0]


def menu_entries(bus):
    service, path = the_item(bus)
    menu = item_property(bus, service, path, "Menu")
    layout = call(bus, service, menu, DBUSMENU, "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1]
    entries = []

    def walk(node):
        ident, props, children = node
        if ident != 0:
            entries.append({"id": ident, "label": props.get("label", ""),
                            "type": props.get("type", "standard"),
                            "toggle": props.get("toggle-type", ""), "state": props.get("toggle-state", -1),
                            "visible": props.get("visible", True), "enabled": props.get("enabled", True)})
        for child in children:
            walk(child)

    walk(layout)
    return service, menu, entries


def main(argv):
    if len(argv) >= 3 and argv[1] == "serve":
        return serve(argv[2], (argv[3] if len(argv) > 3 else "body").split(","))
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    command = argv[1] if len(argv) > 1 else ""
    if command == "props":
        service, path = the_item(bus)
        tooltip = item_property(bus, service, path, "ToolTip")
        print(json.dumps({"service": service, "path": path,
                          "menu": item_property(bus, service, path, "Menu"),
                          "tooltip_title": tooltip[2], "tooltip_text": tooltip[3]}))
        return 0
    if command == "activate":
        service, path = the_item(bus)
        call(bus, service, path, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
        return 0
    if command == "menu":
        print(json.dumps(menu_entries(bus)[2]))
        return 0
    if command == "click" and len(argv) == 3:
        service, menu, entries = menu_entries(bus)
        for e in entries:
            if e["label"].replace("&", "") == argv[2]:
                call(bus, service, menu, DBUSMENU, "Event",
                     GLib.Variant("(isvu)", (e["id"], "clicked", GLib.Variant("i", 0), 0)))
                return 0
        print("sni_host: no menu entry " + argv[2], file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
