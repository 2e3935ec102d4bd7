// How "cinderwick undo" asks before it puts anything back: in the undo
// window where a display is set, on the terminal where none is (or the
// window cannot be shown) and standard input is one, and not at all with
// "--yes", for scripts.
#pragma once

#include "journal/batch_undo.h"
#include "native_ui/native_ui.h"

namespace cinderwick {

// Writes `question` (its text and list as plain lines, every name made
// harmless to a terminal) and the prompt "Undo this batch? [y/N] " to
// `output`, then reads one line from `input`: "y" or "yes" in any letter
// case is Yes; anything else, an empty line, the end of input and an
// interruption (interruption.h) are No. Blocks until the line is complete.
Answer ask_on_terminal(const UndoQuestion& question, int input, int output);

// The undo's question: always Yes with `assume_yes`; otherwise as above,
// with the terminal on standard input and the prompt on standard error. An
// interruption answers No. Unexpected, with why as a phrase, when it can
// ask neither in a window nor on a terminal.
UndoConfirmation undo_confirmation(bool assume_yes);

}  // namespace cinderwick
