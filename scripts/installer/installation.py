"""Installing the host into a prefix and registering it with the browsers, and
undoing exactly that.

Both take an `InstallPlan` and report progress through `say` (one line per
call). Failures raise InstallError with a message for the user; what was
done before a failure stays recorded, so uninstalling still removes it.
"""
import json
import os
from dataclasses import dataclass
from pathlib import Path

from installer import browsers
from installer.manifests import (DEFAULT_CHROMIUM_IDS, DEFAULT_FIREFOX_IDS, manifest_text, names_our_host,
                                 write_file_atomically)
from installer.record import RECORD_FILE, InstallRecord, RecordError, add_unique, load_record, save_record

HOST_EXECUTABLE = "cinderwick"
# On-demand modules the host opens from its own folder.
MODULE_PATTERNS = ("cinderwick-*.so", "cinderwick-*.dylib")


class InstallError(Exception):
    pass


@dataclass
class InstallPlan:
    prefix: Path
    home: Path
    system: bool
    chromium_ids: list  # explicit ids, or empty to keep the recorded ones (or the defaults)
    firefox_ids: list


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
    """The browser whose manifest location is `manifest`, or None."""
    for browser in browsers.BROWSERS:
        if str(manifest_location(browser, plan)) == str(manifest):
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


def install(source, plan, say=print):
    record = read_record(plan)
    refuse_packaged(record)
    record = record or InstallRecord()
    record.chromium_extension_ids, record.firefox_extension_ids = effective_ids(plan, record)
    # What an earlier run wrote and someone has removed since is no longer ours.
    record.folders = [folder for folder in record.folders if os.path.isdir(folder)]
    record.manifests = [manifest for manifest in record.manifests if os.path.isfile(manifest)]
    _install_host(source, plan, record, say)
    _register_with_browsers(plan, record, say)


def _install_host(source, plan, record, say):
    make_folders(plan.prefix, record.folders)
    names = []
    for built in built_host_files(source):
        target = plan.prefix / built.name
        if not (target.exists() and os.path.samefile(built, target)):
            write_file_atomically(target, built.read_bytes(), 0o755)
        names.append(built.name)
    for old in record.files:
        if old not in names and old != RECORD_FILE:
            (plan.prefix / old).unlink(missing_ok=True)
    record.files = names
    save_record(plan.prefix, record)
    say(f"Installed {host_path(plan.prefix)}" + (f" with {', '.join(names[1:])}" if len(names) > 1 else ""))


def _register_with_browsers(plan, record, say):
    # Every browser found, and every manifest an earlier install wrote that is
    # still ours: a moved prefix or a changed id list reaches them all.
    targets = {}
    for browser in browsers.found_browsers(plan.home, plan.system):
        targets.setdefault(str(manifest_location(browser, plan)), []).append(browser)
    for manifest in record.manifests:
        browser = browser_at(manifest, plan)
        if browser is not None and manifest not in targets and names_our_host(manifest):
            targets[manifest] = [browser]
    if not targets:
        say("No browser found: no manifest written. Install a browser, then run this again.")

    for manifest, owners in targets.items():
        family = owners[0].family
        ids = record.chromium_extension_ids if family == browsers.CHROMIUM_FAMILY else record.firefox_extension_ids
        text = manifest_text(family, host_path(plan.prefix), ids).encode("utf-8")
        path = Path(manifest)
        before = path.read_bytes() if path.is_file() else None
        make_folders(path.parent, record.folders)
        write_file_atomically(path, text, 0o644)
        add_unique(record.manifests, [manifest])
        save_record(plan.prefix, record)
        state = "written" if before is None else ("up to date" if before == text else "refreshed")
        say(f"{' and '.join(owner.name for owner in owners)}: {manifest} ({state})")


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
        named = _named_host(path)
        # A manifest that another install has since taken over stays; one
        # naming this prefix's host, or a host that is gone, is ours.
        if names_our_host(path) and named is not None and (named == str(ours) or not os.path.exists(named)):
            path.unlink()
            say(f"Removed {manifest}")
        else:
            say(f"Left {manifest}: it no longer names this install's host")
    for name in record.files:
        (plan.prefix / name).unlink(missing_ok=True)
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
