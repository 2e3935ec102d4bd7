"""What stands between a sandboxed browser and the host: the desktop's
WebExtensions portal for a Snap, xdg-native-messaging-proxy for a Flatpak
Firefox, the permission to talk to the Flatpak service for a launcher that
uses flatpak-spawn. Each check returns findings (what is missing) with the
commands that mend it; nothing here changes the system."""
import configparser
import os
import shutil
import subprocess
from pathlib import Path

from installer import routes

PORTAL_INTERFACE = "org.freedesktop.portal.WebExtensions"
PROXY_PROGRAM = "xdg-native-messaging-proxy"
PROXY_SERVICE = "xdg-native-messaging-proxy.service"
FLATPAK_SERVICE = "org.freedesktop.Flatpak"


def _answer(command):
    """(status, standard output) of `command`, or None when it cannot run."""
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return None
    return run.returncode, run.stdout


def portal_serves_extensions():
    answer = _answer(["gdbus", "introspect", "--session", "--dest", "org.freedesktop.portal.Desktop",
                      "--object-path", "/org/freedesktop/portal/desktop"])
    return answer is not None and answer[0] == 0 and PORTAL_INTERFACE in answer[1]


def proxy_installed():
    search = os.pathsep.join([os.environ.get("PATH", ""), "/usr/libexec", "/usr/lib/" + PROXY_PROGRAM])
    return shutil.which(PROXY_PROGRAM, path=search) is not None


def proxy_service_enabled():
    answer = _answer(["systemctl", "--user", "is-enabled", PROXY_SERVICE])
    return answer is not None and answer[0] == 0


def may_talk_to_flatpak(app_id, home):
    """True when an override (the user's or the system's) lets the app talk
    to the Flatpak service, which flatpak-spawn --host needs."""
    for overrides in (Path(home) / ".local/share/flatpak/overrides", Path("/var/lib/flatpak/overrides")):
        keys = configparser.ConfigParser(interpolation=None, strict=False)
        keys.optionxform = str
        try:
            keys.read(overrides / app_id, encoding="utf-8")
        except (configparser.Error, UnicodeDecodeError):
            continue
        if keys.get("Session Bus Policy", FLATPAK_SERVICE, fallback="") in ("talk", "own"):
            return True
    return False


def obstacles(route, home):
    """(finding, [commands that mend it]) for what keeps the sandboxed
    `route` from starting any host; empty for a browser outside a sandbox."""
    if route.kind == routes.SNAP:
        if portal_serves_extensions():
            return []
        return [(f"the snap starts host programs only through the desktop's WebExtensions portal "
                 f"({PORTAL_INTERFACE}), which does not answer on this desktop, so {route.label} cannot "
                 "start Cinderwick",
                 ["sudo apt-get install xdg-desktop-portal xdg-desktop-portal-gtk",
                  "then log out and in again, restart the browser and allow Cinderwick when it asks"])]
    if route.kind == routes.FLATPAK_PROXY:
        found = []
        if not proxy_installed():
            found.append((f"{PROXY_PROGRAM} is not installed, so the sandbox cannot start host programs",
                          [f"sudo apt-get install {PROXY_PROGRAM}"]))
        if not proxy_service_enabled():
            found.append((f"the user service {PROXY_SERVICE} is not enabled",
                          [f"systemctl --user enable --now {PROXY_SERVICE}"]))
        return found
    if route.kind == routes.FLATPAK_SPAWN and not may_talk_to_flatpak(route.app_id, home):
        return [(f"the launcher needs the permission to talk to {FLATPAK_SERVICE}, which opens the sandbox; "
                 f"{route.label} does not have it",
                 [f"flatpak override --user --talk-name={FLATPAK_SERVICE} {route.app_id}"])]
    return []
