"""The Debian package as dpkg knows it: whether it is installed, the files it
owns, what `dpkg --verify` finds wrong, and the command that mends it.

The installer never writes or removes a file dpkg owns; the doctor checks a
packaged install through these and advises apt-get to mend it. Where there
is no dpkg (macOS), nothing is packaged.
"""
import subprocess
from dataclasses import dataclass
from pathlib import Path

PACKAGE_NAME = "cinderwick"
DOCTOR_PROGRAM = "cinderwick-doctor"


@dataclass
class PackageFault:
    path: str
    missing: bool  # else changed since the package installed it
    conffile: bool


def _query(*arguments):
    """Standard output of a successful dpkg run, else None."""
    try:
        run = subprocess.run(list(arguments), capture_output=True, text=True, timeout=60)
    except OSError:
        return None
    return run.stdout if run.returncode == 0 else None


def installed_version(name=PACKAGE_NAME):
    """The installed package's version, or None when it is not installed
    (also when only its configuration files are left)."""
    shown = _query("dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", name)
    if shown is None or not shown.startswith("installed "):
        return None
    return shown.split(" ", 1)[1]


def package_files(name=PACKAGE_NAME):
    """Every path the installed package lists (folders too), or [] when it is
    not installed."""
    if installed_version(name) is None:
        return []
    listed = _query("dpkg-query", "-L", name) or ""
    return [Path(line) for line in listed.splitlines() if line.startswith("/")]


def packaged_host(files):
    """The host among the package's `files` (the one with the doctor beside
    it), whatever the prefix, or None."""
    listed = set(files)
    for path in files:
        if path.name == "cinderwick" and path.parent / DOCTOR_PROGRAM in listed:
            return path
    return None


def owner(path):
    """The package that owns `path` (a file dpkg installed), or None."""
    shown = _query("dpkg-query", "-S", str(path))
    if shown is None:
        return None
    for line in shown.splitlines():
        packages, separator, listed = line.partition(": ")
        if separator and listed == str(path) and not line.startswith("diversion "):
            return packages.split(",")[0].strip()
    return None


def faults(name=PACKAGE_NAME):
    """What `dpkg --verify` finds: files missing or changed since the install.
    A changed configuration file is the administrator's and not a fault."""
    try:
        run = subprocess.run(["dpkg", "--verify", name], capture_output=True, text=True, timeout=120)
    except OSError:
        return []
    found = []
    for line in run.stdout.splitlines():
        # "missing   c /etc/x" or "??5?????? c /usr/x": the state, an
        # attribute column ("c": a configuration file) and the path.
        state, attribute, path = line[:9].strip(), line[10:11], line[12:]
        conffile = attribute == "c"
        if state == "missing":
            found.append(PackageFault(path, True, conffile))
        elif len(state) == 9 and state[2] == "5" and not conffile:
            found.append(PackageFault(path, False, conffile))
    return found


def in_a_repository(name=PACKAGE_NAME):
    """True when apt can download the package (it came from a repository,
    not from a file)."""
    return bool((_query("apt-cache", "madison", name) or "").strip())


def reinstall_command(conffile_missing, name=PACKAGE_NAME):
    """The command that puts every file of the package back."""
    option = " -o Dpkg::Options::=--force-confmiss" if conffile_missing else ""
    return f"apt-get install --reinstall{option} {name}"
