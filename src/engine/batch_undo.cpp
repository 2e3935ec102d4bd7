/*
 * Lists the recorded rename batches and moves the files of the first one back to their old names.
 * Both commands rebuild the list from the journal files on each call and keep no state in between.
 * An undo then takes its journal over again, plans every move before asking, renames only after a
 * yes and discards the journal last. Until then each early return leaves the journal undiscarded.
 */
#include "engine/batch_undo.h"

#include <fcntl.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <optional>
#include <vector>

#include "engine/journal_reversal.h"
#include "engine/journal_store.h"
#include "engine/rename_actions.h"
#include "support/byte_path.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

constexpr std::size_t kListedRenames = 12;

// A recorded batch: its file and what it holds.
struct RecordedBatch {
    std::string path;
    RenameJournal journal;
    bool incomplete = false;
};

// Every readable recorded batch, newest first: those whose recovery stopped
// short, then the finished ones.
std::vector<RecordedBatch> recorded_batches(const std::string& configuration_folder) {
    std::vector<RecordedBatch> batches;
    auto add = [&batches](const std::string& folder, std::string_view suffix, bool incomplete) {
        std::vector<RecordedBatch> found;
        for (const std::string& name : journal_names(folder, suffix)) {
            const std::string path = join_path(folder, name);
            // The hold lasts for one pass of the loop, so undo_last_batch has to take its journal
            // over again. A journal that cannot be held, read or parsed is left out without a
            // message.
            auto held = HeldJournal::take_over(path);
            const auto bytes = held ? held->read() : std::unexpected(held.error());
            auto journal = bytes ? parse_journal(*bytes) : std::unexpected(std::string());
            if (journal) found.push_back({path, std::move(*journal), incomplete});
        }
        // Start times order batches only within one group: an incomplete batch started at 1000
        // still precedes a finished one started at 5000.
        std::sort(found.begin(), found.end(), [](const RecordedBatch& a, const RecordedBatch& b) {
            return a.journal.started_ms > b.journal.started_ms;
        });
        std::ranges::move(found, std::back_inserter(batches));
    };
    add(live_journal_folder(configuration_folder), kIncompleteSuffix, true);
    add(journal_history_folder(configuration_folder), kJournalSuffix, false);
    return batches;
}

std::string when(std::uint64_t started_ms) {
    // Drops the milliseconds: 61999 becomes 61, shown as 00:01:01 UTC.
    const std::time_t seconds = static_cast<std::time_t>(started_ms / 1000);
    std::tm parts{};
    char text[32];
    if (::gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
        return "at an unknown time";
    }
    return text;
}

std::string renamed_count(const RenameJournal& journal) {
    std::size_t count = 0;
    // An entry whose name did not change is not counted: three entries with one unchanged give "2
    // file(s)".
    for (const JournalEntry& entry : journal.entries) count += paths_equal(entry.source, entry.destination) ? 0 : 1;
    return std::to_string(count) + " file(s)";
}

// The files to move back, as (entry, current name), last rename first; or
// why the batch cannot be undone as a whole.
std::expected<std::vector<std::pair<const JournalEntry*, std::string>>, std::string> plan_undo(
    const RenameJournal& journal) {
    std::vector<std::pair<const JournalEntry*, std::string>> moves;
    std::string problems;
    // Entries follow the order in which files reached their new names, so a later file may hold an
    // earlier one's old name. After b to c and then a to b, going backwards moves b to a first,
    // which frees b for c.
    for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) {
        FileWhereabouts where = locate(*entry);
        // Needs no move. If this holds for every entry the plan is empty, and the undo still asks
        // and then discards the journal.
        if (where.place == FileWhereabouts::Place::at_source) continue;
        if (where.place == FileWhereabouts::Place::renamed) {
            // The pointer refers into the caller's journal, which must outlive the plan with its
            // entries unchanged.
            moves.emplace_back(&*entry, std::move(where.current));
            continue;
        }
        // The loop goes on after a problem, so that the refusal names every blocked file.
        problems += (problems.empty() ? "" : "; ") + whereabouts_problem(*entry, where);
    }
    if (!problems.empty()) return std::unexpected(problems);
    return moves;
}

std::string question(const RecordedBatch& batch,
                     const std::vector<std::pair<const JournalEntry*, std::string>>& moves) {
    std::string text = "Give " + std::to_string(moves.size()) + " file(s) renamed on " +
                       when(batch.journal.started_ms) +
                       " their old names again, inside: " + lossy_utf8(batch.journal.folder) +
                       "\n\nMetadata files and artwork written by that batch are not removed.\n";
    for (std::size_t i = 0; i < moves.size() && i < kListedRenames; ++i) {
        text += "\n" + lossy_utf8(final_component(moves[i].second)) + "  \u2192  " +
                lossy_utf8(final_component(moves[i].first->source));
    }
    // With 15 moves, 12 are listed and this adds "... and 3 more".
    if (moves.size() > kListedRenames) text += "\n... and " + std::to_string(moves.size() - kListedRenames) + " more";
    return text;
}

}  // namespace

CommandOutcome undo_last_batch(const std::string& configuration_folder, const UndoConfirmation& confirm) {
    const std::vector<RecordedBatch> batches = recorded_batches(configuration_folder);
    if (batches.empty()) return {1, "Cinderwick has no rename batch to undo.\n"};
    const RecordedBatch& batch = batches.front();
    // Taken before planning and kept to the end of the function, so the journal stays held while
    // the user decides.
    auto held = HeldJournal::take_over(batch.path);
    if (!held)
        return {1, "Cinderwick cannot undo the last rename batch now: another Cinderwick process is using it.\n"};
    auto moves = plan_undo(batch.journal);
    if (!moves) {
        return {1, "Cinderwick cannot undo the last rename batch: " + moves.error() + ". No files were renamed.\n"};
    }
    if (!confirm(question(batch, *moves))) return {1, "Cinderwick undid nothing: the undo was declined.\n"};

    for (std::size_t i = 0; i < moves->size(); ++i) {
        const auto& [entry, current] = (*moves)[i];
        auto moved = move_to_source(*entry, current);
        if (moved) continue;
        std::string outcome =
            "Cinderwick could not give " + lossy_utf8(current) + " its old name: " + moved.error() + ".";
        std::string stuck;
        // A failure at i = 2 sends move 1 and then move 0 back to their new names. One that cannot
        // go back is noted and the loop continues with the rest.
        for (std::size_t k = i; k-- > 0;) {
            const auto& [done, renamed_name] = (*moves)[k];
            auto hop = letter_case_hop(done->source, renamed_name);
            auto back = hop ? rename_file(AT_FDCWD, done->source, renamed_name, *hop) : std::unexpected(hop.error());
            if (!back) stuck += (stuck.empty() ? "" : "; ") + lossy_utf8(done->source) + ": " + back.error();
        }
        flush_journal_folders(batch.journal);
        outcome += stuck.empty() ? " The files it had already put back have their new names again.\n"
                                 : " Putting the others back also failed: " + stuck + ".\n";
        return {1, outcome};
    }
    flush_journal_folders(batch.journal);
    // Must follow the flush: a crash before this point still leaves the journal on disk.
    held->discard();
    return {0, "Cinderwick gave " + std::to_string(moves->size()) + " file(s) their old names again.\n"};
}

CommandOutcome list_batch_history(const std::string& configuration_folder) {
    const std::vector<RecordedBatch> batches = recorded_batches(configuration_folder);
    // An empty history is a valid answer here, hence status 0, where the undo returns 1.
    if (batches.empty()) return {0, "Cinderwick has recorded no rename batch.\n"};
    std::string output;
    for (const RecordedBatch& batch : batches) {
        output += when(batch.journal.started_ms) + "  " + renamed_count(batch.journal) + " in " +
                  lossy_utf8(batch.journal.folder) +
                  (batch.incomplete ? "  (interrupted; needs \"cinderwick undo\")" : "") + "\n";
    }
    return {0, output};
}

}  // namespace cinderwick
