"""A stand-in for dpkg-query, dpkg and apt-cache, for installer tests that
need a Debian package to own files without installing one:

    python3 fake_dpkg.py STATE TOOL ARGUMENT...

It answers as TOOL ("dpkg-query", "dpkg" or "apt-cache") from the JSON file
STATE:

    {"package": "cinderwick", "version": "0.2.1",
     "files": {path: md5 of the installed content or null for a folder},
     "conffiles": [paths]}

A test puts one small launcher for each tool in its PATH. Only the calls
the installer makes are answered.
"""
import hashlib
import json
import os
import sys
from pathlib import Path


def md5(path):
    return hashlib.md5(Path(path).read_bytes()).hexdigest()


def main(state_file, tool, *arguments):
    state = json.loads(Path(state_file).read_text())
    files, conffiles = state["files"], set(state["conffiles"])
    if tool == "apt-cache":
        return 0  # "madison": no repository has it
    if tool == "dpkg" and arguments[:1] == ("--verify",):
        for path, digest in files.items():
            mark = "c" if path in conffiles else " "
            if digest is None:
                continue
            if not os.path.lexists(path):
                print(f"missing   {mark} {path}")
            elif md5(path) != digest:
                print(f"??5?????? {mark} {path}")
        return 0
    if arguments[:1] == ("-W",):
        print(arguments[1][3:].replace("${db:Status-Status}", "installed").replace("${Version}", state["version"]),
              end="")
        return 0
    if arguments[:1] == ("-L",):
        print("\n".join(files))
        return 0
    if arguments[:1] == ("-S",):
        if arguments[1] in files:
            print(f"{state['package']}: {arguments[1]}")
            return 0
        print(f"dpkg-query: no path found matching pattern {arguments[1]}", file=sys.stderr)
        return 1
    print(f"fake {tool}: not answered: {arguments}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
