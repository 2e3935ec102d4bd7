"""The browsers Cinderwick registers with, where each keeps its host manifests,
and how to tell whether one is present.

A browser counts as found when its own configuration folder exists (it has run
for this user), when one of its programs is on PATH (it is installed but may
never have run), when it is installed as a Snap or a Flatpak, or, on macOS,
when its application bundle exists. How each install reaches a manifest is
installer/routes.py's.
"""
import os
import shutil
import sys
from dataclasses import dataclass, field
from pathlib import Path

HOST_NAME = "com.cinderwick.companion"
MANIFEST_FILE = HOST_NAME + ".json"

# The manifest key that lists the extensions allowed to start the host.
CHROMIUM_FAMILY = "allowed_origins"
FIREFOX_FAMILY = "allowed_extensions"


@dataclass(frozen=True)
class Browser:
    name: str
    family: str  # CHROMIUM_FAMILY or FIREFOX_FAMILY
    linux_config: str  # the profile folder, relative to the configuration home (Chromium) or HOME (Firefox)
    linux_hosts: str  # the manifest folder inside linux_config
    linux_system_hosts: str
    programs: tuple
    mac_config: str  # relative to ~/Library/Application Support
    mac_system_hosts: str
    mac_app: str
    flatpak_ids: tuple = ()
    snap: str = ""
    flatpak_config: str = field(default="")  # the manifest folder inside ~/.var/app/<id>


BROWSERS = (
    Browser("Google Chrome", CHROMIUM_FAMILY, "google-chrome", "NativeMessagingHosts",
            "/etc/opt/chrome/native-messaging-hosts", ("google-chrome", "google-chrome-stable"),
            "Google/Chrome", "/Library/Google/Chrome/NativeMessagingHosts", "Google Chrome.app",
            ("com.google.Chrome",), "", "config/google-chrome/NativeMessagingHosts"),
    Browser("Chromium", CHROMIUM_FAMILY, "chromium", "NativeMessagingHosts",
            "/etc/chromium/native-messaging-hosts", ("chromium", "chromium-browser"),
            "Chromium", "/Library/Application Support/Chromium/NativeMessagingHosts", "Chromium.app",
            ("org.chromium.Chromium",), "chromium", "config/chromium/NativeMessagingHosts"),
    Browser("Brave", CHROMIUM_FAMILY, "BraveSoftware/Brave-Browser", "NativeMessagingHosts",
            "/etc/opt/chrome/native-messaging-hosts", ("brave-browser", "brave"),
            "BraveSoftware/Brave-Browser",
            "/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts", "Brave Browser.app",
            ("com.brave.Browser",), "brave", "config/BraveSoftware/Brave-Browser/NativeMessagingHosts"),
    Browser("Microsoft Edge", CHROMIUM_FAMILY, "microsoft-edge", "NativeMessagingHosts",
            "/etc/opt/edge/native-messaging-hosts", ("microsoft-edge", "microsoft-edge-stable"),
            "Microsoft Edge", "/Library/Microsoft/Edge/NativeMessagingHosts", "Microsoft Edge.app",
            ("com.microsoft.Edge",), "", "config/microsoft-edge/NativeMessagingHosts"),
    Browser("Vivaldi", CHROMIUM_FAMILY, "vivaldi", "NativeMessagingHosts",
            "/etc/opt/chrome/native-messaging-hosts", ("vivaldi", "vivaldi-stable"),
            "Vivaldi", "/Library/Application Support/Vivaldi/NativeMessagingHosts", "Vivaldi.app",
            ("com.vivaldi.Vivaldi",), "vivaldi", "config/vivaldi/NativeMessagingHosts"),
    Browser("Firefox", FIREFOX_FAMILY, ".mozilla", "native-messaging-hosts",
            "/usr/lib/mozilla/native-messaging-hosts", ("firefox", "firefox-esr"),
            "Mozilla", "/Library/Application Support/Mozilla/NativeMessagingHosts", "Firefox.app",
            ("org.mozilla.firefox",), "firefox", ".mozilla/native-messaging-hosts"),
    Browser("LibreWolf", FIREFOX_FAMILY, ".librewolf", "native-messaging-hosts",
            "/usr/lib/librewolf/native-messaging-hosts", ("librewolf",),
            "LibreWolf", "/Library/Application Support/LibreWolf/NativeMessagingHosts", "LibreWolf.app",
            ("io.gitlab.librewolf-community",), "", ".librewolf/native-messaging-hosts"),
)


def on_macos():
    return sys.platform == "darwin"


def config_home(home):
    """Chromium-family browsers keep their profiles in $XDG_CONFIG_HOME (when
    it is an absolute path) or ~/.config; Firefox-family ones in HOME itself."""
    configured = os.environ.get("XDG_CONFIG_HOME", "")
    return Path(configured) if os.path.isabs(configured) else home / ".config"


def profile_folder(browser, home):
    """The browser's own per-user folder, whose existence means it has run."""
    if on_macos():
        return home / "Library" / "Application Support" / browser.mac_config
    if browser.family == FIREFOX_FAMILY:
        return home / browser.linux_config
    return config_home(home) / browser.linux_config


def user_manifest(browser, home):
    """Where the per-user manifest goes."""
    if on_macos():
        hosts = "NativeMessagingHosts"
    else:
        hosts = browser.linux_hosts
    return profile_folder(browser, home) / hosts / MANIFEST_FILE


def system_manifest(browser):
    """Where the system-wide manifest goes (several browsers share one)."""
    folder = browser.mac_system_hosts if on_macos() else browser.linux_system_hosts
    return Path(folder) / MANIFEST_FILE


def system_manifests_read(browser):
    """Every system-wide manifest the browser reads, in its order: Firefox's
    family on Linux looks in lib64 after lib."""
    first = system_manifest(browser)
    if on_macos() or browser.family != FIREFOX_FAMILY or not str(first).startswith("/usr/lib/"):
        return [first]
    return [first, Path("/usr/lib64") / first.relative_to("/usr/lib")]


def is_found(browser, home, system=False):
    """True when the browser is installed or has run for this user. For a
    system-wide install only an installed program (or the system manifest
    folder's parent) counts."""
    if any(shutil.which(program) for program in browser.programs):
        return True
    if on_macos():
        if (Path("/Applications") / browser.mac_app).exists():
            return True
    if system:
        return system_manifest(browser).parent.parent.is_dir()
    return profile_folder(browser, home).is_dir() or snap_installed(browser, home) or bool(flatpak_installs(browser, home))


def names_of(found):
    """"Chromium", "Firefox and LibreWolf", "Google Chrome, Brave and Vivaldi"."""
    names = [browser.name for browser in found]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def found_browsers(home, system=False):
    return [browser for browser in BROWSERS if is_found(browser, home, system)]


def flatpak_installs(browser, home):
    """The Flatpak application ids of this browser that are installed for this
    user or system-wide, or whose sandbox folder exists."""
    found = []
    for app_id in browser.flatpak_ids:
        places = (home / ".var" / "app" / app_id, home / ".local/share/flatpak/app" / app_id,
                  Path("/var/lib/flatpak/app") / app_id)
        if any(place.is_dir() for place in places):
            found.append(app_id)
    return found


def snap_installed(browser, home):
    if not browser.snap:
        return False
    return (Path("/snap") / browser.snap).is_dir() or (home / "snap" / browser.snap).is_dir()
