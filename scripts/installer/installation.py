"""Installing the host into a prefix and registering it with the browsers, and
undoing exactly that.

Both take an `InstallPlan` and report progress through `say` (one line per
call). Failures raise InstallError with a message for the user; what was
done before a failure stays recorded, so uninstalling still removes it.
Neither ever writes or removes a file that dpkg owns: the Debian package's
files are mended with apt-get (installer/debian_package.py).
"""
import json
import os
from dataclasses import dataclass
from pathlib import Path

from installer import browsers, debian_package, routes
from installer.manifests import (DEFAULT_CHROMIUM_IDS, DEFAULT_FIREFOX_IDS, manifest_text, names_our_host,
                                 write_file_atomically)
from installer.record import RECORD_FILE, InstallRecord, RecordError, add_unique, load_record, save_record

HOST_EXECUTABLE = "cinderwick"
# On-demand modules the host opens from its own folder.
MODULE_PATTERNS = ("cinderwick-*.so", "cinderwick-*.dylib")
SOURCE = Path(__file__).resolve().parents[2]
# `cinderwick doctor` and `cinderwick connect` run these programs beside the
# host, with the installer modules they need in a folder beside them.
HELPER_PROGRAMS = ("cinderwick-doctor", "cinderwick-connect")
# Made with the host, beside it in the build.
MANUAL_PAGE = "cinderwick.1"


class InstallError(Exception):
    pass


@dataclass
class InstallPlan:
    prefix: Path
    home: Path
    system: bool
    chromium_ids: list  # explicit ids, or empty to keep the recorded ones (or the defaults)
    firefox_ids: list
    # Also Flatpak browsers that need a launcher through flatpak-spawn.
    flatpak_spawn: bool = False


def host_path(prefix):
    return Path(prefix) / HOST_EXECUTABLE


def built_host_files(source):
    """The host and its modules in the folder `source` (a build's src/)."""
    source = Path(source)
    host = source / HOST_EXECUTABLE
    if not host.is_file() or not os.access(host, os.X_OK):
        raise InstallError(f"there is no built host at {host}")
    modules = sorted(module for pattern in MODULE_PATTERNS for module in source.glob(pattern))
    return [host] + modules


def doctor_files():
    """(source file, name inside the prefix, mode) of the doctor and the
    installer modules it imports."""
    files = [(SOURCE / "scripts" / program, program, 0o755) for program in HELPER_PROGRAMS]
    for module in sorted((SOURCE / "scripts" / "installer").glob("*.py")):
        if module.name != "package_files.py":
            files.append((module, f"installer/{module.name}", 0o644))
    return files


def command_places(plan):
    """Where `cinderwick` goes on PATH (a link to the host) and where its
    manual page goes."""
    base = Path("/usr/local") if plan.system else plan.home / ".local"
    return base / "bin" / HOST_EXECUTABLE, base / "share" / "man" / "man1" / MANUAL_PAGE


def make_folders(folder, created):
    """Creates `folder` and its missing ancestors, appending each one made to
    `created`, outermost first."""
    missing = []
    folder = Path(folder)
    while not folder.exists():
        missing.append(folder)
        folder = folder.parent
    for each in reversed(missing):
        each.mkdir()
        created.append(str(each))


def manifest_location(browser, plan):
    return browsers.system_manifest(browser) if plan.system else browsers.user_manifest(browser, plan.home)


def browser_at(manifest, plan):
    """The browser whose manifest location is `manifest` (its usual one or a
    Flatpak's own), or None."""
    for browser in browsers.BROWSERS:
        own = [routes.flatpak_manifest(browser, app_id, plan.home) for app_id in browser.flatpak_ids]
        if str(manifest) in map(str, [manifest_location(browser, plan), *own]):
            return browser
    return None


def effective_ids(plan, record):
    """The extension ids in force: the given ones, else those of the last
    install, else the test extension's."""
    chromium = plan.chromium_ids or (record.chromium_extension_ids if record else []) or list(DEFAULT_CHROMIUM_IDS)
    firefox = plan.firefox_ids or (record.firefox_extension_ids if record else []) or list(DEFAULT_FIREFOX_IDS)
    return chromium, firefox


def read_record(plan):
    try:
        return load_record(plan.prefix)
    except RecordError as error:
        raise InstallError(str(error)) from error


def refuse_packaged(record):
    if record is not None and record.package:
        raise InstallError(f"the Debian package {record.package[0]} installed this; "
                           f"remove it with: dpkg --purge {record.package[0]}")


def refuse_beside_the_package(plan):
    """A system-wide install beside the Debian package would only fight over
    the same system manifests: the package serves every user already."""
    version = debian_package.installed_version() if plan.system else None
    if version is not None:
        name = debian_package.PACKAGE_NAME
        raise InstallError(f"the Debian package {name} {version} is installed and serves every browser for all "
                           f"users; mend it with: {debian_package.reinstall_command(True)} "
                           f"(or remove it first: dpkg --purge {name})")


def install(source, plan, say=print):
    record = read_record(plan)
    refuse_packaged(record)
    refuse_beside_the_package(plan)
    record = record or InstallRecord()
    record.chromium_extension_ids, record.firefox_extension_ids = effective_ids(plan, record)
    # What an earlier run wrote and someone has removed since is no longer ours.
    record.folders = [folder for folder in record.folders if os.path.isdir(folder)]
    record.manifests = [manifest for manifest in record.manifests if os.path.isfile(manifest)]
    _install_host(source, plan, record, say)
    _install_command(Path(source) / MANUAL_PAGE, plan, record, say)
    _register_with_browsers(plan, record, say)


def _install_host(source, plan, record, say):
    make_folders(plan.prefix, record.folders)
    files = [(built, built.name, 0o755) for built in built_host_files(source)] + doctor_files()
    names = []
    for origin, name, mode in files:
        target = plan.prefix / name
        if package := debian_package.owner(target):
            raise InstallError(f"{target} belongs to the Debian package {package}: install elsewhere (--prefix)")
        make_folders(target.parent, record.folders)
        if not (target.exists() and os.path.samefile(origin, target)):
            write_file_atomically(target, origin.read_bytes(), mode)
        names.append(name)
    for old in record.files:
        if old not in names and old != RECORD_FILE:
            (plan.prefix / old).unlink(missing_ok=True)
    record.files = names
    save_record(plan.prefix, record)
    modules = [name for name in names[1:] if not name.startswith(("installer/", *HELPER_PROGRAMS))]
    say(f"Installed {host_path(plan.prefix)}" + (f" with {', '.join(modules)}" if modules else "")
        + " and its doctor")


def _leads_to(link, host):
    return os.path.islink(link) and os.readlink(link) == str(host)


def _install_command(manual_page, plan, record, say):
    """`cinderwick` on PATH as a link to the host, and its manual page. A file
    there that this install did not write stays."""
    link, manual = command_places(plan)
    host = host_path(plan.prefix)
    targets = (link, manual) if manual_page.is_file() else (link,)
    for target in targets:
        if package := debian_package.owner(target):
            say(f"Left {target}: it belongs to the Debian package {package}")
            continue
        if os.path.lexists(target) and str(target) not in record.elsewhere and not _leads_to(target, host):
            say(f"Left {target}: this install did not write it")
            continue
        make_folders(target.parent, record.folders)
        if target == manual:
            write_file_atomically(manual, manual_page.read_bytes(), 0o644)
        elif not _leads_to(link, host):
            temporary = link.with_name(f".{link.name}-{os.getpid()}.tmp")
            temporary.unlink(missing_ok=True)
            os.symlink(host, temporary)
            os.replace(temporary, link)
        add_unique(record.elsewhere, [str(target)])
    save_record(plan.prefix, record)
    on_path = str(link.parent) in os.environ.get("PATH", "").split(os.pathsep)
    say(f"Command: {link} -> {host}" + ("" if on_path else f" ({link.parent} is not on your PATH)")
        + (f"; manual page: {manual}" if manual in targets else f"; no manual page beside the host ({manual_page})"))


def manifest_targets(plan):
    """The manifests to write, each with its browsers: the per-user (or with
    --system the system) manifest of every browser installed, and with
    `flatpak_spawn` the own manifest of each Flatpak that needs a launcher."""
    targets = {}
    if plan.system:
        for browser in browsers.found_browsers(plan.home, system=True):
            targets.setdefault(str(browsers.system_manifest(browser)), []).append(browser)
        return targets
    for route in routes.routes(plan.home):
        if route.kind != routes.FLATPAK_SPAWN or plan.flatpak_spawn:
            targets.setdefault(str(routes.per_user_manifest(route)), []).append(route.browser)
    return targets


def _write_launcher(manifest, plan, record):
    """The launcher a Flatpak's own manifest names, beside its data; returns
    its path."""
    app_id = Path(manifest).relative_to(plan.home / ".var/app").parts[0]
    launcher = routes.launcher_path(app_id, plan.home)
    make_folders(launcher.parent, record.folders)
    write_file_atomically(launcher, routes.launcher_text(host_path(plan.prefix)).encode("utf-8"), 0o755)
    add_unique(record.elsewhere, [str(launcher)])
    return launcher


def _register_with_browsers(plan, record, say):
    # Every browser found, and every manifest an earlier install wrote that is
    # still ours: a moved prefix or a changed id list reaches them all.
    targets = manifest_targets(plan)
    for manifest in record.manifests:
        browser = browser_at(manifest, plan)
        if browser is not None and manifest not in targets and names_our_host(manifest):
            targets[manifest] = [browser]
    if not targets:
        say("No browser found: no manifest written. Install a browser, then run this again.")

    for manifest, owners in targets.items():
        names = browsers.names_of(owners)
        if package := debian_package.owner(manifest):
            say(f"{names}: {manifest} belongs to the Debian package {package}; left as it is")
            continue
        family = owners[0].family
        ids = record.chromium_extension_ids if family == browsers.CHROMIUM_FAMILY else record.firefox_extension_ids
        path = Path(manifest)
        make_folders(path.parent, record.folders)
        program = host_path(plan.prefix)
        if not plan.system and path.is_relative_to(plan.home / ".var/app"):
            program = _write_launcher(path, plan, record)
        text = manifest_text(family, program, ids).encode("utf-8")
        before = path.read_bytes() if path.is_file() else None
        write_file_atomically(path, text, 0o644)
        add_unique(record.manifests, [manifest])
        save_record(plan.prefix, record)
        state = "written" if before is None else ("up to date" if before == text else "refreshed")
        say(f"{names}: {manifest} ({state})")


def uninstall(plan, say=print):
    record = read_record(plan)
    if record is None:
        say(f"Nothing to uninstall: {plan.prefix / RECORD_FILE} does not exist.")
        return
    refuse_packaged(record)
    ours = host_path(plan.prefix)
    for manifest in record.manifests:
        path = Path(manifest)
        if not path.exists():
            continue
        if package := debian_package.owner(path):
            say(f"Left {manifest}: it belongs to the Debian package {package}")
            continue
        named = _named_host(path)
        # A manifest that another install has since taken over stays; one
        # naming this prefix's host, or a host that is gone, is ours.
        ours_named = (str(ours), *[str(path) for path in record.elsewhere if Path(path).name == routes.LAUNCHER_NAME])
        if names_our_host(path) and named is not None and (named in ours_named or not os.path.exists(named)):
            path.unlink()
            say(f"Removed {manifest}")
        else:
            say(f"Left {manifest}: it no longer names this install's host")
    for name in record.files:
        if not debian_package.owner(plan.prefix / name):
            (plan.prefix / name).unlink(missing_ok=True)
    link, _ = command_places(plan)
    for path in map(Path, record.elsewhere):
        # The link goes only while it still leads to this install's host.
        if path == link and not _leads_to(path, ours):
            say(f"Left {path}: it no longer leads to this install's host")
        elif os.path.lexists(path) and not debian_package.owner(path):
            path.unlink()
    (plan.prefix / RECORD_FILE).unlink()
    say(f"Removed {ours} and its modules")
    for folder in sorted(record.folders, key=lambda folder: folder.count(os.sep), reverse=True):
        try:
            os.rmdir(folder)
        except OSError:
            pass  # not empty (someone else's files are in it) or already gone


def _named_host(path):
    try:
        named = json.loads(path.read_text(encoding="utf-8")).get("path")
    except (OSError, ValueError, AttributeError):
        return None
    return named if isinstance(named, str) else None
