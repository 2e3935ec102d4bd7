"""The command line's conventions, for every command of an installed host
(scripts/install into a temporary HOME, so that the doctor and connect are
beside it): --help and --version, the manual page and the completions
listing what --help lists, a closed pipe ending quietly, and --json output
that parses.

    python3 conventions_test.py HOST_FOLDER     (the build folder holding cinderwick)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
HOST_FOLDER = None  # set from the command line
COMMANDS = ("folders", "forget", "history", "undo", "connect", "doctor", "help", "version")
VERSION = "cinderwick 0.2.1 (build 159)\n"


class Conventions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="cinderwick-conventions-"))
        cls.home = cls.root / "home"
        (cls.home / "Shows").mkdir(parents=True)
        (cls.root / "bin").mkdir()
        chromium = cls.root / "bin/chromium"
        chromium.write_text("#!/bin/sh\n")
        chromium.chmod(0o755)
        cls.environment = {"HOME": str(cls.home), "PATH": f"{cls.root / 'bin'}:/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
        subprocess.run([sys.executable, str(SOURCE / "scripts/install"), "--from", str(HOST_FOLDER)],
                       env=cls.environment, check=True, capture_output=True, timeout=120)
        cls.host = cls.home / ".local/bin/cinderwick"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def setUp(self):
        configuration = self.home / ".local/share/Cinderwick"
        configuration.mkdir(parents=True, exist_ok=True)
        (configuration / "approved-roots.json").write_text(json.dumps({"roots": [
            {"id": "id-shows", "label": "Shows\tHD", "path": str(self.home / "Shows"), "library": False},
            {"id": "id-nas", "label": "NAS", "path": "/nowhere/films", "library": True}]}))

    def run_host(self, *arguments, stdout=subprocess.PIPE):
        return subprocess.run([str(self.host), *arguments], env=self.environment, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=120)

    def test_every_command_answers_help_and_version(self):
        for command in COMMANDS:
            with self.subTest(command):
                helped = self.run_host(command, "--help")
                self.assertEqual((helped.returncode, helped.stderr), (0, ""))
                self.assertTrue(helped.stdout.startswith(f"Usage: cinderwick {command}"), helped.stdout)
                self.assertIn("  --help, -h               show this text\n", helped.stdout)
                self.assertEqual(self.run_host("help", command).stdout, helped.stdout)
                versioned = self.run_host(command, "--version")
                self.assertEqual((versioned.returncode, versioned.stdout, versioned.stderr), (0, VERSION, ""))

    def options_in_help(self, command):
        return re.findall(r"^  (--[a-z-]+) ", self.run_host(command, "--help").stdout, re.MULTILINE)

    def test_the_manual_page_and_completions_list_what_help_lists(self):
        manual = (HOST_FOLDER / "cinderwick.1").read_text()
        bash = (HOST_FOLDER / "cinderwick.bash").read_text()
        for command in COMMANDS:
            with self.subTest(command):
                options = [option for option in self.options_in_help(command) if option not in ("--help", "--version")]
                heading = next(line for line in manual.splitlines() if line.startswith(f"\\fB{command}\\fR"))
                self.assertEqual(re.findall(r"\[\\fB(\\-\\-[a-z\\-]+)\\fR\]", heading),
                                 [option.replace("-", "\\-") for option in options], heading)
                self.assertIn(f"    {command}) words='{' '.join(options + ['--help', '--version'])}' ;;\n", bash)
        completed = subprocess.run(
            ["bash", "-c", f'source {HOST_FOLDER / "cinderwick.bash"}; COMP_WORDS=(cinderwick hi); COMP_CWORD=1; '
             '_cinderwick; echo "${COMPREPLY[@]}"; COMP_WORDS=(cinderwick history --); COMP_CWORD=2; '
             '_cinderwick; echo "${COMPREPLY[@]}"'], capture_output=True, text=True, timeout=60)
        self.assertEqual(completed.stdout, "history\n--json --help --version\n", completed.stderr)
        for shell, script in (("zsh", "_cinderwick"), ("fish", "cinderwick.fish")):
            if shutil.which(shell):
                checked = subprocess.run([shell, "-n", str(HOST_FOLDER / script)], capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stderr)

    def test_a_closed_pipe_ends_every_command_quietly(self):
        commands = [["folders"], ["folders", "--json"], ["history"], ["history", "--json"], ["undo", "--yes"],
                    ["help"], ["--help"], ["version"], ["doctor"], ["connect", "--list"],
                    ["connect", "bfjodlpohdnajafajagljmaimolmmcjo"], ["forget", "id-nas"]]
        for arguments in commands:
            with self.subTest(" ".join(arguments)):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    run = self.run_host(*arguments, stdout=writer)
                finally:
                    os.close(writer)
                self.assertEqual(run.stderr, "")
                self.assertIn(run.returncode, (0, 1))

    def test_json_output_parses(self):
        folders = self.run_host("folders", "--json")
        self.assertEqual(folders.returncode, 0, folders.stderr)
        self.assertEqual(json.loads(folders.stdout), [
            {"id": "id-shows", "kind": "folder", "available": True, "label": "Shows\tHD",
             "path": str(self.home / "Shows")},
            {"id": "id-nas", "kind": "library", "available": False, "label": "NAS", "path": "/nowhere/films"}])
        history = self.run_host("history", "--json")
        self.assertEqual((history.returncode, json.loads(history.stdout)), (0, []))

    def test_connect_refuses_malformed_extensions(self):
        for malformed in ("chrome-extension://short/", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "no at sign", "a@"):
            with self.subTest(malformed):
                run = self.run_host("connect", malformed)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertEqual(run.stderr, f"cinderwick connect: {malformed!r} is not an extension: give its origin "
                                 "(chrome-extension://ID/), its Chromium id (32 letters from a to p) or its Firefox "
                                 "add-on id (name@domain or {UUID})\n")


if __name__ == "__main__":
    HOST_FOLDER = Path(sys.argv.pop(1)).resolve()
    unittest.main()
