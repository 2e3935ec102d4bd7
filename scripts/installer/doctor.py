"""The doctor: checks an install the way a browser will use it, and says what
is wrong and how to mend it.

For the installed host and every browser found it reports findings; then it
starts the installed host the way a Chromium-family browser does (the
extension's origin as the only argument, one framed "ping" on standard input)
and shows the answer and how long a whole run takes, and, when a Firefox-family
browser is found, once more the way Firefox does (the manifest's path and the
add-on's id as the two arguments). Returns the number of
problems found (0: all is well). Sandboxed browsers get their extra step
printed; that counts as a note, not a problem.
"""
import json
import os
import statistics
import struct
import subprocess
import time

from installer import browsers
from installer.installation import effective_ids, host_path, manifest_location, read_record
from installer.manifests import manifest_problems
from installer.sandboxes import sandbox_notes

PING = b'{"action":"ping","protocol":1}'
PING_RUNS = 20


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


def ping_once(host, arguments):
    """(seconds, response body or None, standard error) of one whole run."""
    started = time.perf_counter()
    run = subprocess.run([str(host), *arguments], input=struct.pack("<I", len(PING)) + PING,
                         capture_output=True, timeout=10)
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
        say(f"  problem: the host could not be run ({error})")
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


def run_doctor(plan, say=print):
    record = read_record(plan)
    chromium_ids, firefox_ids = effective_ids(plan, record)
    host = host_path(plan.prefix)
    problems = 0

    say(f"Installed host: {host}")
    if not host.is_file() or not os.access(host, os.X_OK):
        say("  problem: missing; run scripts/install")
        problems += 1
    else:
        modules = sorted(module.name for module in plan.prefix.glob("cinderwick-*") if module.suffix in (".so", ".dylib"))
        say(f"  ok; on-demand modules beside it: {', '.join(modules) or 'none (windows cannot open)'}")
        problems += 0 if modules else 1

    found = browsers.found_browsers(plan.home, plan.system)
    if not found:
        say("No browser found: none of " + ", ".join(browser.name for browser in browsers.BROWSERS) + " is installed.")
        problems += 1
    for browser in found:
        manifest = manifest_location(browser, plan)
        ids = chromium_ids if browser.family == browsers.CHROMIUM_FAMILY else firefox_ids
        findings = manifest_problems(manifest, browser.family, host, ids)
        say(f"{browser.name}: {manifest}")
        if findings:
            problems += 1
            for finding in findings:
                say(f"  problem: {finding}")
            say("  mend: run scripts/install" + (" --system" if plan.system else ""))
        else:
            say(f"  ok: starts {host} for {', '.join(ids)}")

    for line in sandbox_notes(plan.home, host):
        say(line)

    if host.is_file():
        say('Ping through the installed host ({"action":"ping","protocol":1}):')
        problems += check_ping(host, [f"chrome-extension://{chromium_ids[0]}/"], say)
        firefox = next((browser for browser in found if browser.family == browsers.FIREFOX_FAMILY), None)
        if firefox is not None:
            say(f"Ping started the way {firefox.name} starts the host (the manifest's path and the add-on id):")
            problems += check_ping(host, [str(manifest_location(firefox, plan)), firefox_ids[0]], say)
    say("All is well." if problems == 0 else f"{problems} problem(s) found.")
    return problems

