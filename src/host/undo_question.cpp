/*
 * Builds the callback that decides whether an undo may go ahead. It asks in a window if it can,
 * otherwise on the terminal, and returns an error when neither is possible; with assume_yes it
 * agrees without asking. An error thus means that nobody could be asked, while false means No. An
 * interruption during the question counts as No, even if a yes was already given.
 */
#include "host/undo_question.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "native_ui/confirmation_list.h"
#include "support/file_io.h"
#include "support/interruption.h"
#include "support/platform.h"
#include "support/standard_error.h"

namespace cinderwick {
namespace {

constexpr std::string_view kPrompt = "Undo this batch? [y/N] ";
constexpr std::size_t kLongestAnswer = 64;

// The question as lines for a terminal: no byte of a name can start an
// escape sequence there.
std::string as_lines(const UndoQuestion& question) {
    std::string text;
    std::string_view rest = question.text;
    while (!rest.empty()) {
        // Without a further line feed, find returns npos and the minimum takes the rest of the
        // text. The second minimum keeps remove_prefix within bounds on a last line that has no
        // line feed.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        text += shown_text(rest.substr(0, end)) + "\n";
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    const ConfirmationList list = undo_list(question);
    for (const ListLine& line : list.lines) {
        switch (line.kind) {
            case ListLineKind::heading:
                text += "\n" + line.text + ":\n";
                break;
            case ListLineKind::folder:
                text += "  " + line.text + "\n";
                break;
            // The remaining kinds share one layout, with the new name only for a rename and the
            // note only when there is one.
            default:
                text += "    " + line.text;
                if (line.kind == ListLineKind::rename) text += "  \u2192  " + line.new_name;
                if (!line.note.empty()) text += " \u2014 " + line.note;
                text += "\n";
                break;
        }
    }
    return text + "\n" + std::string(kPrompt);
}

// One line from `input`, waking for an interruption too; nothing at the
// end of input, on a read error or once interrupted.
std::optional<std::string> read_answer(int input) {
    std::string line;
    while (!interruption_requested()) {
        pollfd watched[2] = {{input, POLLIN, 0}, {interruption_fd(), POLLIN, 0}};
        // Without a descriptor for interruptions, only the input is watched.
        const nfds_t count = watched[1].fd >= 0 ? 2 : 1;
        if (::poll(watched, count, -1) < 0) {
            // A signal may have cut the wait short, so the loop condition looks for an
            // interruption before waiting again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // Only the interruption descriptor woke the wait; reading now could block.
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char c = 0;
        // Reading single bytes leaves whatever follows the line feed unread in the input.
        const ssize_t got = ::read(input, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        // An unfinished line is dropped: "y" followed by the end of input is no answer.
        if (got <= 0) return std::nullopt;
        if (c == '\n') return line;
        // Bytes beyond the limit are read but not stored, so a long line cannot grow the string.
        if (line.size() < kLongestAnswer) line += c;
    }
    return std::nullopt;
}

// Trims the end only, so "YES\r" is a yes but " y" is not. Anything else, an empty line included,
// means No.
bool is_yes(std::string answer) {
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r' || answer.back() == '\t')) {
        answer.pop_back();
    }
    for (char& c : answer) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return answer == "y" || answer == "yes";
}

}  // namespace

// Without an answer the cursor still stands behind the prompt, hence the extra line feed. A failed
// write is ignored and the answer is read all the same.
Answer ask_on_terminal(const UndoQuestion& question, int input, int output) {
    (void)write_all(output, as_lines(question));
    const std::optional<std::string> answer = read_answer(input);
    if (!answer) (void)write_all(output, "\n");
    return answer && is_yes(*answer) && !interruption_requested();
}

UndoConfirmation undo_confirmation(bool assume_yes) {
    if (assume_yes) {
        return [](const UndoQuestion& question) -> Answer {
            // No question is shown on this path, so the warning would otherwise go unseen.
            if (!question.warning.empty()) write_standard_error_line(question.warning);
            return true;
        };
    }
    return [](const UndoQuestion& question) -> Answer {
        const bool terminal = ::isatty(STDIN_FILENO) == 1;
        std::optional<std::string> why_not = why_no_window_system();
        if (!why_not) {
            const Answer in_window = confirm_undo(question);
            // Tests whether the window could ask, not what was answered. A No given there is
            // final; only a window that failed leads on to the terminal.
            if (in_window) return *in_window && !interruption_requested();
            why_not = in_window.error();
        }
        // The question goes to standard error, which keeps it out of redirected standard output.
        if (terminal) return ask_on_terminal(question, STDIN_FILENO, STDERR_FILENO);
        // why_not is set on both ways here, by the missing window system or by the window's own
        // error.
        return std::unexpected("it cannot ask for confirmation: " + *why_not +
                               ", and standard input is not a terminal; \"cinderwick undo --yes\" undoes without "
                               "asking. No files were renamed");
    };
}

}  // namespace cinderwick
