"""The browser files of the Debian package: a manifest in every system folder a
browser reads, naming the packaged host. CMake writes them into the package
tree (see cmake/debian_package.cmake); dpkg, not an install record, knows
what the package installed (installer/debian_package.py):

    python3 scripts/installer/package_files.py ROOT --chromium-extension-id ID... --firefox-extension-id ID...
"""
import argparse
import sys
from pathlib import Path

if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from installer import browsers  # noqa: E402
from installer.installation import host_path  # noqa: E402
from installer.manifests import invalid_extension_ids, manifest_text  # noqa: E402

PACKAGE_PREFIX = Path("/usr/lib/cinderwick")


def system_manifests():
    """Every system manifest path with its browser family, once each (several
    Chromium-family browsers share a folder)."""
    manifests = {}
    for browser in browsers.BROWSERS:
        manifests.setdefault(Path(browser.linux_system_hosts) / browsers.MANIFEST_FILE, browser.family)
    return manifests


def write_package_files(root, chromium_ids, firefox_ids):
    """Writes the manifests under `root`, as they will lie below "/" once
    installed."""
    root = Path(root)
    for manifest, family in system_manifests().items():
        ids = chromium_ids if family == browsers.CHROMIUM_FAMILY else firefox_ids
        target = root / manifest.relative_to("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(manifest_text(family, host_path(PACKAGE_PREFIX), ids), encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", type=Path)
    parser.add_argument("--chromium-extension-id", dest="chromium_ids", action="append", required=True)
    parser.add_argument("--firefox-extension-id", dest="firefox_ids", action="append", required=True)
    arguments = parser.parse_args()
    for complaint in invalid_extension_ids(arguments.chromium_ids, arguments.firefox_ids):
        parser.error(complaint)
    write_package_files(arguments.root, arguments.chromium_ids, arguments.firefox_ids)
    return 0


if __name__ == "__main__":
    sys.exit(main())
