#!/usr/bin/python3
"""The real program updates itself from a loopback HTTPS server.

Run under `xvfb-run -a dbus-run-session`. Makes a test CA, a minisign key and a
signed package of a newer version at test time, serves them over HTTPS on
127.0.0.1, and starts the program with a fresh home and the update test hook
pointing at that server. After its first check (20 s after start) the program
must have installed the package under ~/.local/share/vantrel-desktop, switched
`current` and ~/.local/bin/vantrel-desktop to it, and executed the new program
in its own process with its own arguments: the new program writes its process
id and arguments to a file and exits 0.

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

from smoke import Failure, check  # the smoke test's checks, from beside this file

NEW_VERSION = "0.99.0"
ARGS = ["--from-e2e", "two words"]
NEW_PROGRAM = """#!/bin/sh
printf '%s\\n' "$$" "$@" > "$VANTREL_E2E_MARKER"
"""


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


def make_package(path):
    data = NEW_PROGRAM.encode()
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


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vantrel-update-e2e-") as tmp:
        home = os.path.join(tmp, "home")
        www = os.path.join(tmp, "www")
        os.makedirs(home)
        os.makedirs(www)
        make_ca(tmp)
        run("minisign", "-G", "-W", "-p", "release.pub", "-s", "release.key", cwd=tmp)
        package = os.path.join(www, "package.tar.gz")
        make_package(package)
        run("minisign", "-S", "-s", os.path.join(tmp, "release.key"), "-m", package,
            "-x", os.path.join(tmp, "package.minisig"), "-t", "version:" + NEW_VERSION)
        server = serve(www, tmp)
        base = "https://127.0.0.1:%d" % server.server_address[1]
        with open(os.path.join(tmp, "package.minisig"), "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(os.path.join(www, "desktop.json"), "w") as f:
            json.dump({"version": NEW_VERSION, "platforms": {
                "linux-x86_64-tar": {"url": base + "/package.tar.gz", "signature": signature}}}, f)
        with open(os.path.join(tmp, "release.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()

        marker = os.path.join(tmp, "marker")
        env = dict(os.environ, HOME=home, NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   VANTREL_UPDATE_ENDPOINT=base + "/desktop.json",
                   VANTREL_UPDATE_PUBKEY=pubkey,
                   VANTREL_UPDATE_CA=os.path.join(tmp, "ca.pem"),
                   VANTREL_E2E_MARKER=marker)
        env.pop("VANTREL_UPDATE_INSECURE_HTTP", None)
        log = open(os.path.join(tmp, "program.log"), "wb")
        proc = subprocess.Popen([program] + ARGS, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            # Hang guard: the first check comes 20 s after start.
            deadline = time.monotonic() + 150
            while time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.2)
            if proc.poll() is None:
                raise Failure("the program did not end within 150 s")
            check(proc.returncode == 0, "the process ended with exit code 0 (got %s)" % proc.returncode)
            check(os.path.exists(marker), "the new version ran")
            with open(marker) as f:
                lines = f.read().splitlines()
            check(lines[0] == str(proc.pid), "in the program's own process (pid %s)" % proc.pid)
            check(lines[1:] == ARGS, "with the program's own arguments: %r" % lines[1:])
            data = os.path.join(home, ".local/share/vantrel-desktop")
            check(os.readlink(os.path.join(data, "current")) == "versions/" + NEW_VERSION,
                  "current points at the new version")
            check(os.readlink(os.path.join(home, ".local/bin/vantrel-desktop"))
                  == os.path.join(data, "current/vantrel-desktop"),
                  "~/.local/bin/vantrel-desktop points at current")
            check(not os.listdir(os.path.join(home, ".cache/vantrel-desktop/updates")),
                  "no download left behind")
        except Exception:
            if proc.poll() is None:
                proc.kill()
            log.close()
            with open(os.path.join(tmp, "program.log"), "rb") as f:
                sys.stderr.write(f.read().decode(errors="replace")[-4000:])
            raise
        finally:
            server.shutdown()


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print("FAILED:", e, flush=True)
        sys.exit(1)
