"""Output to a reader that went away (`cinderwick doctor | head -1`) ends a
command quietly, as it does for the host's own commands: no traceback, no
error text."""
import os
import sys


def run_quietly_on_a_closed_pipe(main):
    """The status of `main()`; 1 when standard output was closed on it."""
    try:
        status = main()
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        # Python would complain once more when it flushes at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
