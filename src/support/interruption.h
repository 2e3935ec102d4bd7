// Termination requests (SIGTERM, SIGINT, SIGHUP) as a flag instead of an
// abrupt end, so that work in progress can stop at a safe point: a browser
// sends SIGTERM when the extension's port closes, the extension is reloaded
// or the browser quits, and SIGKILL about two seconds later.
//
// The handler only records the request; whoever does the work checks the
// flag between its steps. Besides the standard-output lock, this flag is
// the one process-wide state of the program.
#pragma once

namespace cinderwick {

// From now on the three signals set the flag (and wake interruption_fd())
// instead of ending the process. Idempotent; call on the main thread.
void watch_for_interruption();

// True once one of the signals arrived after watch_for_interruption().
// Safe on any thread.
bool interruption_requested();

// A descriptor that becomes readable when the flag is set, for an event
// loop to watch (a window that should close); -1 before
// watch_for_interruption() or when no pipe could be made.
int interruption_fd();

}  // namespace cinderwick
