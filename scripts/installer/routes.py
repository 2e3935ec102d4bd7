"""How each installed browser reaches the host's manifest: the files it reads,
in its own order, which of them it passes over, and the sandbox between it
and the host, if any.

  on the system itself (a program on PATH, a profile folder): the per-user
      manifest first, then the system ones (Chromium's family uses the first
      that exists; Firefox's passes over one it will not take);
  a Snap: the files the desktop's WebExtensions portal reads outside the
      snap for its family, in the portal's order: for Chromium's, Google
      Chrome's and Chromium's per-user folders, then /etc/opt/chrome and
      /etc/chromium; for Firefox's, the usual ones;
  a Flatpak Firefox from version 157: the usual files, read outside the
      sandbox by xdg-native-messaging-proxy;
  any other Flatpak: only a manifest in the app's own folder, which names a
      launcher that starts the host outside through `flatpak-spawn --host`
      (written on request: scripts/install --flatpak-spawn).
"""
import os
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

from installer import browsers
from installer.manifests import firefox_passes_over, portal_passes_over

NATIVE = "native"
SNAP = "Snap"
FLATPAK_PROXY = "Flatpak, through xdg-native-messaging-proxy"
FLATPAK_SPAWN = "Flatpak, through flatpak-spawn"
# The first Flatpak Firefox that starts hosts through the proxy.
FIRST_PROXY_FIREFOX = 157
LAUNCHER_NAME = "cinderwick-launcher"


@dataclass(frozen=True)
class Route:
    browser: browsers.Browser
    kind: str
    places: tuple  # the manifests it reads, in its order
    app_id: str = ""
    # (manifest, family, extension ids) -> why the reader passes over that
    # manifest and reads on, or None when it takes it; None for a reader
    # that takes the first manifest there is.
    passes_over: Optional[Callable] = None
    # The manifest an install for this user writes, when not the first of
    # the places.
    writes: Optional[Path] = None

    @property
    def label(self):
        if self.kind == NATIVE:
            return self.browser.name
        if self.kind == SNAP:
            return f"{self.browser.name} (Snap)"
        return f"{self.browser.name} (Flatpak {self.app_id})"

    @property
    def family(self):
        return self.browser.family

    def used(self):
        """The first of its places that exists, or None: the manifest used
        when nothing is passed over (installer/doctor.py's manifest_used)."""
        return next((place for place in self.places if os.path.lexists(place)), None)


def flatpak_folder(app_id, home):
    return Path(home) / ".var" / "app" / app_id


def launcher_path(app_id, home):
    """The launcher inside the app's own data folder (the same path inside
    the sandbox and outside)."""
    return flatpak_folder(app_id, home) / "data" / LAUNCHER_NAME


def launcher_text(host):
    return f'#!/bin/sh\nexec flatpak-spawn --host {host} "$@"\n'


def flatpak_manifest(browser, app_id, home):
    return flatpak_folder(app_id, home) / browser.flatpak_config / browsers.MANIFEST_FILE


def flatpak_major_version(app_id):
    """The installed version's major number from `flatpak info`, or None."""
    try:
        run = subprocess.run(["flatpak", "info", app_id], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return None
    found = re.search(r"^\s*Version:\s*(\d+)", run.stdout, re.MULTILINE) if run.returncode == 0 else None
    return int(found.group(1)) if found else None


def _native(browser, home, system):
    """On the system itself: a program on PATH that is not a snap's, an
    application bundle, or (for this user) the profile folder."""
    for program in browser.programs:
        found = shutil.which(program)
        if found and not os.path.realpath(found).startswith("/snap/"):
            return True
    if browsers.on_macos() and (Path("/Applications") / browser.mac_app).exists():
        return True
    return not system and browsers.profile_folder(browser, home).is_dir()


def portal_places(family, home):
    """The manifests the desktop's WebExtensions portal reads for a snap of
    `family`, in its order."""
    if family == browsers.CHROMIUM_FAMILY:
        config = browsers.config_home(home)
        folders = (config / "google-chrome/NativeMessagingHosts", config / "chromium/NativeMessagingHosts",
                   Path("/etc/opt/chrome/native-messaging-hosts"), Path("/etc/chromium/native-messaging-hosts"))
    else:
        folders = (Path(home) / ".mozilla/native-messaging-hosts", Path("/usr/lib/mozilla/native-messaging-hosts"),
                   Path("/usr/lib64/mozilla/native-messaging-hosts"))
    return tuple(folder / browsers.MANIFEST_FILE for folder in folders)


def routes(home, system=False):
    """Every install of every browser, in table order. With `system` only
    the system-wide manifests count (a system install's view)."""
    home = Path(home)
    found = []
    for browser in browsers.BROWSERS:
        usual = tuple(browsers.system_manifests_read(browser))
        if not system:
            usual = (browsers.user_manifest(browser, home),) + usual
        firefox = firefox_passes_over if browser.family == browsers.FIREFOX_FAMILY else None
        if _native(browser, home, system):
            found.append(Route(browser, NATIVE, usual, passes_over=firefox))
        if system or browsers.on_macos():
            continue
        if browsers.snap_installed(browser, home):
            # The browser's own per-user manifest where the portal reads it
            # (Chromium's), else the first the portal reads.
            places = portal_places(browser.family, home)
            own = browsers.user_manifest(browser, home)
            found.append(Route(browser, SNAP, places, passes_over=portal_passes_over,
                               writes=own if own in places else places[0]))
        for app_id in browsers.flatpak_installs(browser, home):
            if firefox and (flatpak_major_version(app_id) or FIRST_PROXY_FIREFOX) >= FIRST_PROXY_FIREFOX:
                found.append(Route(browser, FLATPAK_PROXY, usual, app_id, firefox))
            else:
                found.append(Route(browser, FLATPAK_SPAWN, (flatpak_manifest(browser, app_id, home),), app_id,
                                   firefox))
    return found


def per_user_manifest(route):
    """Where an install for this user writes the route's manifest."""
    return route.writes or route.places[0]
