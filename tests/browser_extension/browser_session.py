"""A real Chromium with the test extension loaded, a virtual X display for the
host's windows, and the keyboard on those windows.

Chromium itself runs headless; the host it starts inherits its environment,
DISPLAY included, so the confirmation window opens on the virtual display
where xdotool answers it. Every wait is bounded.
"""
import os
import re
import shutil
import subprocess
import time

# Keeps a test browser off the network and out of first-run chores.
QUIET_FLAGS = ["--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-quic", "--no-first-run", "--no-default-browser-check"]


def find_chromium():
    """Debian's Chromium program, or None when it is not installed. The
    program itself, not the /usr/bin/chromium wrapper, which adds flags of
    its own (among them another --load-extension)."""
    if os.access("/usr/lib/chromium/chromium", os.X_OK):
        return "/usr/lib/chromium/chromium"
    return shutil.which("chromium")


def start_chromium(chromium, user_data_dir, extension, url, environment, log):
    """Starts headless Chromium (no sandbox: tests run as root) with a fresh
    profile in `user_data_dir`, the unpacked `extension` loaded, on `url`."""
    command = [chromium, "--headless=new", "--no-sandbox", f"--user-data-dir={user_data_dir}",
               f"--load-extension={extension}", *QUIET_FLAGS, url]
    return subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class VirtualDisplay:
    """Xvfb on a display number it picks itself; `name` is the DISPLAY value."""

    def __init__(self):
        server = shutil.which("Xvfb")
        if server is None:
            raise RuntimeError("Xvfb is not installed")
        reader, writer = os.pipe()
        self.process = subprocess.Popen([server, "-displayfd", str(writer), "-nolisten", "tcp"],
                                        pass_fds=(writer,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(writer)
        number = b""
        deadline = time.monotonic() + 10
        os.set_blocking(reader, False)
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            try:
                chunk = os.read(reader, 16)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            if not chunk:
                break
            number += chunk
        os.close(reader)
        if not number.strip().isdigit():
            stop(self.process)
            raise RuntimeError("Xvfb did not report a display within 10 seconds")
        self.name = ":" + number.strip().decode()

    def close(self):
        stop(self.process)


def xdotool(display, *arguments, limit=20):
    return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=display.name),
                          capture_output=True, text=True, timeout=limit)


def answer_window(display, title, key, limit=30):
    """Waits for the one visible window titled exactly `title`, focuses it
    and presses `key`. Returns what went wrong, or None."""
    # xdotool ends a search on the first X error, and a window that a
    # toolkit destroys while the search walks the tree causes one: such a
    # search saw nothing certain and is repeated until the deadline.
    deadline = time.monotonic() + limit
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return f"no window titled {title!r} within {limit} s"
        try:
            search = xdotool(display, "search", "--sync", "--onlyvisible", "--name", f"^{re.escape(title)}$",
                             limit=left)
        except subprocess.TimeoutExpired:
            continue
        if search.stdout.split() or "X Error of failed request" not in search.stderr:
            break
    windows = search.stdout.split()
    if len(windows) != 1:
        return f"{len(windows)} windows titled {title!r}"
    if xdotool(display, "windowfocus", "--sync", windows[0]).returncode != 0:
        return "the window could not be focused"
    time.sleep(0.2)  # the toolkit takes the focus asynchronously
    pressed = xdotool(display, "key", "--clearmodifiers", key)
    return None if pressed.returncode == 0 else f"xdotool key failed: {pressed.stderr}"


def have_window_tools():
    return shutil.which("Xvfb") is not None and shutil.which("xdotool") is not None

