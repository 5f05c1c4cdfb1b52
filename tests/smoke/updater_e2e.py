#!/usr/bin/python3
"""The real program updates itself from a loopback HTTPS server.

Run under `xvfb-run -a dbus-run-session`. Makes a test CA, a minisign key and a
signed package of a newer version at test time, serves them over HTTPS on
127.0.0.1, and starts the program with a fresh home and the update test hook
pointing at that server, with start at login turned on for it. After its
first check (20 s after start) the program must have tried the new program
(`--version`), installed the package under ~/.local/share/vantrel-desktop,
switched `current` and ~/.local/bin/vantrel-desktop to it, pointed the menu
entry, its icon and the start-at-login entry at that stable path, and executed
the new program in its own process with its own arguments: the new program
writes its process id and arguments to a file and exits 0.

Then a package whose program answers its trial but can no longer be executed
afterwards: the program installs it, hides its tray icon for the restart,
shows it again when the exec fails, switches the links back, runs on, and
"Quit" still ends it with exit code 0.

usage: updater_e2e.py PROGRAM
"""

import base64
import http.server
import io
import json
import os
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

from smoke import Failure, check, click_quit, describe, menu_layout, pump, tray_host  # beside this file
from gi.repository import Gio, GLib  # noqa: E402  (smoke.py picks the versions)

NEW_VERSION = "0.99.0"
ARGS = ["--from-e2e", "two words"]
NEW_PROGRAM = """#!/bin/sh
if [ "$1" = --version ]; then echo %s; exit 0; fi
printf '%%s\\n' "$$" "$@" > "$VANTREL_E2E_MARKER"
""" % NEW_VERSION
APP_ID = "app.vantrel.desktop"


def run(*cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d):
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Vantrel E2E CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=d)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=d)


def make_package(path, program_text):
    data = program_text.encode()
    with tarfile.open(path, "w:gz") as tar:
        info = tarfile.TarInfo("vantrel-desktop")
        info.size = len(data)
        info.mode = 0o755
        tar.addfile(info, io.BytesIO(data))


def serve(root, ca_dir):
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=root, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def prepare(tmp, version, program_text):
    """A CA, a key, a signed package of `version` holding `program_text` as the
    program, served over HTTPS; the program's environment with the test hook."""
    home = os.path.join(tmp, "home")
    www = os.path.join(tmp, "www")
    os.makedirs(home)
    os.makedirs(www)
    make_ca(tmp)
    run("minisign", "-G", "-W", "-p", "release.pub", "-s", "release.key", cwd=tmp)
    package = os.path.join(www, "package.tar.gz")
    make_package(package, program_text)
    run("minisign", "-S", "-s", os.path.join(tmp, "release.key"), "-m", package,
        "-x", os.path.join(tmp, "package.minisig"), "-t", "version:" + version)
    server = serve(www, tmp)
    base = "https://127.0.0.1:%d" % server.server_address[1]
    with open(os.path.join(tmp, "package.minisig"), "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    with open(os.path.join(www, "desktop.json"), "w") as f:
        json.dump({"version": version, "platforms": {
            "linux-x86_64-tar": {"url": base + "/package.tar.gz", "signature": signature}}}, f)
    with open(os.path.join(tmp, "release.pub"), "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    env = dict(os.environ, HOME=home, NO_AT_BRIDGE="1",
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_STATE_HOME=os.path.join(home, ".local/state"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               VANTREL_UPDATE_ENDPOINT=base + "/desktop.json",
               VANTREL_UPDATE_PUBKEY=pubkey,
               VANTREL_UPDATE_CA=os.path.join(tmp, "ca.pem"),
               VANTREL_E2E_MARKER=os.path.join(tmp, "marker"))
    env.pop("VANTREL_UPDATE_INSECURE_HTTP", None)
    return server, home, env


class Program:
    def __init__(self, path, env, tmp):
        self.log_path = os.path.join(tmp, "program.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([path] + ARGS, env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def running(self):
        return self.proc.poll() is None

    def stop(self, failed):
        if self.running():
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        if failed:
            with open(self.log_path, "rb") as f:
                sys.stderr.write(f.read().decode(errors="replace")[-4000:])


def entry_value(path, key):
    """The value of `key` in a desktop entry's [Desktop Entry] group."""
    group = None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and line.startswith(key + "="):
                return line[len(key) + 1:]
    return None


def output_of(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def turn_on_start_at_login(home, program_path):
    autostart = os.path.join(home, ".config/autostart")
    os.makedirs(autostart)
    with open(os.path.join(autostart, APP_ID + ".desktop"), "w") as f:
        f.write('[Desktop Entry]\nType=Application\nName=Vantrel\nExec="%s"\n'
                'X-GNOME-Autostart-enabled=true\n' % program_path)


def check_desktop_entries_start(home, version):
    stable = os.path.join(home, ".local/bin/vantrel-desktop")
    data = os.path.join(home, ".local/share")
    for entry in (os.path.join(data, "applications", APP_ID + ".desktop"),
                  os.path.join(home, ".config/autostart", APP_ID + ".desktop")):
        check(os.path.exists(entry), "%s exists" % entry)
        exec_line = entry_value(entry, "Exec")
        check(exec_line == '"%s"' % stable, "%s starts the stable path: %r" % (entry, exec_line))
    menu = os.path.join(data, "applications", APP_ID + ".desktop")
    check(entry_value(menu, "Icon") == APP_ID, "the menu entry names the icon")
    for icon in ("scalable/apps/%s.svg" % APP_ID, "48x48/apps/%s.png" % APP_ID,
                 "256x256/apps/%s.png" % APP_ID):
        path = os.path.join(data, "icons/hicolor", icon)
        check(os.path.getsize(path) > 0, "the icon is in the theme: " + icon)
    said = output_of(stable, "--version").strip()
    check(said == version, "the stable path starts the new version: %r" % said)


def installed(home, version):
    data = os.path.join(home, ".local/share/vantrel-desktop")
    try:
        return os.readlink(os.path.join(data, "current")) == "versions/" + version
    except OSError:
        return False


def updates_and_runs_the_new_version(program_path):
    with tempfile.TemporaryDirectory(prefix="vantrel-update-e2e-") as tmp:
        server, home, env = prepare(tmp, NEW_VERSION, NEW_PROGRAM)
        turn_on_start_at_login(home, program_path)
        program = Program(program_path, env, tmp)
        failed = True
        try:
            # Hang guard: the first check comes 20 s after start.
            check(pump(150, lambda: not program.running()), "the program ends after its update")
            check(program.proc.returncode == 0, "with exit code 0 (got %s)" % program.proc.returncode)
            marker = env["VANTREL_E2E_MARKER"]
            check(os.path.exists(marker), "the new version ran")
            with open(marker) as f:
                lines = f.read().splitlines()
            check(lines[0] == str(program.proc.pid), "in the program's own process (pid %s)" % program.proc.pid)
            check(lines[1:] == ARGS, "with the program's own arguments: %r" % lines[1:])
            data = os.path.join(home, ".local/share/vantrel-desktop")
            check(installed(home, NEW_VERSION), "current points at the new version")
            check(os.readlink(os.path.join(home, ".local/bin/vantrel-desktop"))
                  == os.path.join(data, "current/vantrel-desktop"),
                  "~/.local/bin/vantrel-desktop points at current")
            check(not os.listdir(os.path.join(home, ".cache/vantrel-desktop/updates")),
                  "no download left behind")
            check_desktop_entries_start(home, NEW_VERSION)
            failed = False
        finally:
            program.stop(failed)
            server.shutdown()


def keeps_running_when_the_new_version_cannot_start(program_path, bus, watcher):
    version = "0.98.0"
    # Answers its trial, then takes away its own right to be executed.
    program_text = '#!/bin/sh\nchmod a-x "$0"\necho %s\n' % version
    with tempfile.TemporaryDirectory(prefix="vantrel-update-e2e-") as tmp:
        server, home, env = prepare(tmp, version, program_text)
        watcher.items.clear()  # the first program's item is gone
        program = Program(program_path, env, tmp)
        failed = True
        try:
            check(pump(90, lambda: len(watcher.items) > 0), "the tray icon registers")
            sender, path = watcher.items[-1]
            statuses = []
            bus.signal_subscribe(None, "org.kde.StatusNotifierItem", "NewStatus", None, None,
                                 Gio.DBusSignalFlags.NONE,
                                 lambda *a: statuses.append(a[5].unpack()[0]), None)
            check(pump(150, lambda: statuses[-2:] == ["Passive", "Active"] or not program.running()),
                  "the tray icon is hidden for the restart and comes back: %r (running: %s)"
                  % (statuses, program.running()))
            check(program.running() and not os.path.exists(env["VANTREL_E2E_MARKER"]),
                  "the program runs on when executing the new version fails")
            data = os.path.join(home, ".local/share/vantrel-desktop")
            # The links go back just after the tray icon comes back.
            check(pump(30, lambda: not os.path.lexists(os.path.join(data, "current"))
                       and not os.path.lexists(os.path.join(home, ".local/bin/vantrel-desktop"))),
                  "the links are switched back to the running program")
            menu = os.path.join(home, ".local/share/applications", APP_ID + ".desktop")
            check(pump(30, lambda: entry_value(menu, "Exec") == '"%s"' % os.path.realpath(program_path)),
                  "the menu entry starts the running program again: %r" % entry_value(menu, "Exec"))
            # The id was let go for the new program and must be held again, or a
            # second launch would start a second copy.
            owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner",
                                  GLib.Variant("(s)", ("app.vantrel.desktop",)),
                                  GLib.VariantType.new("(b)"), Gio.DBusCallFlags.NONE, 2000, None)
            check(owner.unpack()[0], "the program holds its application id again")
            menu_path, layout = menu_layout(bus, (sender, path))
            ids = {describe(entry)[0]: entry[0] for entry in layout[2]}
            click_quit(bus, (sender, path), menu_path, ids["Quit"])
            check(pump(20, lambda: not program.running()), "\"Quit\" still ends it")
            check(program.proc.returncode == 0, "with exit code 0")
            failed = False
        finally:
            program.stop(failed)
            server.shutdown()


def main():
    program_path = sys.argv[1]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = tray_host(bus)
    updates_and_runs_the_new_version(program_path)
    keeps_running_when_the_new_version_cannot_start(program_path, bus, watcher)


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print("FAILED:", e, flush=True)
        sys.exit(1)
