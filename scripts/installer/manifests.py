"""Native-messaging host manifests: what they hold, writing them, and checking
one that is already on disk."""
import json
import os
import re
import stat
import tempfile
from pathlib import Path

from installer.browsers import CHROMIUM_FAMILY, FIREFOX_FAMILY, HOST_NAME

DESCRIPTION = "Cinderwick: renames a show's video files in folders you approved, after you confirm"

# The ids of tests/browser_extension/extension, so that a fresh machine works
# end to end without options. The Chromium id is derived from the "key" in
# its manifest (tests/install checks that they agree).
DEFAULT_CHROMIUM_IDS = ("bfjodlpohdnajafajagljmaimolmmcjo",)
DEFAULT_FIREFOX_IDS = ("test-extension@cinderwick.invalid",)

_CHROMIUM_ID = re.compile(r"[a-p]{32}")
_FIREFOX_ID = re.compile(r"[A-Za-z0-9._+-]*@[A-Za-z0-9.-]+|\{[0-9A-Fa-f-]{36}\}")


def valid_extension_id(family, extension_id):
    pattern = _CHROMIUM_ID if family == CHROMIUM_FAMILY else _FIREFOX_ID
    return pattern.fullmatch(extension_id) is not None


def invalid_extension_ids(chromium_ids, firefox_ids):
    """A complaint for each id that is not valid for its browser family."""
    return [f"{extension_id!r} is not a valid extension id for {family}"
            for family, ids in ((CHROMIUM_FAMILY, chromium_ids), (FIREFOX_FAMILY, firefox_ids))
            for extension_id in ids if not valid_extension_id(family, extension_id)]


def allowed_entries(family, extension_ids):
    """What the manifest's allow-list holds for these ids."""
    if family == CHROMIUM_FAMILY:
        return [f"chrome-extension://{extension_id}/" for extension_id in extension_ids]
    return list(extension_ids)


def manifest_text(family, host_path, extension_ids):
    manifest = {
        "name": HOST_NAME,
        "description": DESCRIPTION,
        "path": str(host_path),
        "type": "stdio",
        family: allowed_entries(family, extension_ids),
    }
    return json.dumps(manifest, indent=2, ensure_ascii=False) + "\n"


def write_file_atomically(path, data, mode):
    """Writes `data` (bytes) to `path` through a temporary file in the same
    folder, so a browser reading it meanwhile sees the old or the new whole.
    A file that already holds `data` with `mode` is left alone, so re-runs
    change nothing. The folder must exist. Returns whether it wrote."""
    path = Path(path)
    try:
        if stat.S_IMODE(path.stat().st_mode) == mode and path.read_bytes() == data:
            return False
    except OSError:
        pass  # absent or unreadable: write it
    descriptor, temporary = tempfile.mkstemp(prefix=f".{path.name}-", suffix=".tmp", dir=path.parent)
    try:
        with os.fdopen(descriptor, "wb") as output:
            output.write(data)
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return True


def names_our_host(path):
    """True when `path` holds a manifest for our host name, however broken
    the rest of it is."""
    try:
        return json.loads(Path(path).read_text(encoding="utf-8")).get("name") == HOST_NAME
    except (OSError, ValueError, AttributeError):
        return False


def manifest_problems(path, family, host_path, extension_ids):
    """What is wrong with the manifest at `path` for a browser of `family`
    that should start `host_path` for `extension_ids`: a list of findings,
    empty when the manifest is right. Each finding starts with its kind:
    "missing", "broken", "stale" (names a host that is not this install's)
    or "ids" (does not allow an expected extension)."""
    path = Path(path)
    if not path.exists():
        return [f"missing: there is no manifest at {path}"]
    try:
        manifest = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError) as error:
        return [f"broken: the manifest cannot be read ({error})"]
    except ValueError as error:
        return [f"broken: the manifest is not valid JSON ({error})"]
    if not isinstance(manifest, dict):
        return ["broken: the manifest is not a JSON object"]

    problems = []
    if manifest.get("name") != HOST_NAME:
        problems.append(f'broken: "name" is {json.dumps(manifest.get("name"))}, expected "{HOST_NAME}"')
    if not isinstance(manifest.get("description"), str) or not manifest["description"]:
        problems.append('broken: "description" is missing or empty')
    if manifest.get("type") != "stdio":
        problems.append(f'broken: "type" is {json.dumps(manifest.get("type"))}, expected "stdio"')
    other_family = FIREFOX_FAMILY if family == CHROMIUM_FAMILY else CHROMIUM_FAMILY
    if other_family in manifest:
        problems.append(f'broken: "{other_family}" belongs to the other browser family')

    named = manifest.get("path")
    if not isinstance(named, str) or not os.path.isabs(named):
        problems.append(f'broken: "path" is {json.dumps(named)}, expected an absolute path')
    elif not os.path.exists(named):
        problems.append(f'stale: "path" names {named}, which does not exist')
    elif not os.path.isfile(named) or not os.access(named, os.X_OK):
        problems.append(f'broken: "path" names {named}, which is not an executable file')
    elif os.path.realpath(named) != os.path.realpath(host_path):
        problems.append(f'stale: "path" names {named}, not this install\'s host {host_path}')

    allowed = manifest.get(family)
    if not isinstance(allowed, list) or not all(isinstance(entry, str) for entry in allowed):
        problems.append(f'broken: "{family}" is missing or not a list of strings')
    else:
        for entry in allowed_entries(family, extension_ids):
            if entry not in allowed:
                problems.append(f'ids: "{family}" does not list {entry}')
    return problems



def _misfit(manifest, family, extension_ids):
    """Why a manifest (a JSON object) is not for this host and one of the
    extensions: its name, its type or its allow-list; or None."""
    if manifest.get("name") != HOST_NAME:
        return f'its "name" is not "{HOST_NAME}"'
    if manifest.get("type") != "stdio":
        return 'its "type" is not "stdio"'
    allowed = manifest.get(family)
    if not isinstance(allowed, list) or not any(entry in allowed for entry in allowed_entries(family, extension_ids)):
        return f'its "{family}" does not list {", ".join(allowed_entries(family, extension_ids))}'
    return None


def firefox_passes_over(path, family, extension_ids):
    """Why a Firefox-family browser passes over the manifest at `path` for
    every one of `extension_ids` and reads its next folder instead, or None
    when it takes it for one of them. It takes the first manifest that is a
    readable JSON object with this host's name, a description, an absolute
    "path", the type "stdio" and an allow-list holding the extension; that
    the program is there it finds out only when it starts it, so a stale
    manifest is taken (and fails)."""
    try:
        manifest = json.loads(Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return "it cannot be read as JSON"
    if not isinstance(manifest, dict):
        return "it is not a JSON object"
    if not isinstance(manifest.get("description"), str):
        return 'it has no "description"'
    named = manifest.get("path")
    if not isinstance(named, str) or not os.path.isabs(named):
        return 'its "path" is not an absolute path'
    return _misfit(manifest, family, extension_ids)


def portal_passes_over(path, family, extension_ids):
    """The same for the desktop's WebExtensions portal, which starts hosts
    for snaps: it reads past a manifest of another name or type or without
    the extension, but one it cannot parse, or with a relative "path", ends
    its search (None: taken, and it fails)."""
    try:
        manifest = json.loads(Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None
    return _misfit(manifest, family, extension_ids) if isinstance(manifest, dict) else None
