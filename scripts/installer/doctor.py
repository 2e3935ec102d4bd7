"""The doctor: checks an install the way a browser will use it, and says what
is wrong and how to mend it.

For the installed host and every browser found it reports findings; then it
starts the installed host the way a Chromium-family browser does (the
extension's origin as the only argument, one framed "ping" on standard input)
and shows the answer and how long a whole run takes, and, when a Firefox-family
browser is found, once more the way Firefox does: the program its manifest
names, with the manifest's path and the add-on's id as the two arguments.
Each cause is reported once, in words: a host that cannot run is one problem,
not one per manifest that names it. Returns the number of problems found
(0: all is well). Sandboxed browsers get their extra step printed; that
counts as a note, not a problem.

A Debian package is checked through dpkg (`run_package_doctor`), and mended
with apt-get, never by this installer.
"""
import errno
import json
import os
import statistics
import struct
import subprocess
import time
from pathlib import Path

from installer import browsers, debian_package
from installer.installation import effective_ids, host_path, manifest_location, read_record
from installer.manifests import manifest_problems
from installer.sandboxes import sandbox_notes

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


def check_ping(host, arguments, say):
    """Pings `host`, started with `arguments`, PING_RUNS times; returns 1 when
    the answer is wrong."""
    try:
        first, body, errors = ping_once(host, arguments)
        times = [ping_once(host, arguments)[0] for _ in range(PING_RUNS)]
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
    milliseconds = [seconds * 1000 for seconds in times]
    say(f"  start-up time (whole process, as the browser starts it): median {statistics.median(milliseconds):.1f} ms"
        f" over {PING_RUNS} runs, fastest {min(milliseconds):.1f} ms, first run {first * 1000:.1f} ms")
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


def ping_both_ways(host, found, manifest_of, chromium_id, firefox_id, say):
    """The Chromium-style ping of `host` and, with a Firefox-family browser
    found, the Firefox-style one through its manifest; the problems found."""
    say('Ping through the installed host ({"action":"ping","protocol":1}):')
    problems = check_ping(host, [f"chrome-extension://{chromium_id}/"], say)
    firefox = next((browser for browser in found if browser.family == browsers.FIREFOX_FAMILY), None)
    if firefox is not None:
        manifest = manifest_of(firefox)
        say(f"Ping started the way {firefox.name} starts the host (the manifest's path and the add-on id):")
        program = named_program(manifest)
        if program is None:
            say(f"  skipped: {manifest} names no program (see above)")
        else:
            problems += check_ping(program, [str(manifest), firefox_id], say)
    return problems


def findings_beyond_the_host(findings, host, host_problem):
    """The manifest's findings, without the ones that only repeat that the
    host itself cannot run (already reported once)."""
    if host_problem is None:
        return findings
    about_host = (f'"path" names {host}, which does not exist', f'"path" names {host}, which is not an executable file')
    return [finding for finding in findings if not finding.endswith(about_host)]


def by_manifest(found, manifest_of):
    """The browsers found grouped by the manifest they read, in table order."""
    groups = {}
    for browser in found:
        groups.setdefault(str(manifest_of(browser)), []).append(browser)
    return groups


def run_doctor(plan, say=print):
    """Checks the install of `plan` (scripts/install's own). Without one, and
    with the Debian package installed, checks the package instead."""
    record = read_record(plan)
    host = host_path(plan.prefix)
    if record is None and not os.path.lexists(host) and debian_package.installed_version():
        say(f"No install in {plan.prefix}: checking the Debian package {debian_package.PACKAGE_NAME}.")
        return run_package_doctor(plan.home, say)
    chromium_ids, firefox_ids = effective_ids(plan, record)
    package_serves = _package_manifests() if not plan.system else set()
    problems = 0

    say(f"Installed host: {host}")
    host_problem = host_state(host)
    if host_problem:
        say(f"  problem: {host_problem}; mend: run scripts/install" + (" --system" if plan.system else ""))
        problems += 1
    else:
        modules = sorted(module.name for module in plan.prefix.glob("cinderwick-*") if module.suffix in (".so", ".dylib"))
        say(f"  ok; on-demand modules beside it: {', '.join(modules) or 'none (windows cannot open)'}")
        problems += 0 if modules else 1

    found = browsers.found_browsers(plan.home, plan.system)
    if not found:
        say("No browser found: none of " + ", ".join(browser.name for browser in browsers.BROWSERS) + " is installed.")
        problems += 1
    for manifest, owners in by_manifest(found, lambda browser: manifest_location(browser, plan)).items():
        family = owners[0].family
        ids = chromium_ids if family == browsers.CHROMIUM_FAMILY else firefox_ids
        say(f"{browsers.names_of(owners)}: {manifest}")
        packaged = str(browsers.system_manifest(owners[0]))
        if not os.path.lexists(manifest) and packaged in package_serves:
            say(f"  ok: none of your own; the Debian package's {packaged} serves it")
            continue
        findings = findings_beyond_the_host(manifest_problems(manifest, family, host, ids), host, host_problem)
        if findings:
            problems += 1
            for finding in findings:
                say(f"  problem: {finding}")
            say("  mend: run scripts/install" + (" --system" if plan.system else ""))
        else:
            say(f"  ok: starts {host} for {', '.join(ids)}")

    for line in sandbox_notes(plan.home, host):
        say(line)

    if host_problem is None:
        problems += ping_both_ways(host, found, lambda browser: manifest_location(browser, plan), chromium_ids[0],
                                   firefox_ids[0], say)
    say("All is well." if problems == 0 else f"{problems} problem(s) found.")
    return problems


def _package_manifests():
    """The system manifests the installed Debian package holds that name its
    host (a set of paths; empty without the package)."""
    files = debian_package.package_files()
    host = debian_package.packaged_host(files)
    listed = {str(path) for path in files}
    manifests = {str(browsers.system_manifest(browser)) for browser in browsers.BROWSERS}
    return {manifest for manifest in manifests & listed if host is not None and named_program(manifest) == str(host)}


def _allowed_ids(manifest, family):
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


def run_package_doctor(home, say=print):
    """Checks the installed Debian package: its files as dpkg knows them, the
    manifest every browser found reads, and a ping each way. Advises
    apt-get to mend it, never this installer. Returns the problems found."""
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
    found = browsers.found_browsers(home, system=True)
    groups = by_manifest(found, browsers.system_manifest)
    for fault in faults.values():
        if (fault.path == str(host) and host_problem) or fault.path in groups:
            continue  # reported above, or with its browsers below
        say(f"  problem: {fault.path} is {'missing' if fault.missing else 'changed since the package installed it'}")
        problems += 1

    ids = {browsers.CHROMIUM_FAMILY: [], browsers.FIREFOX_FAMILY: []}
    for manifest, owners in groups.items():
        family = owners[0].family
        say(f"{browsers.names_of(owners)}: {manifest}")
        if manifest not in listed:
            say("  note: the package has no manifest here")
            continue
        fault = faults.get(manifest)
        if fault is not None and fault.missing:
            say(f"  problem: missing: there is no manifest at {manifest}")
            problems += 1
            continue
        allowed = _allowed_ids(manifest, family)
        findings = findings_beyond_the_host(manifest_problems(manifest, family, host, allowed), host, host_problem)
        if fault is not None and not findings:
            findings = ["changed since the package installed it"]
        if findings:
            problems += 1
            for finding in findings:
                say(f"  problem: {finding}")
        else:
            ids[family] += allowed
            say(f"  ok: starts {host} for {', '.join(allowed)}")

    missing_conffile = any(fault.missing and fault.conffile for fault in faults.values())
    if problems:
        say(f"To mend the package (as root): {debian_package.reinstall_command(missing_conffile)}")
        if not debian_package.in_a_repository():
            say("  (it was installed from a file: give apt-get that file's path, "
                f"such as ./{debian_package.PACKAGE_NAME}_{version}_*.deb, instead of its name)")
    for line in sandbox_notes(home, host):
        say(line)
    if host_problem is None and ids[browsers.CHROMIUM_FAMILY]:
        firefox_id = (ids[browsers.FIREFOX_FAMILY] or [""])[0]
        problems += ping_both_ways(host, [browser for browser in found if str(browsers.system_manifest(browser)) in listed],
                                   browsers.system_manifest, ids[browsers.CHROMIUM_FAMILY][0], firefox_id, say)
    say("All is well." if problems == 0 else f"{problems} problem(s) found.")
    return problems
