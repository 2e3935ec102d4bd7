/*
 * Puts back the files of rename batches that were interrupted. It removes abandoned drafts, then
 * takes over each live journal it can, reverses the renames listed there, and discards the journal
 * or keeps it under a suffix that tells why. Each journal taken over leaves one timing record.
 */
#include "engine/batch_recovery.h"

#include <chrono>

#include "diagnostics/timed_step.h"
#include "diagnostics/timing_log.h"
#include "engine/journal_reversal.h"
#include "engine/journal_store.h"
#include "support/byte_path.h"
#include "support/standard_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

std::string joined(const std::vector<std::string>& problems) {
    std::string text;
    // The problems "a" and "b" become "a; b".
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// Reverses one dead batch's journal; returns the timing record's status.
std::string_view recover(HeldJournal& held, Progress& record) {
    const auto bytes = held.read();
    // A failed read takes the form of a parse error, so one branch handles both and nothing is
    // moved.
    auto journal = bytes ? parse_journal(*bytes) : std::unexpected(std::string("unreadable"));
    if (!journal) {
        held.mark(kUnreadableSuffix);
        write_standard_error_line("Cinderwick found a rename journal it cannot read (" + journal.error() +
                                  ") and kept it as " + lossy_utf8(held.path()) + "; nothing was changed.");
        return "unreadable";
    }
    record.filename = journal->id;
    record.total = journal->entries.size();
    const Reversal reversal = reverse_journal(*journal);
    // The folders are flushed while the journal still exists; if it were discarded first, a crash
    // could lose both the restored names and the record needed to restore them.
    flush_journal_folders(*journal);
    // Set before the problems are looked at, so an incomplete recovery records its progress too: 3
    // of 5 entries put back gives current 3 and total 5.
    record.current = reversal.restored;
    if (!reversal.problems.empty()) {
        held.mark(kIncompleteSuffix);
        write_standard_error_line("Cinderwick put back " + std::to_string(reversal.restored) +
                                  " file(s) of an interrupted rename batch, but not all: " + joined(reversal.problems) +
                                  ". Its journal is kept as " + lossy_utf8(held.path()) +
                                  "; run \"cinderwick undo\" once that is fixed.");
        return "incomplete";
    }
    held.discard();
    write_standard_error_line("Cinderwick put back " + std::to_string(reversal.restored) +
                              " file(s) of an interrupted rename batch.");
    return "finished";
}

}  // namespace

void recover_dead_batches(const std::string& configuration_folder) {
    const std::string folder = live_journal_folder(configuration_folder);
    const LiveJournals live = list_live_journals(folder);
    for (const std::string& draft : live.drafts) remove_abandoned_draft(join_path(folder, draft));
    // Drafts are removed even when no journal is left, but the timing log is only opened when
    // there may be something to record.
    if (live.journals.empty()) return;
    TimingLog log = open_timing_log(timing_log_path(configuration_folder));
    for (const std::string& name : live.journals) {
        auto held = HeldJournal::take_over(join_path(folder, name));
        if (!held) continue;  // a live batch's, or gone meanwhile
        // A fresh record for each journal, so that an unreadable one does not show the name and
        // counts of the journal before it.
        Progress record;
        record.phase = "recovering";
        const auto start = std::chrono::steady_clock::now();
        const std::string_view status = recover(*held, record);
        record_timing(log, "crash_recovery", status, record,
                      elapsed_milliseconds(start, std::chrono::steady_clock::now()));
    }
}

}  // namespace cinderwick
