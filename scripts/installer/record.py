"""The install record: what an install wrote, kept in the prefix so that
uninstalling removes exactly that, and so that it moves with a moved prefix.

File "install-record.json" in the prefix:
  {"files": [names inside the prefix], "manifests": [absolute paths],
   "folders": [absolute paths of folders the install created, outermost first],
   "elsewhere": [absolute paths of files written outside the prefix: the
                 `cinderwick` link on PATH and the manual page],
   "chromium_extension_ids": [...], "firefox_extension_ids": [...],
   "package": [the name of the Debian package that installed it, if one did]}
A package's record tells the doctor what to check; the package manager, not
this script, removes what a package installed.
"""
import json
from dataclasses import asdict, dataclass, field
from pathlib import Path

from installer.manifests import write_file_atomically

RECORD_FILE = "install-record.json"


@dataclass
class InstallRecord:
    files: list = field(default_factory=list)
    manifests: list = field(default_factory=list)
    folders: list = field(default_factory=list)
    elsewhere: list = field(default_factory=list)
    chromium_extension_ids: list = field(default_factory=list)
    firefox_extension_ids: list = field(default_factory=list)
    package: list = field(default_factory=list)


class RecordError(Exception):
    pass


def load_record(prefix):
    """The record in `prefix`, or None when there is none. A record that
    cannot be read raises RecordError, so that nothing is removed on a guess."""
    path = Path(prefix) / RECORD_FILE
    if not path.exists():
        return None
    try:
        stored = json.loads(path.read_text(encoding="utf-8"))
        record = InstallRecord(**{key: list(stored.get(key, [])) for key in InstallRecord.__dataclass_fields__})
    except (OSError, ValueError, TypeError, AttributeError) as error:
        raise RecordError(f"the install record {path} cannot be read ({error})") from error
    if not all(isinstance(item, str) for items in asdict(record).values() for item in items):
        raise RecordError(f"the install record {path} holds something other than text")
    return record


def save_record(prefix, record):
    text = json.dumps(asdict(record), indent=2, ensure_ascii=False) + "\n"
    write_file_atomically(Path(prefix) / RECORD_FILE, text.encode("utf-8"), 0o644)


def add_unique(items, new_items):
    """Appends the items of `new_items` that `items` lacks, keeping order."""
    for item in new_items:
        if item not in items:
            items.append(item)
