"""The doctor: checks an install the way the browsers will use it, and says
what is wrong and how to mend it.

For every browser installed (installer/routes.py) it finds the manifest that
browser will use, in the browser's own order, and shows the file, who owns
it, the program it names and whether that program answers a ping started the
browser's way (Chromium's family: the extension's origin as the only
argument; Firefox's: the manifest's path and the add-on id). A manifest that
keeps the browser from starting the host (none at all, a missing program, a
wrong name or type, an allow-list without the configured extension) and a
sandbox that cannot reach the host are problems, each with the command that
mends it. Then the host is pinged a few more times for its start-up time.
Each cause is reported once, in words: a host that cannot run is one
problem, not one per manifest that names it. Returns the number of problems
found (0: all is well).

A Debian package is checked through dpkg (`run_package_doctor`) and mended
with apt-get; the doctor never writes or removes anything.
"""
import errno
import json
import os
import shutil
import statistics
import struct
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from installer import browsers, debian_package, routes, sandboxes
from installer.installation import effective_ids, host_path, read_record
from installer.manifests import manifest_problems

PING = b'{"action":"ping","protocol":1}'
PING_RUNS = 20
PING_SECONDS = 10


def read_frames(data):
    """The frame bodies in `data`; a partial frame at the end is dropped."""
    frames, at = [], 0
    while len(data) - at >= 4:
        (length,) = struct.unpack_from("<I", data, at)
        if len(data) - at - 4 < length:
            break
        frames.append(data[at + 4 : at + 4 + length])
        at += 4 + length
    return frames


def host_state(host):
    """Why `host` cannot run, in words, or None when it can."""
    if not os.path.lexists(host):
        return "the host is missing"
    if not os.path.isfile(host):
        return "the host is not a file"
    if not os.access(host, os.X_OK):
        return "the host is not executable"
    return None


def failure_in_words(error, program):
    """An OSError or a time-out from starting `program`, as a sentence part."""
    if isinstance(error, subprocess.TimeoutExpired):
        return f"{program} did not answer within {PING_SECONDS} seconds"
    if isinstance(error, OSError) and error.errno in (errno.EACCES, errno.EPERM):
        return f"{program} is not executable"
    if isinstance(error, OSError) and error.errno == errno.ENOENT:
        return f"{program} is missing"
    if isinstance(error, OSError) and error.errno == errno.ENOEXEC:
        return f"{program} is not a program this system can run"
    if isinstance(error, OSError) and error.errno:
        return f"{program} could not be started ({os.strerror(error.errno).lower()})"
    return f"{program} could not be started"


def ping_once(host, arguments):
    """(seconds, response body or None, standard error) of one whole run."""
    started = time.perf_counter()
    run = subprocess.run([str(host), *arguments], input=struct.pack("<I", len(PING)) + PING,
                         capture_output=True, timeout=PING_SECONDS)
    elapsed = time.perf_counter() - started
    frames = read_frames(run.stdout)
    return elapsed, (frames[-1] if frames else None), run.stderr.decode("utf-8", "replace")


def check_ping(host, arguments, say, runs=PING_RUNS):
    """Pings `host`, started with `arguments`, once and `runs` times more
    for the start-up time; returns 1 when the answer is wrong."""
    try:
        first, body, errors = ping_once(host, arguments)
        times = [ping_once(host, arguments)[0] for _ in range(runs)]
    except (OSError, subprocess.SubprocessError) as error:
        say(f"  problem: {failure_in_words(error, host)}")
        return 1
    if body is None:
        say(f"  problem: the host answered nothing (standard error: {errors.strip() or 'empty'})")
        return 1
    say(f"  answer: {body.decode('utf-8', 'replace')}")
    try:
        answer = json.loads(body)
        ok = answer.get("ok") is True and "capabilities" in answer.get("data", {})
    except (ValueError, AttributeError):
        ok = False
    if times:
        milliseconds = [seconds * 1000 for seconds in times]
        say(f"  start-up time (whole process, as the browser starts it): median "
            f"{statistics.median(milliseconds):.1f} ms over {runs} runs, fastest {min(milliseconds):.1f} ms, "
            f"first run {first * 1000:.1f} ms")
    if not ok:
        say("  problem: the answer is not a successful ping response")
        return 1
    return 0


def named_program(manifest):
    """The "path" a manifest names, or None."""
    try:
        named = json.loads(Path(manifest).read_text(encoding="utf-8")).get("path")
    except (OSError, ValueError, AttributeError):
        return None
    return named if isinstance(named, str) and os.path.isabs(named) else None


def allowed_ids(manifest, family):
    """The extension ids a manifest allows, in order (origins unwrapped)."""
    try:
        allowed = json.loads(Path(manifest).read_text(encoding="utf-8")).get(family)
    except (OSError, ValueError, AttributeError):
        return []
    if not isinstance(allowed, list):
        return []
    prefix, suffix = ("chrome-extension://", "/") if family == browsers.CHROMIUM_FAMILY else ("", "")
    return [entry[len(prefix):len(entry) - len(suffix)] for entry in allowed
            if isinstance(entry, str) and entry.startswith(prefix) and entry.endswith(suffix)]


def browser_arguments(family, manifest, extension_id):
    """The arguments a browser of `family` starts the host with."""
    if family == browsers.CHROMIUM_FAMILY:
        return [f"chrome-extension://{extension_id}/"]
    return [str(manifest), extension_id]


def findings_beyond_the_host(findings, host, host_problem):
    """The manifest's findings, without the ones that only repeat that the
    host itself cannot run (already reported once)."""
    if host_problem is None:
        return findings
    about_host = (f'"path" names {host}, which does not exist', f'"path" names {host}, which is not an executable file')
    return [finding for finding in findings if not finding.endswith(about_host)]


@dataclass
class Checkup:
    """What the browsers are checked against, and how problems are mended."""
    home: Path
    host: Path
    host_problem: str
    ids: dict  # family -> the extension ids every manifest must allow
    mend: Callable  # (route, manifest or None) -> the command that mends it
    recorded: set = field(default_factory=set)  # manifests this install wrote
    # path -> a finding about a package file (missing, changed), or nothing
    package_finding: Callable = lambda path: None
    # The Debian package's manifests that name its host, which serve a
    # browser without a manifest of this install's own.
    package_serves: set = field(default_factory=set)
    # What to do once a browser is installed, when none is yet.
    once_a_browser_is_installed: str = ""


def owner_in_words(path, home, recorded=()):
    """Who a manifest belongs to: a Debian package, this install (it wrote
    `recorded`), a per-user install, or someone else."""
    package = debian_package.owner(path)
    if package:
        return f"the Debian package {package}"
    if str(path) in recorded:
        return "this install"
    if Path(path).is_relative_to(home):
        return "a per-user install"
    return "someone else"


def manifest_used(route, checkup, say):
    """The manifest the browser of `route` uses, or None. Chromium's family
    uses the first of its places that exists, whatever it holds; Firefox's
    and the desktop's portal pass over a manifest they will not take for the
    configured extensions (which is said) and read on."""
    ids = checkup.ids.get(route.family)
    if route.passes_over is None or not ids:
        return route.used()
    for place in route.places:
        if not os.path.lexists(place):
            continue
        why = route.passes_over(place, route.family, ids)
        if why is None:
            return place
        say(f"  passes over: {place} ({owner_in_words(place, checkup.home, checkup.recorded)}): {why}")
    return None


def check_route(route, checkup, say):
    """The findings for one installed browser; returns the problems found."""
    say(f"{route.label}: reads {' then '.join(map(str, route.places))}")
    problems = 0
    for finding, commands in sandboxes.obstacles(route, checkup.home):
        problems += 1
        say(f"  problem: {finding}")
        for command in commands:
            say(f"  mend: {command}")
    used = manifest_used(route, checkup, say)
    if used is None:
        if any(os.path.lexists(place) for place in route.places):
            say(f"  problem: {'the portal' if route.kind == routes.SNAP else route.browser.name} takes none of the "
                "manifests there")
        else:
            say("  problem: missing: the browser finds no manifest for Cinderwick in any of those places")
        say(f"  mend: {checkup.mend(route, None)}")
        return problems + 1
    say(f"  uses: {used} ({owner_in_words(used, checkup.home, checkup.recorded)})")
    if str(used) in checkup.package_serves:
        say(f"  ok: none of your own; the Debian package's {used} serves it")
        return problems
    expected = routes.launcher_path(route.app_id, checkup.home) if route.kind == routes.FLATPAK_SPAWN \
        else checkup.host
    ids = checkup.ids.get(route.family) or allowed_ids(used, route.family)
    findings = findings_beyond_the_host(manifest_problems(used, route.family, expected, ids), checkup.host,
                                        checkup.host_problem)
    if route.kind == routes.FLATPAK_SPAWN and not findings and \
            Path(expected).read_text(errors="replace") != routes.launcher_text(checkup.host):
        findings.append(f"stale: the launcher {expected} does not start {checkup.host}")
    package_finding = checkup.package_finding(str(used))
    if package_finding and not findings:
        findings.append(package_finding)
    program = named_program(used)
    if findings:
        problems += 1
        for finding in findings:
            say(f"  problem: {finding}")
        say(f"  mend: {checkup.mend(route, used)}")
    else:
        say(f"  ok: starts {program} for {', '.join(ids)}")
    if program is None or not os.path.isfile(program) or not os.access(program, os.X_OK) or not ids:
        return problems
    if route.kind == routes.FLATPAK_SPAWN and shutil.which("flatpak-spawn") is None:
        say(f"  ping: of {checkup.host}, which the launcher starts (flatpak-spawn runs only inside the sandbox)")
        program = checkup.host
    say(f"  ping of {program}, started the way {route.browser.name} starts it:")
    return problems + check_ping(program, browser_arguments(route.family, used, ids[0]), say, runs=0)


def check_browsers(found, checkup, say):
    """Every installed browser, then the host's start-up time; returns the
    problems found."""
    problems = 0
    if not found:
        # Nothing is wrong with the install: it waits for a browser.
        say("No browser found: none of " + ", ".join(browser.name for browser in browsers.BROWSERS)
            + " is installed for you (as a program, a Snap, a Flatpak or a profile folder). "
            + checkup.once_a_browser_is_installed)
    for route in found:
        problems += check_route(route, checkup, say)
    chromium_ids = checkup.ids.get(browsers.CHROMIUM_FAMILY)
    if checkup.host_problem is None and chromium_ids:
        say('Start-up time of the host ({"action":"ping","protocol":1}, started the way Chromium starts it):')
        problems += check_ping(checkup.host, browser_arguments(browsers.CHROMIUM_FAMILY, None, chromium_ids[0]), say)
    return problems


def summary(problems, say, browsers_found=True):
    if problems:
        say(f"{problems} problem(s) found.")
    else:
        say("All is well." if browsers_found else "No problem found; no browser can start Cinderwick until one is "
            "installed.")
    return problems


def run_doctor(plan, say=print):
    """Checks the install of `plan` (scripts/install's own). Without one, and
    with the Debian package installed, checks the package instead."""
    record = read_record(plan)
    host = host_path(plan.prefix)
    if record is None and not os.path.lexists(host) and debian_package.installed_version():
        say(f"No install in {plan.prefix}: checking the Debian package {debian_package.PACKAGE_NAME}.")
        return run_package_doctor(plan.home, say)
    chromium_ids, firefox_ids = effective_ids(plan, record)
    problems = 0
    install_again = "run scripts/install" + (" --system" if plan.system else "")

    say(f"Installed host: {host}")
    host_problem = host_state(host)
    if host_problem:
        say(f"  problem: {host_problem}; mend: {install_again}")
        problems += 1
    else:
        modules = sorted(module.name for module in plan.prefix.glob("cinderwick-*") if module.suffix in (".so", ".dylib"))
        say(f"  ok; on-demand modules beside it: {', '.join(modules) or 'none (windows cannot open)'}")
        problems += 0 if modules else 1

    def mend(route, _manifest):
        return install_again + (" --flatpak-spawn" if route.kind == routes.FLATPAK_SPAWN else "")

    checkup = Checkup(plan.home, host, host_problem,
                      {browsers.CHROMIUM_FAMILY: chromium_ids, browsers.FIREFOX_FAMILY: firefox_ids}, mend,
                      set(record.manifests) if record else set(),
                      package_serves=set() if plan.system else _package_manifests(),
                      once_a_browser_is_installed=f"Once you have installed one, {install_again} again.")
    found = routes.routes(plan.home, plan.system)
    return summary(problems + check_browsers(found, checkup, say), say, browsers_found=bool(found))


def _package_manifests():
    """The system manifests the installed Debian package holds that name its
    host (a set of paths; empty without the package)."""
    files = debian_package.package_files()
    host = debian_package.packaged_host(files)
    listed = {str(path) for path in files}
    manifests = {str(place) for browser in browsers.BROWSERS for place in browsers.system_manifests_read(browser)}
    return {manifest for manifest in manifests & listed if host is not None and named_program(manifest) == str(host)}


def run_package_doctor(home, say=print):
    """Checks the installed Debian package: its files as dpkg knows them and
    what every installed browser uses. A package file is mended with
    apt-get, a manifest of the user's with `cinderwick connect`. Returns the
    problems found."""
    version = debian_package.installed_version()
    files = debian_package.package_files()
    host = debian_package.packaged_host(files)
    if version is None or host is None:
        say(f"The Debian package {debian_package.PACKAGE_NAME} is not installed.")
        return 1
    listed = {str(path) for path in files}
    faults = {fault.path: fault for fault in debian_package.faults()}
    problems = 0
    say(f"Debian package {debian_package.PACKAGE_NAME} {version}, host {host}")
    host_problem = host_state(host)
    if host_problem:
        say(f"  problem: {host_problem}")
        problems += 1
    found = routes.routes(home)
    read_somewhere = {str(place) for route in found for place in route.places}
    for fault in faults.values():
        if (fault.path == str(host) and host_problem) or fault.path in read_somewhere:
            continue  # reported above, or with its browsers below
        say(f"  problem: {fault.path} is {'missing' if fault.missing else 'changed since the package installed it'}")
        problems += 1

    # The ids the package's manifests allow: what every manifest must allow.
    ids = {}
    for browser in browsers.BROWSERS:
        for manifest in browsers.system_manifests_read(browser):
            if str(manifest) in listed and str(manifest) not in faults:
                ids.setdefault(browser.family, allowed_ids(manifest, browser.family))
    reinstall = debian_package.reinstall_command(any(fault.missing and fault.conffile for fault in faults.values()))

    def mend(route, manifest):
        package_files_there = [manifest] if manifest is not None else [p for p in route.places if str(p) in faults]
        if any(str(path) in listed for path in package_files_there):
            return f"(as root) {reinstall}"
        spawn = " --flatpak-spawn" if route.kind == routes.FLATPAK_SPAWN else ""
        allowed = allowed_ids(manifest, route.family) if manifest is not None else []
        extension = (ids.get(route.family) or allowed or ["EXTENSION"])[0]
        return f"cinderwick connect{spawn} {extension}"

    def package_finding(path):
        fault = faults.get(path)
        if fault is None:
            return None
        return "missing: the package's manifest is gone" if fault.missing else "changed since the package installed it"

    checkup = Checkup(Path(home), host, host_problem, ids, mend, package_finding=package_finding,
                      once_a_browser_is_installed="Once you have installed one, run cinderwick doctor again.")
    problems += check_browsers(found, checkup, say)
    if problems and faults:
        say(f"To mend the package (as root): {reinstall}")
        if not debian_package.in_a_repository():
            say("  (it was installed from a file: give apt-get that file's path, "
                f"such as ./{debian_package.PACKAGE_NAME}_{version}_*.deb, instead of its name)")
    return summary(problems, say, browsers_found=bool(found))
