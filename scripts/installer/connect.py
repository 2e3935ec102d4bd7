"""`cinderwick connect`: lets another extension start the host (the
published extension, or a build of one's own), through the per-user manifest
of every installed browser of its family. Chromium's family reads the
per-user manifest before the system one, Firefox's too, so the package's
manifests stay as built and the user needs no root.

A manifest is written with what it (or, without one, the manifest the
browser used until now) allowed before plus the new extension, naming the
host beside this program; one that allows it already and names this host is
left alone, so re-runs change nothing. With an install of scripts/install
beside the host its record learns the manifest and the id, so that
uninstalling removes the one and re-installing keeps the other.
"""
import re
from pathlib import Path

from installer import browsers, debian_package, routes
from installer.doctor import allowed_ids, named_program, owner_in_words
from installer.installation import host_path, make_folders
from installer.manifests import manifest_text, names_our_host, valid_extension_id, write_file_atomically
from installer.record import RecordError, add_unique, load_record, save_record

_ORIGIN = re.compile(r"chrome-extension://([a-p]{32})/?")
FAMILY_NAMES = {browsers.CHROMIUM_FAMILY: "Chromium-family", browsers.FIREFOX_FAMILY: "Firefox-family"}


class ConnectError(Exception):
    pass


def parse_extension(text):
    """(family, id) of an origin, a bare Chromium id or a Firefox add-on id."""
    origin = _ORIGIN.fullmatch(text)
    if origin:
        return browsers.CHROMIUM_FAMILY, origin.group(1)
    for family in (browsers.CHROMIUM_FAMILY, browsers.FIREFOX_FAMILY):
        if valid_extension_id(family, text):
            return family, text
    raise ConnectError(f"{text!r} is not an extension: give its origin (chrome-extension://ID/), its Chromium id "
                       "(32 letters from a to p) or its Firefox add-on id (name@domain or {UUID})")


class Connection:
    """The host beside this program and the install record there, if any."""

    def __init__(self, prefix, home):
        self.prefix = Path(prefix)
        self.home = Path(home)
        self.host = host_path(self.prefix)
        try:
            self.record = load_record(self.prefix)
        except RecordError as error:
            raise ConnectError(str(error)) from error

    def routes_of(self, family, flatpak_spawn):
        return [route for route in routes.routes(self.home) if route.family == family
                and (route.kind != routes.FLATPAK_SPAWN or flatpak_spawn)]

    def remember(self, manifest, created, family, extension_id, connected):
        """Records the manifest, the folders made for it, and the id among
        the install's own (or, when no longer `connected`, not)."""
        if self.record is None:
            return
        add_unique(self.record.folders, created)
        add_unique(self.record.manifests, [str(manifest)])
        ids = self.record.chromium_extension_ids if family == browsers.CHROMIUM_FAMILY \
            else self.record.firefox_extension_ids
        if connected:
            add_unique(ids, [extension_id])
        elif extension_id in ids and len(ids) > 1:
            ids.remove(extension_id)
        save_record(self.prefix, self.record)

    def program_for(self, route, created):
        """What the route's manifest names: the host, or for a Flatpak that
        needs one, a launcher that starts it outside the sandbox."""
        if route.kind != routes.FLATPAK_SPAWN:
            return self.host
        launcher = routes.launcher_path(route.app_id, self.home)
        make_folders(launcher.parent, created)
        write_file_atomically(launcher, routes.launcher_text(self.host).encode("utf-8"), 0o755)
        if self.record is not None:
            add_unique(self.record.elsewhere, [str(launcher)])
        return launcher


def _before(route, connection):
    """What the browser allowed until now: its per-user manifest's list, or
    the list of the manifest it used instead, or the install's own ids."""
    for manifest in (routes.per_user_manifest(route), route.used()):
        if manifest is not None and names_our_host(manifest):
            return allowed_ids(manifest, route.family)
    if connection.record is None:
        return []
    record = connection.record
    return list(record.chromium_extension_ids if route.family == browsers.CHROMIUM_FAMILY
                else record.firefox_extension_ids)


def connect(connection, text, flatpak_spawn, say=print):
    family, extension_id = parse_extension(text)
    found = connection.routes_of(family, flatpak_spawn)
    if not found:
        say(f"No {FAMILY_NAMES[family]} browser is installed for you: nothing to connect.")
        return 1
    done = set()
    for route in found:
        manifest = routes.per_user_manifest(route)
        if manifest in done:
            continue
        done.add(manifest)
        ids = _before(route, connection)
        ids = ids + ([extension_id] if extension_id not in ids else [])
        created = []
        make_folders(manifest.parent, created)
        program = connection.program_for(route, created)
        text = manifest_text(family, program, ids).encode("utf-8")
        before = manifest.read_bytes() if manifest.is_file() else None
        write_file_atomically(manifest, text, 0o644)
        connection.remember(manifest, created, family, extension_id, connected=True)
        state = "written" if before is None else ("already allows it" if before == text else "updated")
        say(f"{route.label}: {manifest} ({state})")
    return 0


def remove(connection, text, say=print):
    family, extension_id = parse_extension(text)
    changed = False
    for route in connection.routes_of(family, flatpak_spawn=True):
        manifest = routes.per_user_manifest(route)
        if not manifest.is_file() or not names_our_host(manifest) or debian_package.owner(manifest):
            continue
        ids = allowed_ids(manifest, family)
        if extension_id not in ids:
            continue
        ids.remove(extension_id)
        changed = True
        if ids:
            program = named_program(manifest)
            write_file_atomically(manifest, manifest_text(family, program, ids).encode("utf-8"), 0o644)
            say(f"{route.label}: {manifest} (no longer allows {extension_id})")
        else:
            manifest.unlink()
            say(f"{route.label}: removed {manifest} (it allowed nothing else)")
        connection.remember(manifest, [], family, extension_id, connected=False)
    if not changed:
        say(f"No manifest of yours allows {extension_id}: nothing to remove.")
    return 0


def list_connections(connection, say=print):
    found = routes.routes(connection.home)
    if not found:
        say("No browser is installed for you.")
        return 0
    for route in found:
        used = route.used()
        if used is None:
            say(f"{route.label}: no manifest, so it cannot start Cinderwick")
            continue
        recorded = connection.record.manifests if connection.record else ()
        say(f"{route.label}: {used} ({owner_in_words(used, connection.home, recorded)})")
        allowed = allowed_ids(used, route.family)
        say(f"  allows: {', '.join(allowed) if allowed else 'nothing'}")
    return 0
