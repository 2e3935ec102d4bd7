"""End to end through a real browser, Chromium or Firefox: scripts/install
registers the built host in a temporary HOME, the headless browser loads the
test extension, and the extension sends requests the way the real extension
does (sendNativeMessage and connectNative). The host's confirmation window
opens on a virtual display, where the test answers it.

    python3 browser_test.py [--browser firefox] HOST_FOLDER   (the build folder holding cinderwick)
    python3 browser_test.py [--browser firefox] --system      (the host installed for all users, for
                                                                example by the Debian package)

Exits with 77 (skipped) when the browser is not installed.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from browser_session import (VirtualDisplay, answer_window, find_chromium, have_window_tools,  # noqa: E402
                             start_chromium, stop)
from firefox_session import find_firefox, start_firefox, write_profile  # noqa: E402
from relay_server import RelayServer  # noqa: E402

SOURCE = HERE.parents[1]
EXTENSION = HERE / "extension"
MANIFEST_FILE = "com.cinderwick.companion.json"


class Chromium:
    name = "Chromium"
    find = staticmethod(find_chromium)
    extension_id = "bfjodlpohdnajafajagljmaimolmmcjo"
    runner_url = f"chrome-extension://{extension_id}/runner.html"
    allowed = ("allowed_origins", [f"chrome-extension://{extension_id}/"])
    system_manifest = Path("/etc/chromium/native-messaging-hosts") / MANIFEST_FILE
    # How a port closes once the host has answered and exited.
    disconnect = "Native host has exited."

    @staticmethod
    def user_manifest(home):
        return home / ".config/chromium/NativeMessagingHosts" / MANIFEST_FILE

    @classmethod
    def start(cls, program, root, home, url, environment, log):
        return start_chromium(program, home / ".config/chromium", EXTENSION, url, environment, log)


class Firefox:
    name = "Firefox"
    find = staticmethod(find_firefox)
    extension_id = "test-extension@cinderwick.invalid"
    # Fixed in the profile, so that the runner page has a known address.
    addon_uuid = "5c7c1f3e-2d0a-4f4e-9a55-3c6e1c2d9b10"
    runner_url = f"moz-extension://{addon_uuid}/runner.html"
    allowed = ("allowed_extensions", [extension_id])
    system_manifest = Path("/usr/lib/mozilla/native-messaging-hosts") / MANIFEST_FILE
    disconnect = None

    @staticmethod
    def user_manifest(home):
        return home / ".mozilla/native-messaging-hosts" / MANIFEST_FILE

    @classmethod
    def start(cls, program, root, home, url, environment, log):
        profile = root / "firefox-profile"
        write_profile(profile, cls.extension_id, cls.addon_uuid)
        return start_firefox(program, profile, EXTENSION, url, environment, log)
DIALOG_TITLE = "Confirm Cinderwick rename"
SKIPPED = 77

PING_RESPONSE = {
    "build": "159", "ok": True, "protocol": 1, "version": "0.2.1",
    "data": {"capabilities": ["approved_roots", "atomic_rename", "metadata_write", "allowlisted_artwork",
                              "native_confirmation", "streaming_progress", "media_libraries",
                              "persistent_library_index"]},
}


LARGEST_MESSAGE = 1_048_576  # Chromium drops anything longer from a host


def error_response(message):
    return {"build": "159", "error": message, "ok": False, "protocol": 1, "version": "0.2.1"}


def wire_size(message):
    """Bytes of `message` as the host writes it: compact, sorted keys, UTF-8."""
    return len(json.dumps(message, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode("utf-8"))


def missing_files_batch(root_id, extra_bytes=0):
    """A batch of 500 files that are not there, whose execute response (the
    ids with their failures; nothing is shown or renamed) is exactly
    LARGEST_MESSAGE + extra_bytes long: each id holds control characters,
    written back as six bytes each, and plain letters to make up the rest."""
    def operations(controls, padding):
        for i in range(500):
            name = f"missing {i}.mkv"
            pad = min(padding, 512 - 3 - controls)
            padding -= pad
            yield {"id": f"{i:03d}" + "\x01" * controls + "a" * pad, "source_path": name, "original_name": name,
                   "new_name": f"renamed {i}.mkv", "size": 0}

    def response(batch):
        failed = [{"id": operation["id"], "message": operation["original_name"] + " was not found in the approved folder."}
                  for operation in batch]
        return {"build": "159", "ok": True, "protocol": 1, "version": "0.2.1",
                "data": {"failed": failed, "metadata": {"failed": [], "skipped": 0, "written": 0}, "succeeded": []}}

    target = LARGEST_MESSAGE + extra_bytes
    base = wire_size(response(list(operations(0, 0))))
    controls = (target - base) // (6 * 500)
    batch = list(operations(controls, target - wire_size(response(list(operations(controls, 0))))))
    request = {"action": "execute", "protocol": 1, "root_id": root_id, "show_name": "Test Show", "operations": batch}
    expected = response(batch)
    assert wire_size(expected) == target
    return request, expected


class ThroughTheBrowser(unittest.TestCase):
    """One browser session runs every step; the tests then read its reports."""

    browser = Chromium
    host_folder = None  # None: use the system-wide install
    reports = {}

    @classmethod
    def setUpClass(cls):
        root = Path(tempfile.mkdtemp(prefix="cinderwick-browser-"))
        cls.addClassCleanup(shutil.rmtree, root)
        cls.home = root / "home"
        cls.home.mkdir()
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "WAYLAND_DISPLAY", "DISPLAY")}
        environment.update(HOME=str(cls.home), LC_ALL="C.UTF-8", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")

        if cls.host_folder is None:
            cls.manifest = cls.browser.system_manifest
            cls.installed_host = Path("/usr/lib/cinderwick/cinderwick")
        else:
            # The browser's own profile folder makes the installer find it.
            cls.browser.user_manifest(cls.home).parent.parent.mkdir(parents=True)
            install = subprocess.run([sys.executable, str(SOURCE / "scripts/install"), "--from", str(cls.host_folder)],
                                     env=environment, capture_output=True, text=True, timeout=120)
            assert install.returncode == 0, install.stdout + install.stderr
            cls.manifest = cls.browser.user_manifest(cls.home)
            cls.installed_host = cls.home / ".local/lib/cinderwick/cinderwick"

        cls.show = cls.home / "Shows" / "Test Show"
        (cls.show / "Season 1").mkdir(parents=True)
        (cls.show / "Season 1" / "a.mkv").write_bytes(b"video" * 100)
        cls.root_id = str(uuid.uuid4())
        approved = cls.home / ".local/share/Cinderwick/approved-roots.json"
        approved.parent.mkdir(parents=True)
        approved.write_text(json.dumps({"roots": [{"id": cls.root_id, "label": "Test Show",
                                                   "path": os.path.realpath(cls.show), "library": False}]}, indent=2))
        approved.chmod(0o600)

        steps = cls.steps()
        cls.dialog_problem = "the dialog was not answered"
        display = None
        if have_window_tools():
            display = VirtualDisplay()
            cls.addClassCleanup(display.close)
            environment["DISPLAY"] = display.name
        else:
            steps = [step for step in steps if step["name"] != "batch"]

        relay = RelayServer(cls.browser.runner_url, steps)
        cls.addClassCleanup(relay.close)
        if display is not None:
            answering = threading.Thread(target=cls.answer_dialog, args=(display, relay), daemon=True)
            answering.start()
        log = open(root / "browser.log", "wb")
        cls.addClassCleanup(log.close)
        browser = cls.browser.start(cls.browser.find(), root, cls.home, relay.start_url, environment, log)
        finished = relay.wait(lambda: relay.done, idle_limit=60)
        stop(browser)
        if display is not None:
            answering.join(5)
        cls.reports = relay.reports
        cls.browser_log = (root / "browser.log").read_text(errors="replace")
        assert finished, f"the extension made no progress for 60 s; reports: {cls.reports}"

    @classmethod
    def answer_dialog(cls, display, relay):
        # The dialog's wait starts once the runner has the batch in hand.
        if not relay.wait(lambda: "batch" in relay.handed_out, idle_limit=60):
            cls.dialog_problem = "the runner never reached the batch"
            return
        cls.dialog_problem = answer_window(display, DIALOG_TITLE, "Return", limit=45)

    @classmethod
    def steps(cls):
        def send(name, request):
            return {"name": name, "via": "send", "request": request}

        def connect(name, request):
            return {"name": name, "via": "connect", "request": request}

        return [
            send("ping", {"action": "ping", "protocol": 1}),
            connect("ping_port", {"action": "ping", "protocol": 1}),
            send("list_roots", {"action": "list_roots", "protocol": 1}),
            send("unknown_action", {"action": "rename_everything", "protocol": 1}),
            send("wrong_protocol", {"action": "list_roots", "protocol": 2}),
            send("missing_field", {"action": "execute", "protocol": 1, "root_id": cls.root_id}),
            send("largest_response", missing_files_batch(cls.root_id)[0]),
            send("response_too_large", missing_files_batch(cls.root_id, extra_bytes=1)[0]),
            connect("batch", {
                "action": "execute_stream", "protocol": 1, "root_id": cls.root_id, "show_name": "Test Show",
                "operations": [{"id": "op-1", "source_path": "Season 1/a.mkv", "original_name": "a.mkv",
                                "new_name": "Test Show S01E01.mkv", "size": 500}],
            }),
        ]

    def report(self, name):
        self.assertIn(name, self.reports, f"no report for {name}; the browser said:\n{self.browser_log[-3000:]}")
        self.assertNotIn("runner", self.reports, self.reports.get("runner"))
        return self.reports[name]

    def test_the_manifest_names_the_installed_host(self):
        manifest = json.loads(self.manifest.read_text())
        self.assertEqual(manifest["path"], str(self.installed_host))
        key, allowed = self.browser.allowed
        self.assertEqual(manifest[key], allowed)

    def test_ping_by_message_and_by_port(self):
        self.assertEqual(self.report("ping"), {"name": "ping", "response": PING_RESPONSE})
        # On a port the host answers once and exits, which closes the port.
        self.assertEqual(self.report("ping_port"),
                         {"name": "ping_port", "messages": [PING_RESPONSE], "disconnect": self.browser.disconnect})

    def test_list_roots_shows_the_approved_folder(self):
        self.assertEqual(self.report("list_roots")["response"], {
            "build": "159", "ok": True, "protocol": 1, "version": "0.2.1",
            "data": [{"available": True, "id": self.root_id, "label": "Test Show", "library": False}],
        })

    def test_invalid_requests_get_error_responses(self):
        # The browser sends the request with its keys sorted and no spaces.
        cases = {
            "unknown_action": "The companion request is invalid: unknown variant `rename_everything`, expected one of "
                              "`ping`, `list_roots`, `choose_root`, `execute`, `execute_stream` at line 1 column 29",
            "wrong_protocol": "Unsupported companion protocol 2. Expected 1.",
            "missing_field": "The companion request is invalid: missing field `show_name`",
        }
        for name, message in cases.items():
            with self.subTest(name):
                self.assertEqual(self.report(name)["response"], error_response(message))

    def test_a_response_of_the_largest_size_arrives_and_a_larger_one_is_refused(self):
        _, expected = missing_files_batch(self.root_id)
        response = self.report("largest_response").get("response")
        self.assertTrue(response == expected, f"{str(response)[:300]} ...")
        self.assertEqual(self.report("response_too_large"), {"name": "response_too_large", "response": error_response(
            "The batch's operation identifiers and file names are too long for one browser message.")})

    def test_batch_renames_after_the_dialog_is_answered(self):
        if not have_window_tools():
            self.skipTest("Xvfb or xdotool is not installed")
        report = self.report("batch")
        self.assertIsNone(self.dialog_problem)
        messages = report["messages"]
        self.assertEqual(messages[-1], {
            "build": "159", "ok": True, "protocol": 1, "version": "0.2.1",
            "data": {"failed": [], "metadata": {"failed": [], "skipped": 0, "written": 0}, "succeeded": ["op-1"]},
        })
        events = [message["data"] for message in messages[:-1]]
        self.assertTrue(all(message.get("event") == "progress" for message in messages[:-1]), messages)
        phases = [event["phase"] for event in events]
        self.assertEqual([phase for i, phase in enumerate(phases) if i == 0 or phases[i - 1] != phase],
                         ["checking", "confirming", "verifying", "renaming", "renamed"])
        self.assertIn({"phase": "confirming", "filename": "Waiting for native confirmation", "current": 0, "total": 1},
                      events)
        self.assertEqual(events[-1], {"phase": "renamed", "target_id": "op-1", "filename": "a.mkv", "current": 1,
                                      "total": 1, "detail": "Filename renamed", "file_step": 4, "file_step_total": 4,
                                      "completed": 1})
        self.assertEqual(report["disconnect"], self.browser.disconnect)
        self.assertEqual(sorted(path.name for path in (self.show / "Season 1").iterdir()), ["Test Show S01E01.mkv"])


def main():
    if sys.argv[1] == "--browser":
        ThroughTheBrowser.browser = {"chromium": Chromium, "firefox": Firefox}[sys.argv[2]]
        del sys.argv[1:3]
    if ThroughTheBrowser.browser.find() is None:
        print(f"skipped: {ThroughTheBrowser.browser.name} is not installed")
        return SKIPPED
    folder = sys.argv.pop(1)
    ThroughTheBrowser.host_folder = None if folder == "--system" else Path(folder).resolve()
    return 0 if unittest.main(exit=False).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
