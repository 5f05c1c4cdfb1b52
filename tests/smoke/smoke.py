#!/usr/bin/python3
"""Smoke test of the real program on a virtual display and a private bus.

Run under `xvfb-run -a dbus-run-session`. First, with no tray host, the
program follows a tray host that comes and goes, and closing its window ends
it with exit code 0. Beside an XEmbed tray (trayer) and no watcher, its icon
from the icon theme is in that tray and closing hides the window; with a
watcher that has no host as well, the icon is not in the XEmbed tray and
closing quits. Then it stands in for the desktop's tray host (a
StatusNotifierWatcher on the bus), starts the program with a fresh home, and
checks: the tray icon is named after the icon the program installs; the
window's class names the menu entry the program wrote, and its minimum size is set; the main window loads its page from app:// and a bridge
call round-trips; the tray menu is exported with its entries in order; closing the
window hides it while the page keeps polling; "Open Vantrel" shows it again;
"Quit" ends the program with exit code 0; nothing on standard error is a GTK
critical or warning; a right click on the page opens no menu; a SIGTERM takes
the window off the screen before the program ends. Screenshots of
the window in the light and the dark scheme are saved.

usage: smoke.py PROGRAM ARTIFACT_DIR
"""

import ctypes
import ctypes.util
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib  # noqa: E402

TITLE = b"Vantrel Desktop"
APP_ID = "app.vantrel.desktop"
# The main window's smallest size, at which its views still read (ui/tests/frame.test.mjs).
MAIN_MIN_SIZE = (360, 400)
LOADED = "shell: loaded app://localhost/index.html in main"
ROUND_TRIP = "bridge: main status ok"
WATCHER_XML = (pathlib.Path(__file__).resolve().parent.parent / "dbus" / "status-notifier-watcher.xml").read_text()


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)
    print("ok:", what, flush=True)


# --- the tray host's side: a minimal StatusNotifierWatcher -------------------

class BusService:
    """An object exported at `path` under the well-known `name`; `owned` once
    the bus has granted the name. Subclasses answer the calls in `_call`."""

    def __init__(self, bus, name, path, xml, get=None):
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        self._bus = bus
        self._registration = bus.register_object(path, info, self._call, get, None)
        self.owned = False
        self._name = Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE,
                                                    self._acquired, None)

    def _acquired(self, *_):
        self.owned = True

    def stop(self):
        """Leaves the bus: the name loses its owner."""
        Gio.bus_unown_name(self._name)
        self._bus.unregister_object(self._registration)
        self.owned = False


class Watcher(BusService):
    """A StatusNotifierWatcher; `host`: whether it says a host is registered."""

    def __init__(self, bus, host=True):
        self.bus = bus
        self.host = host
        self.items = []  # (sender, object path)
        super().__init__(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER_XML,
                         self._get)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            if arg.startswith("/"):
                self.items.append((sender, arg))
            else:
                self.items.append((arg, "/StatusNotifierItem"))
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (sender + arg,)))
        invocation.return_value(None)

    def _get(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s + p for s, p in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def pump(seconds, until=None):
    """Runs the bus for up to `seconds`; returns early once until() is true."""
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while ctx.pending():
            ctx.iteration(False)
        if until and until():
            return True
        time.sleep(0.05)
    return bool(until and until())


# How long a call to the program waits for its answer: a loaded machine may
# keep the program's main loop from answering for seconds.
CALL_TIMEOUT_MS = 30000


def tray_host(bus, *others, host=True):
    """The fake tray host on `bus`, once it and the other fake services own their
    names; with host=False a watcher that no host has registered with."""
    watcher = Watcher(bus, host)
    check(pump(5, lambda: watcher.owned and all(o.owned for o in others)),
          "the fake desktop services own their bus names")
    return watcher


def item_property(bus, item, name):
    sender, path = item
    return bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                         GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()[0]


def menu_layout(bus, item):
    sender = item[0]
    menu_path = item_property(bus, item, "Menu")
    reply = bus.call_sync(sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"),
                          Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()
    return menu_path, reply[1]


def click(bus, item, menu_path, entry_id):
    bus.call_sync(item[0], menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)),
                  None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)


def click_quit(bus, item, menu_path, entry_id):
    """The program may end before its menu answers the click; that is the
    click's effect, not a failure (the caller checks the exit)."""
    try:
        click(bus, item, menu_path, entry_id)
    except GLib.Error as e:
        if not e.matches(Gio.dbus_error_quark(), Gio.DBusError.NO_REPLY):
            raise


def describe(entry):
    """(label, enabled) of one dbusmenu entry; a separator is ("-", True). An
    empty submenu is exported as a plain entry, so kinds are not compared."""
    _, props, _ = entry
    if props.get("type") == "separator":
        return ("-", True)
    return (props.get("label", ""), props.get("enabled", True))


# --- the display's side: Xlib through ctypes ----------------------------------

class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XUnmapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("from_configure", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("xunmap", XUnmapEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


class XSizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
                ("max_width", ctypes.c_int), ("max_height", ctypes.c_int),
                ("width_inc", ctypes.c_int), ("height_inc", ctypes.c_int),
                ("min_aspect", ctypes.c_int * 2), ("max_aspect", ctypes.c_int * 2),
                ("base_width", ctypes.c_int), ("base_height", ctypes.c_int),
                ("win_gravity", ctypes.c_int)]


class X:
    IS_VIEWABLE = 2
    P_MIN_SIZE = 1 << 4
    DESTROY_NOTIFY = 17
    UNMAP_NOTIFY = 18
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                        ctypes.POINTER(ctypes.c_char_p)]
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.POINTER(XWindowAttributes)]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.POINTER(XEvent)]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.lib.XPending.argtypes = [ctypes.c_void_p]
        self.lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(XClassHint)]
        self.lib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
        self.lib.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        self.lib.XGetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                               ctypes.POINTER(XSizeHints),
                                               ctypes.POINTER(ctypes.c_long)]
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.dpy = self.lib.XOpenDisplay(None)
        if not self.dpy:
            raise Failure("no X display")
        self.root = self.lib.XDefaultRootWindow(self.dpy)

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        if not self.lib.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(n)):
            return []
        found = [children[i] for i in range(n.value)]
        if children:
            self.lib.XFree(children)
        return found

    def top_levels(self):
        return self.children(self.root)

    def selection_owner(self, name):
        return self.lib.XGetSelectionOwner(self.dpy, self.lib.XInternAtom(self.dpy, name, 0))

    def pid_of(self, window):
        """_NET_WM_PID of the window, or None."""
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        n, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        atom = self.lib.XInternAtom(self.dpy, b"_NET_WM_PID", 0)
        if self.lib.XGetWindowProperty(self.dpy, window, atom, 0, 1, 0, 6,  # XA_CARDINAL
                                       ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n),
                                       ctypes.byref(after), ctypes.byref(data)) != 0:
            return None
        pid = data[0] if n.value == 1 else None
        if data:
            self.lib.XFree(data)
        return pid

    def embedded(self, pid):
        """The shown windows of process `pid` held inside another window, as an
        XEmbed tray holds the icons it shows."""
        found = []

        def walk(window, nested):
            for child in self.children(window):
                if nested and self.pid_of(child) == pid and self.viewable(child):
                    found.append(child)
                walk(child, True)
        walk(self.root, False)
        return found

    def on_screen(self, window):
        """(x, y, width, height) of the window in root coordinates."""
        a = self.attributes(window)
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.lib.XTranslateCoordinates(self.dpy, window, self.root, 0, 0, ctypes.byref(x),
                                       ctypes.byref(y), ctypes.byref(child))
        return x.value, y.value, a.width, a.height

    def popups(self):
        """The shown windows that no window manager would frame: menus and tooltips."""
        shown = []
        for w in self.top_levels():
            a = self.attributes(w)
            if a.override_redirect and a.map_state == self.IS_VIEWABLE:
                shown.append(w)
        return shown

    def right_click(self, window, x, y):
        """A right click at (x, y) inside the window, as the mouse sends it."""
        a = self.attributes(window)
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, a.x + x, a.y + y, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 3, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 3, 0, 0)
        self.lib.XFlush(self.dpy)

    def find(self, title):
        """The top-level window with this title, or None; a shown one first
        (a toolkit may keep hidden windows of the same name)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        self.lib.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(n))
        found = None
        for i in range(n.value):
            name = ctypes.c_char_p()
            if self.lib.XFetchName(self.dpy, children[i], ctypes.byref(name)) and name.value:
                if name.value == title and (found is None or self.viewable(children[i])):
                    found = children[i]
                self.lib.XFree(name)
        if children:
            self.lib.XFree(children)
        return found

    def attributes(self, window):
        attrs = XWindowAttributes()
        self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs))
        return attrs

    def wm_class(self, window):
        """(instance, class) of WM_CLASS as the X server holds it."""
        hint = XClassHint()
        if not self.lib.XGetClassHint(self.dpy, window, ctypes.byref(hint)):
            return None
        names = (hint.res_name.decode(), hint.res_class.decode())
        return names

    def min_size(self, window):
        """The minimum size of WM_NORMAL_HINTS, or None when the window sets none."""
        hints = XSizeHints()
        supplied = ctypes.c_long()
        if not self.lib.XGetWMNormalHints(self.dpy, window, ctypes.byref(hints), ctypes.byref(supplied)):
            return None
        if not hints.flags & self.P_MIN_SIZE:
            return None
        return (hints.min_width, hints.min_height)

    def viewable(self, window):
        return self.attributes(window).map_state == self.IS_VIEWABLE

    def watch_root(self):
        """From now on, root_events() reports the maps, unmaps and ends of
        top-level windows."""
        self.seen = []
        self.lib.XSelectInput(self.dpy, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
        # Sent is not enough: the server may still serve an older client first,
        # and events from before the selection is in place are never reported.
        self.lib.XSync(self.dpy, 0)

    def root_events(self):
        """(type, sent by a client, window) of each event since watch_root(), in order."""
        ev = XEvent()
        while self.lib.XPending(self.dpy):
            self.lib.XNextEvent(self.dpy, ctypes.byref(ev))
            # UnmapNotify and DestroyNotify lay out their first fields alike.
            self.seen.append((ev.xunmap.type, bool(ev.xunmap.send_event), ev.xunmap.window))
        return self.seen

    def withdrawn_before_destroyed(self, window):
        """None until the window is destroyed; then whether its client withdrew it
        first (the synthetic UnmapNotify a client sends to the root), rather than
        the window going down with its ended client."""
        events = [(kind, sent) for kind, sent, w in self.root_events() if w == window]
        if (self.DESTROY_NOTIFY, False) not in events:
            return None
        return (self.UNMAP_NOTIFY, True) in events[:events.index((self.DESTROY_NOTIFY, False))]

    def close(self, window):
        """What a window manager sends when the close button is pressed."""
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.lib.XFlush(self.dpy)


def grab(x, y, width, height):
    Gdk.init([])
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    if pixbuf is None:
        raise Failure("screenshot failed")
    return pixbuf


def screenshot(attrs, path):
    grab(attrs.x, attrs.y, attrs.width, attrs.height).savev(path, "png", [], [])


def dark_share(pixbuf):
    """The share of the picture's pixels that are near black: the program's icon
    is a dark square, GTK's missing-image icon is light."""
    data = pixbuf.get_pixels()
    step, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    pixels = [data[row * stride + col * step: row * stride + col * step + 3]
              for row in range(pixbuf.get_height()) for col in range(pixbuf.get_width())]
    return sum(1 for p in pixels if max(p) < 64) / max(1, len(pixels))


# --- the run -------------------------------------------------------------------

def private_env(home, accessibility=False):
    """The environment of a program whose home and XDG folders are under `home`."""
    env = dict(os.environ)
    run_dir = os.path.join(home, "run")
    os.makedirs(run_dir, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR=run_dir, VANTREL_LOG_BRIDGE="1")
    if accessibility:
        env.pop("NO_AT_BRIDGE", None)
    else:
        env["NO_AT_BRIDGE"] = "1"
    return env


class Child:
    """A started process whose output is kept and whose standard error is echoed."""

    def __init__(self, args, env, tag):
        self.tag = tag
        # A group of its own, so that stopping it also stops what it started.
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.out = []
        self.err = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.out), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.err), daemon=True).start()

    def _read(self, stream, into):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if into is self.err:
                sys.stderr.write("  %s: %s\n" % (self.tag, line))
            with self.lock:
                into.append(line)

    def lines(self, which):
        with self.lock:
            return list(self.out if which == "out" else self.err)

    def has(self, line):
        return line in self.lines("err")

    def count(self, line):
        return self.lines("err").count(line)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


def gtk_complaints(program):
    """The GTK and GDK criticals and GTK warnings the program wrote to standard error."""
    return [line for line in program.lines("err")
            if any(k in line for k in ("Gtk-CRITICAL", "Gtk-WARNING", "Gdk-CRITICAL"))]


def start_program(path, home, env=None):
    return Child([path], dict(private_env(home), **(env or {})), "program")


def no_menu_on_right_click(x, window, scheme):
    """The web engine's menu (Back, Forward, Stop, Reload) does not open on the page."""
    before = set(x.popups())
    x.right_click(window, 210, 40)  # on the header's text
    pump(2)
    check(set(x.popups()) <= before, "a right click on the page opens no menu (%s scheme)" % scheme)


def dark_scheme_run(program_path, artifacts):
    """The program with GTK's dark theme, which the page follows: a screenshot;
    then a SIGTERM, which takes the window off the screen as quitting starts."""
    home = tempfile.mkdtemp(prefix="vantrel-smoke-dark-")
    program = start_program(program_path, home, {"GTK_THEME": "Adwaita:dark"})
    try:
        check(pump(90, lambda: program.count(LOADED) > 0),
              "the main window loads its page in the dark scheme")
        x = X()
        pump(30, lambda: x.find(TITLE) is not None and x.viewable(x.find(TITLE)))
        window = x.find(TITLE)
        check(window is not None and x.viewable(window), "the main window is shown in the dark scheme")
        pump(3)  # let the page paint its first answers
        shot = os.path.join(artifacts, "main-window-dark.png")
        screenshot(x.attributes(window), shot)
        check(os.path.getsize(shot) > 0, "screenshot saved to " + shot)
        no_menu_on_right_click(x, window, "dark")
        # Ended by a logout: the window goes off the screen as quitting starts,
        # not only with the process.
        x.watch_root()
        sent = time.monotonic()
        os.kill(program.proc.pid, signal.SIGTERM)
        withdrawn = (pump(60, lambda: x.withdrawn_before_destroyed(window) is not None)
                     and x.withdrawn_before_destroyed(window))
        check(withdrawn, "a SIGTERM takes the window off the screen before the program ends (%.1f s; %s)" % (
            time.monotonic() - sent,
            "window %#x, root events %s, program %s" % (
                window, x.root_events(),
                "running" if program.running() else "ended with %s" % program.proc.returncode)))
        check(pump(20, lambda: not program.running()) and program.proc.returncode == 0,
              "the program then ends with 0")
    finally:
        program.stop()


NO_TRAY = "tray: no tray host; closing the window quits"
TRAY = "tray: a tray host shows the icon"


def no_tray_run(program_path, bus):
    """Without a tray host nothing could bring a hidden window back: closing
    the window quits. The program follows a host that comes and goes."""
    home = tempfile.mkdtemp(prefix="vantrel-smoke-no-tray-")
    program = start_program(program_path, home)
    try:
        check(pump(90, lambda: program.count(LOADED) > 0),
              "the main window loads its page without a tray host")
        check(pump(30, lambda: program.count(NO_TRAY) == 1), "the program sees no tray host")
        watcher = tray_host(bus)
        check(pump(30, lambda: program.count(TRAY) == 1 and len(watcher.items) == 1),
              "a tray host that comes is seen, and the icon registers with it")
        watcher.stop()
        check(pump(30, lambda: program.count(NO_TRAY) == 2), "a tray host that goes is seen")
        x = X()
        pump(30, lambda: x.find(TITLE) is not None and x.viewable(x.find(TITLE)))
        window = x.find(TITLE)
        check(window is not None and x.viewable(window), "the main window is shown")
        pump(2)  # let the page read the status
        x.close(window)
        check(pump(20, lambda: not program.running()), "closing the window without a tray host ends the program")
        check(program.proc.returncode == 0, "the exit code after that close is 0")
    finally:
        program.stop()


def loaded_main_window(program, x, what):
    """The program's shown main window, once its page has loaded."""
    check(pump(90, lambda: program.count(LOADED) > 0 or not program.running()) and program.running(),
          "the main window loads its page " + what)
    pump(30, lambda: x.find(TITLE) is not None and x.viewable(x.find(TITLE)))
    window = x.find(TITLE)
    check(window is not None and x.viewable(window), "the main window is shown " + what)
    return window


def start_xembed_tray(x):
    tray = Child(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                  "--height", "32", "--SetDockType", "false"], dict(os.environ), "trayer")
    check(pump(30, lambda: x.selection_owner(b"_NET_SYSTEM_TRAY_S0") != 0),
          "an XEmbed tray (trayer) takes the tray selection")
    return tray


def xembed_tray_run(program_path, x, artifacts):
    """With an XEmbed tray and no watcher, AppIndicator falls back to an icon in
    that tray: at the first start in a fresh home it shows the program's own icon
    from the icon theme; closing the window hides it, and GDK and GTK say nothing."""
    home = tempfile.mkdtemp(prefix="vantrel-smoke-xembed-")
    program = start_program(program_path, home)
    try:
        window = loaded_main_window(program, x, "beside an XEmbed tray")
        pid = program.proc.pid
        check(pump(30, lambda: program.count(TRAY) == 1 and x.embedded(pid)),
              "the icon is in the XEmbed tray, and the program counts on it")
        icon = grab(*x.on_screen(x.embedded(pid)[0]))
        icon.savev(os.path.join(artifacts, "xembed-icon.png"), "png", [], [])
        share = dark_share(icon)
        check(share > 0.25, "the icon in the XEmbed tray is the program's own (%d%% dark)" % (share * 100))
        x.close(window)
        check(pump(30, lambda: not x.viewable(window)), "closing the window beside an XEmbed tray hides it")
        before = program.count(ROUND_TRIP)
        check(pump(30, lambda: program.count(ROUND_TRIP) > before) and program.running(),
              "the program runs on with its window hidden")
        complaints = gtk_complaints(program)
        check(not complaints, "no GTK or GDK critical from start to a close to the XEmbed tray (%r)"
              % complaints)
    finally:
        program.stop()


def watcher_without_host_run(program_path, bus, x):
    """A watcher that no host has registered with, beside an XEmbed tray:
    AppIndicator registers the icon with the watcher and does not fall back, so
    the XEmbed tray stays empty. Closing the window quits; it may hide only
    while the icon is really in the XEmbed tray."""
    watcher = tray_host(bus, host=False)
    home = tempfile.mkdtemp(prefix="vantrel-smoke-no-host-")
    program = start_program(program_path, home)
    try:
        window = loaded_main_window(program, x, "with a watcher that has no host")
        check(pump(30, lambda: len(watcher.items) == 1 and (program.has(TRAY) or program.has(NO_TRAY))),
              "the icon registers with the watcher, and the program says whether a host shows it")
        counts_on_tray = [line for line in program.lines("err") if line in (TRAY, NO_TRAY)][-1] == TRAY
        if counts_on_tray:
            check(bool(x.embedded(program.proc.pid)),
                  "the program counts on a tray host only with its icon in the XEmbed tray")
        x.close(window)
        if counts_on_tray:
            check(pump(30, lambda: not x.viewable(window)) and program.running(),
                  "closing the window hides it, the icon being in the XEmbed tray")
        else:
            check(pump(30, lambda: not program.running()),
                  "closing the window quits, as nothing shows the icon")
            check(program.proc.returncode == 0, "the exit code after that close is 0")
    finally:
        program.stop()
        watcher.stop()


def xembed_runs(program_path, bus, artifacts):
    x = X()
    tray = start_xembed_tray(x)
    try:
        xembed_tray_run(program_path, x, artifacts)
        watcher_without_host_run(program_path, bus, x)
    finally:
        tray.stop()


def main():
    program_path, artifacts = sys.argv[1], sys.argv[2]
    os.makedirs(artifacts, exist_ok=True)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    no_tray_run(program_path, bus)
    xembed_runs(program_path, bus, artifacts)
    watcher = tray_host(bus)

    home = tempfile.mkdtemp(prefix="vantrel-smoke-")
    program = start_program(program_path, home)
    try:
        run(program, bus, watcher, home, artifacts)
    finally:
        program.stop()
    dark_scheme_run(program_path, artifacts)


def run(program, bus, watcher, home, artifacts):
    check(pump(90, lambda: program.count(LOADED) > 0 or not program.running()) and program.running(),
          "the main window loads its page from app://")
    check(pump(30, lambda: program.count(ROUND_TRIP) > 0), "a bridge call (status) round-trips")
    check(not os.path.exists(os.path.join(home, "config", "vantrel", "desktop.json")),
          "nothing is written to the settings file at start")

    check(pump(30, lambda: len(watcher.items) > 0), "the tray icon registers with the tray host")
    item = watcher.items[0]
    icon = (item_property(bus, item, "IconName"), item_property(bus, item, "IconThemePath"))
    check(icon == (APP_ID, ""),
          "the tray icon is the one the program installs in the icon theme, with no folder of its own (%r)"
          % (icon,))
    menu_path, layout = menu_layout(bus, item)
    entries = [describe(e) for e in layout[2]]
    check(entries == [("Open Vantrel", True), ("-", True), ("Send clipboard to\u2026", False),
                      ("Send a file to\u2026", False), ("Ring\u2026", False), ("-", True),
                      ("Quit", True)],
          "the tray menu lists its entries in order, device submenus disabled while signed out")
    ids = {describe(e)[0]: e[0] for e in layout[2]}

    x = X()
    window = None
    pump(30, lambda: x.find(TITLE) is not None and x.viewable(x.find(TITLE)))
    window = x.find(TITLE)
    check(window is not None and x.viewable(window), "the main window is shown")
    attrs = x.attributes(window)
    check((attrs.width, attrs.height) == (420, 560), "the main window is 420 x 560")
    check(x.min_size(window) == MAIN_MIN_SIZE,
          "the main window cannot be made smaller than %d x %d (%r)" % (MAIN_MIN_SIZE + (x.min_size(window),)))
    entry = os.path.join(home, "data", "applications", APP_ID + ".desktop")
    check(pump(30, lambda: os.path.exists(entry)), "the menu entry is written")
    with open(entry, encoding="utf-8") as f:
        wm_class_line = [line.strip() for line in f if line.startswith("StartupWMClass=")]
    check(x.wm_class(window) == (APP_ID, APP_ID) and wm_class_line == ["StartupWMClass=" + APP_ID],
          "the window's class names the menu entry %s.desktop, which names it back (%r, %r)"
          % (APP_ID, x.wm_class(window), wm_class_line))
    pump(2)  # let the page paint its first answers
    shot = os.path.join(artifacts, "main-window.png")
    screenshot(x.attributes(window), shot)
    check(os.path.getsize(shot) > 0, "screenshot saved to " + shot)
    no_menu_on_right_click(x, window, "light")

    x.close(window)
    check(pump(30, lambda: not x.viewable(window)), "with a tray host, closing the main window hides it")
    before = program.count(ROUND_TRIP)
    check(pump(30, lambda: program.count(ROUND_TRIP) > before) and program.running(),
          "the program and the hidden page keep running")

    click(bus, item, menu_path, ids["Open Vantrel"])
    check(pump(30, lambda: x.viewable(window)), "\"Open Vantrel\" shows the main window again")

    # A second launch in the same session (autostart plus a manual start):
    # it shows the first copy's window and ends with 0, one copy runs on.
    x.close(window)
    check(pump(30, lambda: not x.viewable(window)), "the main window is hidden again")
    second = start_program(program.proc.args[0], home)
    check(pump(60, lambda: not second.running()), "a second launch ends by itself")
    check(second.proc.returncode == 0, "the second launch exits with 0")
    check(pump(30, lambda: x.viewable(window)), "the second launch shows the first copy's window")
    check(program.running() and len(watcher.items) == 1, "one copy runs, with one tray icon")

    click_quit(bus, item, menu_path, ids["Quit"])
    check(pump(20, lambda: not program.running()), "\"Quit\" ends the program")
    check(program.proc.returncode == 0, "the exit code after \"Quit\" is 0")
    complaints = gtk_complaints(program)
    check(not complaints, "no Gtk-CRITICAL or Gtk-WARNING from start to quit (%r)" % complaints)


if __name__ == "__main__":
    try:
        main()
    except Failure as f:
        print("FAILED:", f, flush=True)
        sys.exit(1)
