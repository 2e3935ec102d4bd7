"""Flatpak and Snap browsers run sandboxed: they cannot start a program outside
their sandbox on their own, so the host needs an extra step there. These are
the instructions the doctor prints; nothing here changes the system."""
import shlex
from pathlib import Path

from installer import browsers


def flatpak_steps(browser, app_id, home, host):
    """The steps that let the Flatpak `app_id` start `host`: permission to
    run programs on the host system, a launcher inside the sandbox's data
    folder that runs the host outside the sandbox, and a manifest in the
    sandbox's own configuration naming that launcher."""
    sandbox = home / ".var" / "app" / app_id
    launcher = sandbox / "data" / "cinderwick-launcher"
    manifests = sandbox / browser.flatpak_config
    quoted = shlex.quote
    return [
        f"{browser.name} from Flatpak ({app_id}) cannot start host programs by itself. Extra step:",
        f"  flatpak override --user --talk-name=org.freedesktop.Flatpak {app_id}",
        f"  mkdir -p {quoted(str(launcher.parent))} {quoted(str(manifests))}",
        f"  printf '#!/bin/sh\\nexec flatpak-spawn --host {host} \"$@\"\\n' > {quoted(str(launcher))}",
        f"  chmod +x {quoted(str(launcher))}",
        f"  then copy this browser's manifest into {manifests}/ with \"path\" set to {launcher},",
        "  and restart the browser.",
    ]


def snap_steps(browser):
    if browser.family == browsers.FIREFOX_FAMILY:
        return [
            f"{browser.name} from Snap starts host programs only through the desktop portal. Extra step:",
            "  install xdg-desktop-portal (1.16 or later) with a portal backend for your desktop,",
            "  keep the manifest in ~/.mozilla/native-messaging-hosts/, restart the browser,",
            "  and allow Cinderwick when the browser asks.",
        ]
    return [
        f"{browser.name} from Snap is confined and cannot start host programs outside the snap.",
        f"  Extra step: install {browser.name} from a Debian package (or from Flatpak, with the Flatpak step) instead.",
    ]


def sandbox_notes(home, host):
    """Lines for every sandboxed browser found (empty when there is none)."""
    lines = []
    for browser in browsers.BROWSERS:
        for app_id in browsers.flatpak_installs(browser, Path(home)):
            lines += flatpak_steps(browser, app_id, Path(home), host)
        if browsers.snap_installed(browser, Path(home)):
            lines += snap_steps(browser)
    return lines
