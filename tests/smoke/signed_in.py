#!/usr/bin/python3
"""The real program signed in to the fake service's demo data, on a virtual
display and a private bus (run under `xvfb-run -a dbus-run-session`).

It stands in for the tray host, as smoke.py does, and checks: the program asks
the service for its devices with the demo's token; the tray menu lists them;
the service's message reaches the notification server with its buttons, and
so do the received text and an automation's notification; the page's Home shows the devices and the
connection (read through the page's accessibility tree) and what was
received; the announced file lands in the save folder; an open question gets
its window, and a right click in its text field offers the editing menu; a
screenshot of Home is saved; "Quit" ends the program with 0, and from start
through the tray's rebuild for the device list to quit it wrote no GTK
critical or warning.

  signed_in.py program PROGRAM FAKE_SERVICE ARTIFACT_DIR
      starts the fake service and the program itself
  signed_in.py demo SCRIPT PROGRAM FAKE_SERVICE ARTIFACT_DIR
      runs scripts/demo with those programs, then also checks that the script
      ends with the program and stops the fake service
"""

import json
import os
import re
import shutil
import socket
import sys
import tempfile
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from smoke import (TITLE, BusService, Child, Failure, X, check, click_quit, describe,  # noqa: E402
                   gtk_complaints, menu_layout, private_env, pump, screenshot, tray_host)

DEVICES = ["Pixel 8", "Work laptop", "Kitchen tablet"]
FILE_NAME = "Welcome to Vantrel.txt"
QUESTION_WINDOW = re.compile(r"^bridge: ask-10[12] ask_get ok$")
QUESTIONS = ["Dim the living room lights?", "What did you work on today?"]
A11Y_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


# --- the desktop's notification server ------------------------------------------

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""


class NotificationServer(BusService):
    """Records each notification as (summary, body, [button labels])."""

    def __init__(self, bus):
        self.shown = []
        super().__init__(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         NOTIFICATIONS_XML)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
        elif method == "Notify":
            _, _, _, summary, body, actions, _, _ = params.unpack()
            self.shown.append((summary, body, actions[1::2]))
            invocation.return_value(GLib.Variant("(u)", (len(self.shown),)))
        else:
            invocation.return_value(None)


# --- the fake service ------------------------------------------------------------

def requests_to(service_url, path):
    with urllib.request.urlopen(service_url + "/__fake/requests", timeout=10) as r:
        return [q for q in json.load(r) if q["path"] == path]


def header(request, name):
    for n, v in request["headers"]:
        if n.lower() == name.lower():
            return v
    return None


def refuses(service_url):
    port = int(service_url.rsplit(":", 1)[1])
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return False
    except OSError:
        return True


# --- the page, through the accessibility tree -------------------------------------

def document_texts(limit=20000):
    """The names and texts inside each web page on the accessibility bus, one
    set per page (the tray menu's own entries are not among them)."""
    pages = []
    seen = 0

    def walk(node, depth, texts):
        nonlocal seen
        if node is None or depth > 80 or seen > limit:
            return
        seen += 1
        try:
            if texts is None and node.get_role() == Atspi.Role.DOCUMENT_WEB:
                texts = set()
                pages.append(texts)
            if texts is not None:
                name = node.get_name()
                if name:
                    texts.add(name.strip())
                if "Text" in node.get_interfaces():
                    content = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
                    if content:
                        texts.add(content.strip())
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i), depth + 1, texts)
        except gi.repository.GLib.Error:
            pass  # an object that went away meanwhile

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        walk(desktop.get_child_at_index(i), 0, None)
    return pages


def text_field_extents(name):
    """(x, y, width, height) on screen of the first text field labelled `name`, or None."""
    found = []

    def walk(node, depth):
        if node is None or depth > 80 or found:
            return
        try:
            if node.get_role() == Atspi.Role.ENTRY and node.get_name() == name:
                e = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
                found.append((e.x, e.y, e.width, e.height))
                return
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i), depth + 1)
        except gi.repository.GLib.Error:
            pass

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        walk(desktop.get_child_at_index(i), 0)
    return found[0] if found else None


def a_page_shows(wanted):
    """Whether one web page holds each wanted text as a whole text of its own."""
    return any(all(w in texts for w in wanted) for texts in document_texts())


# --- the run -----------------------------------------------------------------------

def start_accessibility_bus(bus):
    """The accessibility bus's launcher, started by the test: the private
    session bus starts no installed service, this one included."""
    a11y = Child([A11Y_BUS_LAUNCHER], dict(os.environ), "a11y")

    def launched():
        owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", ("org.a11y.Bus",)),
                              GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 1000, None)
        return owner.unpack()[0] or not a11y.running()

    check(pump(30, launched) and a11y.running(), "the accessibility bus starts")
    Atspi.init()
    return a11y


def start_fake(fake_path):
    fake = Child([fake_path, "--demo"], dict(os.environ), "fake")
    check(pump(30, lambda: len(fake.lines("out")) >= 2 or not fake.running()) and fake.running(),
          "the fake service starts with its demo data")
    port, settings = fake.lines("out")[:2]
    check(port.startswith("PORT ") and settings.startswith("SETTINGS "), "it says its port and settings")
    return fake, "http://127.0.0.1:" + port[5:], json.loads(settings[9:])


def start_program(program_path, fake_path, home):
    fake, service_url, settings = start_fake(fake_path)
    downloads = os.path.join(home, "Downloads")
    settings["save_dir"] = downloads
    os.makedirs(os.path.join(home, "config", "vantrel"), mode=0o700)
    with open(os.path.join(home, "config", "vantrel", "desktop.json"), "w") as f:
        json.dump(settings, f)
    program = Child([program_path], private_env(home, accessibility=True), "program")
    return program, fake, service_url, settings["access_token"], downloads


def start_demo(script, program_path, fake_path, home):
    env = private_env(home, accessibility=True)
    env.update(VANTREL_DEMO_PROGRAM=program_path, VANTREL_DEMO_FAKE=fake_path)
    demo = Child([script], env, "demo")
    said = {}

    def address():
        for line in demo.lines("err"):
            m = re.match(r"Fake Vantrel service at (http://127\.0\.0\.1:\d+) ", line)
            if m:
                said["url"] = m.group(1)
            m = re.match(r"Demo folder: (.*)$", line)
            if m:
                said["folder"] = m.group(1)
        return ("url" in said and "folder" in said) or not demo.running()

    check(pump(60, address) and demo.running(), "scripts/demo starts the fake service and says where")
    with open(os.path.join(said["folder"], "config", "vantrel", "desktop.json")) as f:
        settings = json.load(f)
    check(settings["api_url"] == said["url"], "the demo's settings name the fake service")
    return demo, None, said["url"], settings["access_token"], settings["save_dir"]


def run(mode, program, fake, service_url, token, downloads, bus, watcher, notifications, artifacts,
        shot_name):
    loaded = "shell: loaded app://localhost/index.html in main"
    check(pump(90, lambda: program.has(loaded) or not program.running()) and program.running(),
          "the main window loads its page")

    check(pump(60, lambda: any(header(r, "Authorization") == "Bearer " + token
                               for r in requests_to(service_url, "/transfers/devices"))),
          "the program asks the service for its devices with the demo's token")

    check(pump(30, lambda: len(watcher.items) > 0), "the tray icon registers with the tray host")
    item = watcher.items[0]

    check(pump(60, lambda: any(summary == "Build finished" and buttons == ["Open dashboard", "Copy build id"]
                               for summary, _, buttons in notifications.shown)),
          "the service's message is shown as a notification with its two buttons")
    check(pump(30, lambda: any(summary == "Text from Pixel 8" for summary, _, _ in notifications.shown)),
          "and the received text as one of its own")
    check(pump(30, lambda: any(summary == "Automations are running" for summary, _, _ in notifications.shown)),
          "and the notification an automation sent")

    def send_clipboard_menu():
        _, layout = menu_layout(bus, item)
        for entry in layout[2]:
            if describe(entry)[0] == "Send clipboard to\u2026":
                return entry
        return None

    listed = []

    def menu_lists_devices():
        entry = send_clipboard_menu()
        listed[:] = [describe(e)[0] for e in entry[2]] if entry is not None else []
        return sorted(listed) == sorted(["Pixel 8  \u25CF", "Work laptop", "Kitchen tablet  \u25CF",
                                         "Browser (Send page)"])

    check(pump(60, menu_lists_devices),
          "the tray menu lists the demo devices, online ones marked (it lists %r)" % listed)

    x = X()
    pump(30, lambda: x.find(TITLE) is not None and x.viewable(x.find(TITLE)))
    window = x.find(TITLE)
    check(window is not None and x.viewable(window), "the main window is shown")

    check(pump(60, lambda: a_page_shows(["Connected", "Send to your devices"] + DEVICES)),
          "Home shows the connection and the demo devices")
    check(pump(60, lambda: a_page_shows(["Recently received", FILE_NAME])),
          "Home lists what was received, the file among it")
    saved = os.path.join(downloads, FILE_NAME)
    check(pump(60, lambda: os.path.exists(saved)), "the announced file is downloaded into the save folder")
    with open(saved) as f:
        check(f.read().startswith("Hello from the Vantrel demo."), "with the fake's bytes")
    check(pump(60, lambda: any(QUESTION_WINDOW.match(line) for line in program.lines("err"))),
          "an open question gets its window")
    check(pump(60, lambda: any(a_page_shows([title]) for title in QUESTIONS)),
          "the question window shows its question")

    pump(2)  # let the page paint its latest answers
    shot = os.path.join(artifacts, shot_name)
    screenshot(x.attributes(window), shot)
    check(os.path.getsize(shot) > 0, "screenshot saved to " + shot)

    check(pump(30, lambda: text_field_extents("Your answer") is not None),
          "the text question's field is in the accessibility tree")
    field = text_field_extents("Your answer")
    before = set(x.popups())
    x.right_click(x.root, field[0] + field[2] // 2, field[1] + field[3] // 2)
    check(pump(30, lambda: len(set(x.popups()) - before) > 0),
          "a right click in a text field still opens its editing menu")

    menu_path, layout = menu_layout(bus, item)
    ids = {describe(e)[0]: e[0] for e in layout[2]}
    click_quit(bus, item, menu_path, ids["Quit"])
    check(pump(20, lambda: not program.running()), "\"Quit\" ends the program")
    check(program.proc.returncode == 0, "the exit code after \"Quit\" is 0")
    complaints = gtk_complaints(program)
    check(not complaints, "no Gtk-CRITICAL or Gtk-WARNING from start through the device list's "
          "arrival in the tray to quit (%r)" % complaints)
    if fake is not None:
        fake.proc.terminate()
        check(pump(20, lambda: not fake.running()) and fake.proc.returncode == 0,
              "the fake service ends cleanly when asked")
    if mode == "demo":
        check(pump(20, lambda: refuses(service_url)), "the demo stops the fake service with it")
        folder = os.path.dirname(downloads)
        check(pump(20, lambda: not os.path.exists(folder)), "and removes its folder")


def main():
    mode = sys.argv[1]
    if mode == "program":
        program_path, fake_path, artifacts = sys.argv[2:5]
        script = None
    elif mode == "demo":
        script, program_path, fake_path, artifacts = sys.argv[2:6]
    else:
        raise SystemExit(__doc__)
    os.makedirs(artifacts, exist_ok=True)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    notifications = NotificationServer(bus)
    watcher = tray_host(bus, notifications)
    home = tempfile.mkdtemp(prefix="vantrel-signed-in-")
    fake = None
    program = None
    a11y = start_accessibility_bus(bus)
    try:
        if mode == "program":
            program, fake, url, token, downloads = start_program(program_path, fake_path, home)
            run(mode, program, fake, url, token, downloads, bus, watcher, notifications, artifacts,
                "home-signed-in.png")
        else:
            program, fake, url, token, downloads = start_demo(script, program_path, fake_path, home)
            run(mode, program, fake, url, token, downloads, bus, watcher, notifications, artifacts,
                "demo-main-window.png")
    finally:
        for child in (program, fake, a11y):
            if child is not None:
                child.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Failure as f:
        print("FAILED:", f, flush=True)
        sys.exit(1)
