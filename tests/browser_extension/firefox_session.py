"""A real headless Firefox with the test extension installed as a temporary
add-on, driven through Firefox's own remote protocol (Marionette): no Node.js
tools are needed.

The profile fixes the add-on's internal UUID, so that its pages have a known
address, and lets Marionette pick a free port, which Firefox writes into the
profile as "MarionetteActivePort". Every wait is bounded.
"""
import json
import os
import shutil
import socket
import subprocess
import time

# Quiet first start: no welcome pages, update checks or data reporting.
PREFERENCES = {
    "marionette.port": 0,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.auto": False,
    "app.update.checkInstallTime": False,
    "extensions.update.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
}


def find_firefox():
    """Firefox ESR or Firefox, or None when neither is installed."""
    return shutil.which("firefox-esr") or shutil.which("firefox")


def write_profile(profile, addon_id, addon_uuid):
    profile.mkdir(parents=True, exist_ok=True)
    preferences = dict(PREFERENCES)
    preferences["extensions.webextensions.uuids"] = json.dumps({addon_id: addon_uuid})
    lines = [f"user_pref({json.dumps(name)}, {json.dumps(value)});" for name, value in preferences.items()]
    (profile / "user.js").write_text("\n".join(lines) + "\n")


class Marionette:
    """One connection to Marionette: commands in, answers out, each framed as
    its length in decimal, a colon and the JSON text."""

    def __init__(self, port, limit=30):
        self._socket = socket.create_connection(("127.0.0.1", port), timeout=limit)
        self._buffer = b""
        self._next_id = 0
        self._read()  # the greeting

    def _read(self):
        while b":" not in self._buffer:
            self._receive()
        length, _, rest = self._buffer.partition(b":")
        while len(rest) < int(length):
            self._receive()
            length, _, rest = self._buffer.partition(b":")
        self._buffer = rest[int(length):]
        return json.loads(rest[:int(length)])

    def _receive(self):
        chunk = self._socket.recv(65536)
        if not chunk:
            raise ConnectionError("Firefox closed the Marionette connection")
        self._buffer += chunk

    def command(self, name, parameters=None):
        self._next_id += 1
        body = json.dumps([0, self._next_id, name, parameters or {}]).encode()
        self._socket.sendall(str(len(body)).encode() + b":" + body)
        while True:
            kind, message_id, error, result = self._read()
            if kind == 1 and message_id == self._next_id:
                if error:
                    raise RuntimeError(f"Marionette {name} failed: {error}")
                return result

    def close(self):
        self._socket.close()


def start_firefox(firefox, profile, extension, url, environment, log, limit=60):
    """Starts headless Firefox on the prepared `profile`, installs the
    unpacked `extension` as a temporary add-on and opens `url`. Returns the
    process; raises RuntimeError when a step fails within `limit` seconds."""
    command = [firefox, "--headless", "--marionette", "--no-remote", "--profile", str(profile), "about:blank"]
    process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    port_file = profile / "MarionetteActivePort"
    deadline = time.monotonic() + limit
    while not (port_file.is_file() and port_file.read_text().strip().isdigit()):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("Firefox did not start its remote protocol")
        time.sleep(0.1)
    marionette = Marionette(int(port_file.read_text()), limit=max(1, deadline - time.monotonic()))
    try:
        marionette.command("WebDriver:NewSession", {"capabilities": {}})
        marionette.command("Addon:Install", {"path": os.fspath(extension), "temporary": True})
        marionette.command("WebDriver:Navigate", {"url": url})
    finally:
        marionette.close()
    return process
