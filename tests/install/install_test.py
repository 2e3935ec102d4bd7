"""scripts/install against a temporary HOME: the manifests it writes per
browser, re-runs, a moved prefix, uninstalling, and the doctor's findings.

    python3 install_test.py HOST_FOLDER     (the build folder holding cinderwick)

Browsers are "found" through folders made in the temporary HOME and fake
programs in a PATH of the test's own, so the machine's browsers play no part.
"""
import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
INSTALL = SOURCE / "scripts" / "install"
FAKE_DPKG = Path(__file__).resolve().parent / "fake_dpkg.py"
EXTENSION_MANIFEST = SOURCE / "tests" / "browser_extension" / "extension" / "manifest.json"
HOST_FOLDER = None  # set from the command line

CHROMIUM_ID = "bfjodlpohdnajafajagljmaimolmmcjo"
FIREFOX_ID = "test-extension@cinderwick.invalid"
PING_RESPONSE = ('{"build":"159","data":{"capabilities":["approved_roots","atomic_rename","metadata_write",'
                 '"allowlisted_artwork","native_confirmation","streaming_progress","media_libraries",'
                 '"persistent_library_index"]},"ok":true,"protocol":1,"version":"0.2.1"}')


def expected_manifest(host, key, entries):
    lines = ",\n".join(f'    "{entry}"' for entry in entries)
    return ('{\n'
            '  "name": "com.cinderwick.companion",\n'
            '  "description": "Cinderwick: renames a show\'s video files in folders you approved, after you confirm",\n'
            f'  "path": "{host}",\n'
            '  "type": "stdio",\n'
            f'  "{key}": [\n{lines}\n  ]\n'
            '}\n')


def chromium_manifest(host, ids=(CHROMIUM_ID,)):
    return expected_manifest(host, "allowed_origins", [f"chrome-extension://{i}/" for i in ids])


def firefox_manifest(host, ids=(FIREFOX_ID,)):
    return expected_manifest(host, "allowed_extensions", ids)


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="cinderwick-install-"))
        self.addCleanup(shutil.rmtree, self.root)
        self.home = self.root / "home"
        self.bin = self.root / "bin"
        self.home.mkdir()
        self.bin.mkdir()
        self.prefix = self.home / ".local/lib/cinderwick"
        self.host = self.prefix / "cinderwick"

    def make_folders(self, *relative):
        for each in relative:
            (self.home / each).mkdir(parents=True)

    def make_programs(self, *names):
        for name in names:
            program = self.bin / name
            program.write_text("#!/bin/sh\nexit 0\n")
            program.chmod(0o755)

    def fake_package(self, files, conffiles=()):
        """dpkg-query, dpkg and apt-cache in PATH that answer as if the
        package "cinderwick" owned `files` (their current content)."""
        state = self.root / "dpkg-state.json"
        state.write_text(json.dumps({"package": "cinderwick", "version": "0.2.1", "conffiles": list(conffiles),
                                     "files": {str(path): hashlib.md5(Path(path).read_bytes()).hexdigest()
                                               for path in files}}))
        for tool in ("dpkg-query", "dpkg", "apt-cache"):
            launcher = self.bin / tool
            launcher.write_text(f'#!/bin/sh\nexec {sys.executable} {FAKE_DPKG} {state} {tool} "$@"\n')
            launcher.chmod(0o755)

    def installer(self, *arguments, expect=0):
        environment = {"HOME": str(self.home), "PATH": str(self.bin), "LC_ALL": "C.UTF-8"}
        run = subprocess.run([sys.executable, str(INSTALL), *arguments], env=environment,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, expect, f"stdout:\n{run.stdout}\nstderr:\n{run.stderr}")
        return run.stdout

    def install(self, *arguments):
        return self.installer("--from", str(HOST_FOLDER), *arguments)

    def tree(self, with_times=False):
        """Every file and folder under HOME with its type, mode and content,
        and with `with_times` its modification time."""
        found = {}
        for path in sorted(self.home.rglob("*")):
            info = path.lstat()
            content = path.read_bytes() if stat.S_ISREG(info.st_mode) else None
            found[str(path.relative_to(self.home))] = (stat.filemode(info.st_mode), content,
                                                       info.st_mtime_ns if with_times else None)
        return found

    def manifest(self, relative):
        return (self.home / relative / "com.cinderwick.companion.json").read_text()

    CHROMIUM = ".config/chromium/NativeMessagingHosts"
    FIREFOX = ".mozilla/native-messaging-hosts"

    def test_writes_one_manifest_per_browser_found(self):
        self.make_folders(".config/google-chrome", ".config/BraveSoftware/Brave-Browser", ".mozilla")
        self.make_programs("chromium", "vivaldi-stable", "librewolf")
        self.install()

        chromium_family = [".config/google-chrome/NativeMessagingHosts", self.CHROMIUM,
                           ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts", ".config/vivaldi/NativeMessagingHosts"]
        for folder in chromium_family:
            self.assertEqual(self.manifest(folder), chromium_manifest(self.host), folder)
        for folder in (self.FIREFOX, ".librewolf/native-messaging-hosts"):
            self.assertEqual(self.manifest(folder), firefox_manifest(self.host), folder)
        self.assertFalse((self.home / ".config/microsoft-edge").exists(), "Edge is not installed")

        manifests = sorted(str(p.relative_to(self.home)) for p in self.home.rglob("com.cinderwick.companion.json"))
        self.assertEqual(len(manifests), 6, manifests)
        self.assertEqual(stat.S_IMODE((self.home / self.CHROMIUM / "com.cinderwick.companion.json").stat().st_mode), 0o644)
        self.assertEqual(stat.S_IMODE(self.host.stat().st_mode), 0o755)
        self.assertEqual(self.host.read_bytes(), (HOST_FOLDER / "cinderwick").read_bytes())
        self.assertTrue((self.prefix / "cinderwick-ui-gtk.so").is_file(), "the window module goes beside the host")
        self.assertEqual(os.readlink(self.home / ".local/bin/cinderwick"), str(self.host))
        self.assertEqual((self.home / ".local/share/man/man1/cinderwick.1").read_bytes(),
                         (HOST_FOLDER / "cinderwick.1").read_bytes())
        self.assertEqual(stat.S_IMODE((self.prefix / "cinderwick-doctor").stat().st_mode), 0o755)
        self.assertEqual(stat.S_IMODE((self.prefix / "cinderwick-connect").stat().st_mode), 0o755)
        self.assertTrue((self.prefix / "installer/doctor.py").is_file())
        self.assertFalse((self.prefix / "installer/package_files.py").exists())

    def test_cinderwick_doctor_on_path_checks_this_install(self):
        self.make_programs("chromium")
        self.install()
        environment = {"HOME": str(self.home), "PATH": str(self.bin), "LC_ALL": "C.UTF-8"}
        run = subprocess.run([str(self.home / ".local/bin/cinderwick"), "doctor"], env=environment,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(f"  ok: starts {self.host} for {CHROMIUM_ID}", run.stdout)
        self.assertTrue(run.stdout.endswith("All is well.\n"), run.stdout)
        self.assertEqual(list(self.prefix.rglob("__pycache__")), [], "the doctor writes nothing beside itself")

    def test_default_chromium_id_is_the_test_extensions(self):
        key = json.loads(EXTENSION_MANIFEST.read_text())["key"]
        digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32]
        self.assertEqual("".join(chr(ord("a") + int(digit, 16)) for digit in digest), CHROMIUM_ID)
        self.assertEqual(json.loads(EXTENSION_MANIFEST.read_text())["browser_specific_settings"]["gecko"]["id"],
                         FIREFOX_ID)

    def test_rerun_changes_nothing(self):
        self.make_folders(".mozilla")
        self.make_programs("chromium")
        self.install()
        before = self.tree(with_times=True)
        output = self.install()
        self.assertEqual(self.tree(with_times=True), before)
        self.assertIn(f"Chromium: {self.home / self.CHROMIUM}/com.cinderwick.companion.json (up to date)", output)

    def test_custom_ids_are_kept_by_plain_reruns(self):
        self.make_programs("chromium", "firefox")
        other = "abcdefghijklmnopabcdefghijklmnop"
        self.install("--chromium-extension-id", CHROMIUM_ID, "--chromium-extension-id", other,
                     "--firefox-extension-id", "organiser@example.org")
        self.install()
        self.assertEqual(self.manifest(self.CHROMIUM), chromium_manifest(self.host, (CHROMIUM_ID, other)))
        self.assertEqual(self.manifest(self.FIREFOX), firefox_manifest(self.host, ("organiser@example.org",)))
        self.assertIn("All is well.", self.installer("--doctor"))

        for bad in (["--chromium-extension-id", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"],
                    ["--chromium-extension-id", "abc"], ["--firefox-extension-id", "no at sign"]):
            self.installer(*bad, expect=2)

    def test_moved_prefix_is_found_stale_then_refreshed(self):
        self.make_programs("chromium", "firefox")
        self.install()
        moved = self.root / "elsewhere"
        self.prefix.rename(moved)

        report = self.installer("--doctor", "--prefix", str(moved), expect=1)
        self.assertIn(f'problem: stale: "path" names {self.host}, which does not exist', report)
        self.install("--prefix", str(moved))
        self.assertEqual(self.manifest(self.CHROMIUM), chromium_manifest(moved / "cinderwick"))
        self.assertEqual(self.manifest(self.FIREFOX), firefox_manifest(moved / "cinderwick"))
        self.assertIn("All is well.", self.installer("--doctor", "--prefix", str(moved)))

    def test_uninstall_leaves_home_as_it_was(self):
        self.make_folders(".config/google-chrome/NativeMessagingHosts", ".mozilla")
        foreign = self.home / ".config/google-chrome/NativeMessagingHosts/org.example.other.json"
        foreign.write_text('{"name": "org.example.other"}\n')
        self.make_programs("chromium")
        before = self.tree()
        self.install()
        self.install()
        self.installer("--uninstall")
        self.assertEqual(self.tree(), before)
        self.assertIn("Nothing to uninstall", self.installer("--uninstall"))

    def test_uninstall_leaves_manifests_another_install_took_over(self):
        self.make_programs("chromium")
        self.install()
        other = self.root / "other"
        self.install("--prefix", str(other))
        output = self.installer("--uninstall")
        self.assertIn("it no longer names this install's host", output)
        self.assertEqual(self.manifest(self.CHROMIUM), chromium_manifest(other / "cinderwick"))
        self.assertFalse(self.prefix.exists())

    def test_doctor_reports_a_healthy_install_and_pings(self):
        self.make_programs("chromium")
        self.install()
        report = self.installer("--doctor")
        self.assertIn(f"  ok: starts {self.host} for {CHROMIUM_ID}", report)
        self.assertIn(f"  answer: {PING_RESPONSE}\n", report)
        self.assertNotIn("the way Firefox starts", report)
        self.assertRegex(report, r"start-up time \(whole process, as the browser starts it\): median \d+\.\d ms")
        self.assertTrue(report.endswith("All is well.\n"), report)

    def test_doctor_starts_the_host_the_way_firefox_does_too(self):
        self.make_programs("chromium", "firefox-esr")
        self.install()
        report = self.installer("--doctor")
        firefox_part = report.partition(f"  ping of {self.host}, started the way Firefox starts it:\n")[2]
        self.assertTrue(firefox_part.startswith(f"  answer: {PING_RESPONSE}\n"), report)
        self.assertTrue(report.endswith("All is well.\n"), report)

    def test_doctor_findings(self):
        path = self.home / self.CHROMIUM / "com.cinderwick.companion.json"
        cases = [
            ("missing", None, "problem: missing: the browser finds no manifest for Cinderwick in any of those places"),
            ("not JSON", "{\"name\": ", "problem: broken: the manifest is not valid JSON"),
            ("wrong type", chromium_manifest(self.host).replace('"stdio"', '"stdin"'),
             'problem: broken: "type" is "stdin", expected "stdio"'),
            ("relative path", chromium_manifest("cinderwick"),
             'problem: broken: "path" is "cinderwick", expected an absolute path'),
            ("stale path", chromium_manifest("/nonexistent/cinderwick"),
             'problem: stale: "path" names /nonexistent/cinderwick, which does not exist'),
            ("another host", chromium_manifest("/bin/true"),
             f'problem: stale: "path" names /bin/true, not this install\'s host {self.host}'),
            ("wrong family", firefox_manifest(self.host),
             'problem: broken: "allowed_origins" is missing or not a list of strings'),
            ("other extension", chromium_manifest(self.host, ("abcdefghijklmnopabcdefghijklmnop",)),
             f'problem: ids: "allowed_origins" does not list chrome-extension://{CHROMIUM_ID}/'),
        ]
        self.make_programs("chromium")
        self.install()
        for name, content, finding in cases:
            with self.subTest(name):
                if content is None:
                    path.unlink(missing_ok=True)
                else:
                    path.write_text(content)
                report = self.installer("--doctor", expect=1)
                self.assertIn(finding, report)
                self.assertIn("mend: run scripts/install", report)
                # A program that answers no ping is one more.
                self.assertIn("2 problem(s) found." if name == "another host" else "1 problem(s) found.", report)

    def test_doctor_without_an_install(self):
        self.make_programs("chromium")
        report = self.installer("--doctor", expect=1)
        self.assertIn("problem: the host is missing; mend: run scripts/install", report)
        self.assertNotIn("answer:", report)

    def test_doctor_reports_a_host_that_cannot_run_once_in_words(self):
        self.make_programs("chromium", "firefox", "vivaldi")
        self.install()
        self.host.chmod(0o644)
        report = self.installer("--doctor", expect=1)
        self.assertEqual(report.count("problem:"), 1, report)
        self.assertIn("  problem: the host is not executable; mend: run scripts/install\n", report)
        self.assertNotIn("Errno", report)
        self.assertNotIn("answer:", report)
        self.assertTrue(report.endswith("1 problem(s) found.\n"), report)

    def test_doctor_starts_what_the_firefox_manifest_names(self):
        self.make_programs("chromium", "firefox")
        self.install()
        manifest = self.home / self.FIREFOX / "com.cinderwick.companion.json"
        starts = self.root / "starts"
        wrapper = self.root / "wrapper"
        wrapper.write_text(f'#!/bin/sh\necho "$@" >> {starts}\nexec {self.host} "$@"\n')
        wrapper.chmod(0o755)
        manifest.write_text(firefox_manifest(wrapper))
        report = self.installer("--doctor", expect=1)
        self.assertIn(f'problem: stale: "path" names {wrapper}, not this install\'s host {self.host}', report)
        firefox_part = report.partition(f"  ping of {wrapper}, started the way Firefox starts it:\n")[2]
        self.assertTrue(firefox_part.startswith(f"  answer: {PING_RESPONSE}\n"), report)
        self.assertEqual(set(starts.read_text().splitlines()), {f"{manifest} {FIREFOX_ID}"})

    def test_files_of_the_debian_package_are_never_written_or_removed(self):
        self.make_programs("chromium", "firefox")
        self.install()
        chromium_manifest_path = self.home / self.CHROMIUM / "com.cinderwick.companion.json"
        chromium_manifest_path.write_text(chromium_manifest("/usr/lib/cinderwick/cinderwick"))
        self.fake_package([chromium_manifest_path, self.host])
        before = chromium_manifest_path.read_bytes(), self.host.read_bytes()

        run = subprocess.run([sys.executable, str(INSTALL), "--from", str(HOST_FOLDER)], capture_output=True,
                             text=True, env={"HOME": str(self.home), "PATH": str(self.bin)}, timeout=120)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn(f"install: {self.host} belongs to the Debian package cinderwick: install elsewhere (--prefix)",
                      run.stderr)
        output = self.installer("--uninstall")
        self.assertIn(f"Left {chromium_manifest_path}: it belongs to the Debian package cinderwick", output)
        self.assertEqual((chromium_manifest_path.read_bytes(), self.host.read_bytes()), before)
        self.assertFalse((self.home / self.FIREFOX / "com.cinderwick.companion.json").exists())

        other = self.root / "other"
        output = self.install("--prefix", str(other))
        self.assertIn(f"Chromium: {chromium_manifest_path} belongs to the Debian package cinderwick; left as it is",
                      output)
        self.assertEqual(chromium_manifest_path.read_bytes(), before[0])
        self.assertEqual(self.manifest(self.FIREFOX), firefox_manifest(other / "cinderwick"))

    def fresh_home(self):
        for folder in (self.home, self.bin):
            shutil.rmtree(folder)
            folder.mkdir()

    def stand_in(self, name, body):
        program = self.bin / name
        program.write_text(f"#!/bin/sh\n{body}\n")
        program.chmod(0o755)

    def test_doctor_over_sandboxed_browsers(self):
        chromium_app = ".var/app/org.chromium.Chromium"
        launcher = self.home / chromium_app / "data/cinderwick-launcher"
        own_manifest = self.home / chromium_app / "config/chromium/NativeMessagingHosts/com.cinderwick.companion.json"
        permission = {".local/share/flatpak/overrides/org.chromium.Chromium":
                      "[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n"}
        portal = 'echo "  interface org.freedesktop.portal.WebExtensions {"'
        proxy = {"flatpak": 'echo "     Version: 158.0.1"', "xdg-native-messaging-proxy": "exit 0",
                 "systemctl": "echo enabled"}
        spawn = {"flatpak-spawn": '[ "$1" = --host ] && shift; exec "$@"'}
        override = "mend: flatpak override --user --talk-name=org.freedesktop.Flatpak org.chromium.Chromium"
        # name, folders, stand-ins, files, install options, doctor status, lines the report holds
        cases = [
            ("Snap with the portal", ["snap/firefox"], {"gdbus": portal}, {}, [], 0,
             [f"Firefox (Snap): reads {self.home / self.FIREFOX}/com.cinderwick.companion.json then",
              f"  ok: starts {self.host} for {FIREFOX_ID}"]),
            ("Snap Chromium with the portal", ["snap/chromium"], {"gdbus": portal}, {}, [], 0,
             [f"Chromium (Snap): reads {self.home}/.config/google-chrome/NativeMessagingHosts/"
              f"com.cinderwick.companion.json then {self.home / self.CHROMIUM}/com.cinderwick.companion.json then "
              "/etc/opt/chrome/native-messaging-hosts/com.cinderwick.companion.json then "
              "/etc/chromium/native-messaging-hosts/com.cinderwick.companion.json\n",
              f"  uses: {self.home / self.CHROMIUM}/com.cinderwick.companion.json (this install)"]),
            ("Snap without the portal", ["snap/firefox"], {}, {}, [], 1,
             ["which does not answer on this desktop, so Firefox (Snap) cannot start Cinderwick",
              "  mend: sudo apt-get install xdg-desktop-portal xdg-desktop-portal-gtk"]),
            ("Flatpak Firefox with the proxy", [".var/app/org.mozilla.firefox"], proxy, {}, [], 0,
             [f"Firefox (Flatpak org.mozilla.firefox): reads {self.home / self.FIREFOX}/com.cinderwick.companion.json",
              f"  ok: starts {self.host} for {FIREFOX_ID}"]),
            ("Flatpak Firefox without the proxy", [".var/app/org.mozilla.firefox"],
             {"flatpak": 'echo "Version: 157.0"'}, {}, [], 1,
             ["  problem: xdg-native-messaging-proxy is not installed, so the sandbox cannot start host programs",
              "  mend: sudo apt-get install xdg-native-messaging-proxy",
              "  mend: systemctl --user enable --now xdg-native-messaging-proxy.service"]),
            ("Flatpak Chromium, not asked for", [chromium_app], {}, {}, [], 1,
             [f"Chromium (Flatpak org.chromium.Chromium): reads {own_manifest}\n", override,
              "  mend: run scripts/install --flatpak-spawn"]),
            ("Flatpak Chromium without the permission", [chromium_app], spawn, {}, ["--flatpak-spawn"], 1,
             [override, f"  uses: {own_manifest} (this install)", f"  ok: starts {launcher} for {CHROMIUM_ID}"]),
            ("Flatpak Chromium with the permission", [chromium_app], spawn, permission, ["--flatpak-spawn"], 0,
             [f"  ping of {launcher}, started the way Chromium starts it:\n  answer: {PING_RESPONSE}"]),
            ("Flatpak Chromium, ping outside the sandbox", [chromium_app], {}, permission, ["--flatpak-spawn"], 0,
             [f"  ping: of {self.host}, which the launcher starts (flatpak-spawn runs only inside the sandbox)"]),
            # Nothing is wrong with the install: it waits for a browser.
            ("no browser", [], {}, {}, [], 0,
             ["No browser found: none of Google Chrome, Chromium,",
              "(as a program, a Snap, a Flatpak or a profile folder). Once you have installed one, run scripts/install "
              "again.\n",
              f"  answer: {PING_RESPONSE}\n",
              "No problem found; no browser can start Cinderwick until one is installed.\n"]),
        ]
        for name, folders, stand_ins, files, options, status, lines in cases:
            with self.subTest(name):
                self.fresh_home()
                self.make_folders(*folders)
                for program, body in stand_ins.items():
                    self.stand_in(program, body)
                for relative, text in files.items():
                    (self.home / relative).parent.mkdir(parents=True)
                    (self.home / relative).write_text(text)
                self.install(*options)
                report = self.installer("--doctor", expect=status)
                for line in lines:
                    self.assertIn(line, report)
                if "--flatpak-spawn" in options:
                    self.assertEqual(launcher.read_text(), f'#!/bin/sh\nexec flatpak-spawn --host {self.host} "$@"\n')
                    self.installer("--uninstall")
                    self.assertFalse(launcher.exists() or own_manifest.exists())

    def test_package_doctor_checks_what_the_browser_uses(self):
        packaged = self.root / "usr/lib/cinderwick"
        packaged.mkdir(parents=True)
        shutil.copy(HOST_FOLDER / "cinderwick", packaged / "cinderwick")
        shutil.copy(SOURCE / "scripts/cinderwick-doctor", packaged / "cinderwick-doctor")
        per_user = self.home / self.CHROMIUM / "com.cinderwick.companion.json"
        # name, per-user manifest, doctor status, lines the report holds
        cases = [
            ("stale per-user manifest", chromium_manifest("/opt/old/cinderwick"), 1,
             [f"  uses: {per_user} (a per-user install)",
              '  problem: stale: "path" names /opt/old/cinderwick, which does not exist',
              f"  mend: cinderwick connect {CHROMIUM_ID}"]),
            ("good per-user manifest", chromium_manifest(packaged / "cinderwick"), 0,
             [f"  ok: starts {packaged / 'cinderwick'} for {CHROMIUM_ID}", "All is well."]),
        ]
        for name, text, status, lines in cases:
            with self.subTest(name):
                self.fresh_home()
                self.make_programs("chromium")
                self.fake_package([packaged / "cinderwick", packaged / "cinderwick-doctor"])
                per_user.parent.mkdir(parents=True)
                per_user.write_text(text)
                before = per_user.read_bytes()
                report = self.installer("--doctor", expect=status)
                self.assertIn("checking the Debian package cinderwick", report)
                for line in lines:
                    self.assertIn(line, report)
                self.assertEqual(per_user.read_bytes(), before, "the doctor writes nothing")

    def test_the_manifest_each_reader_uses(self):
        """Chromium's family uses the first manifest there is, whatever it
        holds; Firefox's passes over one it will not take for the extension
        and reads on, but takes a stale one; the desktop's portal, which
        starts hosts for snaps, passes over another name, type or extension
        but stops at a manifest it cannot parse. Routes over the test's own
        two places stand for the per-user and the system folder."""
        sys.path.insert(0, str(SOURCE / "scripts"))
        from installer import browsers, doctor, routes, sandboxes
        host = HOST_FOLDER / "cinderwick"
        chromium, firefox = (next(b for b in browsers.BROWSERS if b.name == name) for name in ("Chromium", "Firefox"))
        # Found through their profile folders and a snap, each read its own way.
        self.make_folders(".config/chromium", ".mozilla", "snap/chromium")
        user, system = self.root / "user.json", self.root / "system.json"
        other = "abcdefghijklmnopabcdefghijklmnop"
        stale = "/opt/old/cinderwick"
        native, snap = routes.NATIVE, routes.SNAP
        # name, browser, reader, per-user manifest, system manifest, the one used (or None), problems, a line
        cases = [
            ("Chromium: a good per-user manifest over a stale system one", chromium, native, chromium_manifest(host),
             chromium_manifest(stale), user, 0, f"  ok: starts {host} for {CHROMIUM_ID}"),
            ("Chromium: a stale per-user manifest over a good system one", chromium, native, chromium_manifest(stale),
             chromium_manifest(host), user, 1, f'  problem: stale: "path" names {stale}, which does not exist'),
            ("Chromium: a per-user manifest for another extension", chromium, native, chromium_manifest(host, (other,)),
             chromium_manifest(host), user, 1,
             f'  problem: ids: "allowed_origins" does not list chrome-extension://{CHROMIUM_ID}/'),
            ("Firefox: a per-user manifest for another extension", firefox, native,
             firefox_manifest(host, ("organiser@example.org",)), firefox_manifest(host), system, 0,
             f'  passes over: {user} (someone else): its "allowed_extensions" does not list {FIREFOX_ID}'),
            ("Firefox: a per-user manifest of another name", firefox, native,
             firefox_manifest(host).replace("com.cinderwick.companion", "org.example.other"), firefox_manifest(host),
             system, 0, f'  passes over: {user} (someone else): its "name" is not "com.cinderwick.companion"'),
            ("Firefox: a stale per-user manifest over a good system one", firefox, native, firefox_manifest(stale),
             firefox_manifest(host), user, 1, f'  problem: stale: "path" names {stale}, which does not exist'),
            ("Firefox: nothing it takes", firefox, native, "{\"name\": ", None, None, 1,
             "  problem: Firefox takes none of the manifests there"),
            ("Chromium snap: the portal passes over another extension's", chromium, snap,
             chromium_manifest(host, (other,)), chromium_manifest(host), system, 0,
             f'  passes over: {user} (someone else): its "allowed_origins" does not list '
             f"chrome-extension://{CHROMIUM_ID}/"),
            ("Chromium snap: the portal takes a stale one", chromium, snap, chromium_manifest(stale),
             chromium_manifest(host), user, 1, f'  problem: stale: "path" names {stale}, which does not exist'),
            ("Chromium snap: the portal stops at one it cannot parse", chromium, snap, "{\"name\": ",
             chromium_manifest(host), user, 1, "  problem: broken: the manifest is not valid JSON (Expecting value: "
             "line 1 column 10 (char 9))"),
        ]
        found_routes = routes.routes(self.home)
        for name, browser, reader, user_text, system_text, used, problems, line in cases:
            with self.subTest(name), unittest.mock.patch.object(sandboxes, "portal_serves_extensions", lambda: True):
                for path, text in ((user, user_text), (system, system_text)):
                    path.unlink(missing_ok=True)
                    if text is not None:
                        path.write_text(text)
                checkup = doctor.Checkup(self.home, host, None, {browser.family: [CHROMIUM_ID if browser is chromium
                                                                                  else FIREFOX_ID]},
                                         lambda _route, _manifest: "the mend")
                route = next(route for route in found_routes if route.browser is browser and route.kind == reader)
                report = []
                found = doctor.check_route(routes.Route(browser, reader, (user, system),
                                                        passes_over=route.passes_over), checkup, report.append)
                self.assertEqual(found, problems, report)
                self.assertIn(line, report)
                if used is not None:
                    self.assertIn(f"  uses: {used} (someone else)", report)
                # A problem comes with its mend; a manifest that is right, with a ping of what it names.
                self.assertIn("  mend: the mend" if problems else f"  ping of {host}, started the way {browser.name} "
                              "starts it:", report)

    def connect(self, *arguments, expect=0):
        run = subprocess.run([str(self.home / ".local/bin/cinderwick"), "connect", *arguments], capture_output=True,
                             text=True, env={"HOME": str(self.home), "PATH": str(self.bin)}, timeout=120)
        self.assertEqual(run.returncode, expect, run.stdout + run.stderr)
        return run.stdout

    def test_connect_adds_lists_and_removes_extensions(self):
        self.make_programs("chromium")
        before = self.tree()
        self.install()
        chromium = f"{self.home / self.CHROMIUM}/com.cinderwick.companion.json"
        other = "abcdefghijklmnopabcdefghijklmnop"
        self.assertEqual(self.connect(f"chrome-extension://{other}/"), f"Chromium: {chromium} (updated)\n")
        self.assertEqual(self.manifest(self.CHROMIUM), chromium_manifest(self.host, (CHROMIUM_ID, other)))
        unchanged = self.tree(with_times=True)
        self.assertEqual(self.connect(other), f"Chromium: {chromium} (already allows it)\n")
        self.assertEqual(self.tree(with_times=True), unchanged)
        self.assertEqual(self.connect("organiser@example.org", expect=1),
                         "No Firefox-family browser is installed for you: nothing to connect.\n")

        self.make_folders(".mozilla")
        firefox = f"{self.home / self.FIREFOX}/com.cinderwick.companion.json"
        self.assertEqual(self.connect("organiser@example.org"), f"Firefox: {firefox} (written)\n")
        self.assertEqual(self.connect("--list"),
                         f"Chromium: {chromium} (this install)\n  allows: {CHROMIUM_ID}, {other}\n"
                         f"Firefox: {firefox} (this install)\n  allows: {FIREFOX_ID}, organiser@example.org\n")
        # A re-install keeps what was connected.
        self.install()
        self.assertEqual(self.manifest(self.CHROMIUM), chromium_manifest(self.host, (CHROMIUM_ID, other)))
        self.assertEqual(self.manifest(self.FIREFOX), firefox_manifest(self.host, (FIREFOX_ID, "organiser@example.org")))

        self.assertEqual(self.connect("--remove", other), f"Chromium: {chromium} (no longer allows {other})\n")
        self.assertEqual(self.manifest(self.CHROMIUM), chromium_manifest(self.host))
        self.assertEqual(self.connect("--remove", other), f"No manifest of yours allows {other}: nothing to remove.\n")
        self.assertEqual(self.connect("--remove", "organiser@example.org"),
                         f"Firefox: {firefox} (no longer allows organiser@example.org)\n")
        self.installer("--uninstall")
        self.assertEqual({path: entry for path, entry in self.tree().items() if not path.startswith(".mozilla")},
                         before)

    def test_package_files_name_the_packaged_host(self):
        tree = self.root / "package"
        chromium_ids = [CHROMIUM_ID, "a" * 32]
        subprocess.run([sys.executable, str(SOURCE / "scripts/installer/package_files.py"), str(tree),
                        *[argument for i in chromium_ids for argument in ("--chromium-extension-id", i)],
                        "--firefox-extension-id", FIREFOX_ID], check=True, timeout=60)
        host = "/usr/lib/cinderwick/cinderwick"
        manifests = {"etc/opt/chrome/native-messaging-hosts": chromium_manifest(host, chromium_ids),
                     "etc/chromium/native-messaging-hosts": chromium_manifest(host, chromium_ids),
                     "etc/opt/edge/native-messaging-hosts": chromium_manifest(host, chromium_ids),
                     "usr/lib/mozilla/native-messaging-hosts": firefox_manifest(host),
                     "usr/lib/librewolf/native-messaging-hosts": firefox_manifest(host)}
        for folder, text in manifests.items():
            self.assertEqual((tree / folder / "com.cinderwick.companion.json").read_text(), text, folder)
        self.assertEqual(sorted(str(path.relative_to(tree)) for path in tree.rglob("*") if path.is_file()),
                         sorted(f"{folder}/com.cinderwick.companion.json" for folder in manifests),
                         "the manifests only: dpkg, not an install record, knows what the package installed")

    @unittest.skipUnless(os.geteuid() == 0 and os.path.exists("/usr/bin/python3"),
                         "needs root and the system's python3 to try it as another user")
    def test_system_install_needs_root(self):
        run = subprocess.run(["/usr/bin/python3", str(INSTALL), "--system", "--from", str(HOST_FOLDER)], capture_output=True, text=True,
                             env={"HOME": str(self.home), "PATH": str(self.bin)}, user=65534, group=65534, timeout=60)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("--system writes to system folders: run it as root", run.stderr)


if __name__ == "__main__":
    HOST_FOLDER = Path(sys.argv.pop(1)).resolve()
    unittest.main()
