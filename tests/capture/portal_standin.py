#!/usr/bin/python3
# A stand-in desktop for the XDG desktop portal's screen casts: the back end
# (org.freedesktop.impl.portal.ScreenCast) that the real portal front end (xdg-desktop-portal)
# calls once an application asks to share the screen. Where a desktop shows its chooser, this
# one does what the file named by --choice says, read at every request:
#   pick     the user picks the node given by --node
#   cancel   the user dismisses the chooser
# A request that carries restore data from an earlier pick is granted without asking, as
# desktops do. Each SelectSources is logged to --log as "select restored" or "select asked".
import argparse
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

parser = argparse.ArgumentParser()
parser.add_argument("--name", required=True)
parser.add_argument("--node", type=int, required=True)
parser.add_argument("--choice", required=True)
parser.add_argument("--log", required=True)
args = parser.parse_args()

sessions = {}  # session handle -> whether its selection is granted


def log(line):
    with open(args.log, "a") as f:
        f.write(line + "\n")


def choice():
    with open(args.choice) as f:
        return f.read().strip()


def on_call(connection, sender, path, interface, method, parameters, invocation):
    empty = GLib.Variant("(ua{sv})", (0, {}))
    if method == "CreateSession":
        sessions[parameters[1]] = False
        invocation.return_value(empty)
    elif method == "SelectSources":
        options = parameters[3]
        if "restore_data" in options:
            log("select restored")
            sessions[parameters[1]] = True
            invocation.return_value(empty)
            return
        log("select asked")
        granted = choice() == "pick"
        sessions[parameters[1]] = granted
        invocation.return_value(GLib.Variant("(ua{sv})", (0 if granted else 1, {})))
    elif method == "Start":
        if not sessions.get(parameters[1]):
            invocation.return_value(GLib.Variant("(ua{sv})", (1, {})))
            return
        results = {
            "streams": GLib.Variant("a(ua{sv})", [(args.node, {"source_type": GLib.Variant("u", 1)})]),
            "persist_mode": GLib.Variant("u", 2),
            "restore_data": GLib.Variant("(suv)", ("orvanne-standin", 1, GLib.Variant("u", args.node))),
        }
        invocation.return_value(GLib.Variant("(ua{sv})", (0, results)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_property(connection, sender, path, interface, name):
    return GLib.Variant("u", {"AvailableSourceTypes": 3, "AvailableCursorModes": 1, "version": 4}[name])


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/org/freedesktop/portal/desktop", info, on_call, on_property, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, args.name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
