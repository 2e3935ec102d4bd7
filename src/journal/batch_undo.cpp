#include "journal/batch_undo.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "journal/journal_reversal.h"
#include "journal/journal_store.h"
#include "journal/metadata_takeback.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// A recorded batch: its file, what it holds and what state it is in.
struct RecordedBatch {
    enum class State { running, incomplete, set_aside, finished };
    std::string path;
    State state = State::finished;
    bool busy = false;  // another process holds it now
    std::expected<RenameJournal, std::string> journal;
};

// Every recorded batch, newest first within each state, in the order of
// `State`: those running (or being undone) now, those whose recovery
// stopped short, those set aside, the finished ones. `vanished` tells that
// a journal vanished while it was read (moved by another process), so that
// the list may miss it.
std::vector<RecordedBatch> read_recorded_batches(const std::string& configuration_folder, bool& vanished) {
    using State = RecordedBatch::State;
    std::vector<RecordedBatch> batches;
    vanished = false;
    auto add = [&](const std::string& folder, const std::vector<std::string>& names, State state) {
        for (const std::string& name : names) {
            const std::string path = join_path(folder, name);
            PeekedJournal peeked = peek_journal(path);
            if (!peeked.bytes && peeked.bytes.error() == ENOENT) vanished = true;
            // A journal being written or moved is not yet one to list.
            if (state == State::running && !peeked.busy) continue;
            auto journal = peeked.bytes ? parse_journal(*peeked.bytes)
                                        : std::unexpected(std::string(os_error_text(peeked.bytes.error())));
            if (!journal && state != State::set_aside) continue;
            batches.push_back({path, state, peeked.busy, std::move(journal)});
        }
    };
    // The history first: a journal that an undo moves out of it meanwhile
    // is then seen vanishing, or found in the live folder.
    const std::string history = journal_history_folder(configuration_folder);
    add(history, journal_names(history, kJournalSuffix), State::finished);
    const std::string live_folder = live_journal_folder(configuration_folder);
    const LiveJournals live = list_live_journals(live_folder);
    add(live_folder, live.journals, State::running);
    add(live_folder, journal_names(live_folder, kIncompleteSuffix), State::incomplete);
    add(live_folder, live.set_aside, State::set_aside);
    std::sort(batches.begin(), batches.end(), [](const RecordedBatch& a, const RecordedBatch& b) {
        if (a.state != b.state) return a.state < b.state;
        const std::uint64_t a_started = a.journal ? a.journal->started_ms : 0;
        const std::uint64_t b_started = b.journal ? b.journal->started_ms : 0;
        if (a_started != b_started) return a_started > b_started;
        return a.path > b.path;
    });
    return batches;
}

std::vector<RecordedBatch> recorded_batches(const std::string& configuration_folder) {
    constexpr int kAttempts = 5;
    bool vanished = false;
    std::vector<RecordedBatch> batches;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        batches = read_recorded_batches(configuration_folder, vanished);
        if (!vanished) break;
    }
    return batches;
}

// The batch undo_last_batch takes: the newest one that is not set aside.
std::vector<RecordedBatch>::const_iterator next_to_undo(const std::vector<RecordedBatch>& batches) {
    return std::ranges::find_if(batches, [](const RecordedBatch& batch) {
        return batch.state != RecordedBatch::State::set_aside && batch.journal;
    });
}

// Local time, as the person reading it lives it.
std::string when(std::uint64_t started_ms) {
    const std::time_t seconds = static_cast<std::time_t>(started_ms / 1000);
    std::tm parts{};
    char text[64];
    if (::localtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts) == 0) {
        return "at an unknown time";
    }
    return text;
}

// The folder the batch's window named: the deepest one holding every file.
std::string batch_folder_of(const RenameJournal& journal) {
    std::vector<std::string_view> sources;
    sources.reserve(journal.entries.size());
    for (const JournalEntry& entry : journal.entries) sources.emplace_back(entry.source);
    std::string folder = common_folder(sources);
    return folder.empty() ? journal.folder : folder;
}

std::string show_of(const RenameJournal& journal) {
    return journal.show ? lossy_utf8(*journal.show) : std::string("(show not recorded)");
}

std::string renamed_count(const RenameJournal& journal) {
    std::size_t count = 0;
    for (const JournalEntry& entry : journal.entries) count += paths_equal(entry.source, entry.destination) ? 0 : 1;
    return std::to_string(count) + " file(s)";
}

// A file to move back: its entry's place in the journal and its current
// name.
struct UndoMove {
    std::size_t index;
    std::string current;
};

// The files to move back, last rename first; or why the batch cannot be
// undone as a whole.
std::expected<std::vector<UndoMove>, std::string> plan_undo(JournalFiles& files) {
    files.finish_linked_moves();
    std::vector<UndoMove> moves;
    std::string problems;
    const std::vector<JournalEntry>& entries = files.journal().entries;
    for (std::size_t k = entries.size(); k-- > 0;) {
        FileWhereabouts where = files.locate(k, true);
        if (where.place == FileWhereabouts::Place::at_source) continue;
        if (where.place == FileWhereabouts::Place::renamed) {
            moves.push_back({k, std::move(where.current)});
            continue;
        }
        problems += (problems.empty() ? "" : "; ") + whereabouts_problem(entries[k], where);
    }
    if (!problems.empty()) return std::unexpected(problems);
    return moves;
}

// What the undo says of a batch whose metadata record cannot be read.
std::string damaged_record_text(const RecordedMetadata& metadata) {
    return "The metadata record of that batch cannot be read (" + metadata.unreadable() +
           "): its metadata files and artwork stay as they are.";
}

// What the question says of the batch's metadata.
std::string metadata_sentence(const std::optional<std::unique_ptr<RecordedMetadata>>& metadata) {
    if (!metadata) return "Metadata files and artwork written by that batch are not removed.";
    if (!(*metadata)->unreadable().empty()) return damaged_record_text(**metadata);
    if ((*metadata)->listed().empty()) return "No metadata file or artwork of that batch is left to take back.";
    return "The metadata files and artwork listed below are taken back as shown.";
}

UndoQuestion question(const RenameJournal& journal, const std::vector<UndoMove>& moves,
                      const std::optional<std::unique_ptr<RecordedMetadata>>& metadata) {
    UndoQuestion asked;
    asked.folder_path = batch_folder_of(journal);
    if (metadata) asked.metadata = (*metadata)->listed();
    asked.text = "Give " + std::to_string(moves.size()) + " file(s) renamed on " + when(journal.started_ms) +
                 " their old names again, inside: " + lossy_utf8(asked.folder_path) + "\n\n" +
                 metadata_sentence(metadata);
    if (metadata && !(*metadata)->unreadable().empty())
        asked.warning = "Cinderwick: " + damaged_record_text(**metadata);
    asked.renames.reserve(moves.size());
    for (const UndoMove& move : moves) asked.renames.push_back({move.current, journal.entries[move.index].source});
    return asked;
}

// Why the metadata record of a batch in the history cannot be read, or
// empty (also when it has none).
std::string metadata_record_damage(const std::string& configuration_folder, const RecordedBatch& batch) {
    const std::string history = journal_history_folder(configuration_folder);
    if (!paths_equal(parent_path(batch.path), history)) return {};
    const MetadataRecordPlace place = metadata_record_place(history, final_component(batch.path));
    auto metadata = RecordedMetadata::examine(place, {});
    return metadata ? (*metadata)->unreadable() : std::string();
}

constexpr std::string_view kInUse =
    "Cinderwick cannot undo the last rename batch now: another Cinderwick process is using it.\n";

}  // namespace

CommandOutcome undo_last_batch(const std::string& configuration_folder, const ApprovedFoldersNow& approved_folders,
                               const UndoConfirmation& confirm) {
    using State = RecordedBatch::State;
    const std::vector<RecordedBatch> batches = recorded_batches(configuration_folder);
    const auto newest = next_to_undo(batches);
    if (newest == batches.end()) return {1, "Cinderwick has no rename batch to undo.\n"};
    if (newest->busy) return {1, std::string(kInUse)};
    auto held = HeldJournal::take_over(newest->path);
    if (!held) return {1, std::string(kInUse)};
    // What is acted on is what is held now.
    const auto bytes = held->read();
    auto reread = bytes ? parse_journal(*bytes) : std::unexpected(std::string());
    if (!reread) return {1, std::string(kInUse)};
    const RenameJournal& journal = *reread;
    const std::vector<std::string> approved = approved_folders ? approved_folders() : std::vector<std::string>();
    auto files = JournalFiles::reach(journal, approved);
    if (!files) {
        return {1, "Cinderwick cannot undo the last rename batch: " + files.error() + ". No files were renamed.\n"};
    }
    (*files)->record_links_with([&held](const LinkRecord& link) { return held->record_link(link); });
    auto moves = plan_undo(**files);
    if (!moves) {
        return {1, "Cinderwick cannot undo the last rename batch: " + moves.error() + ". No files were renamed.\n"};
    }
    const MetadataRecordPlace record =
        metadata_record_place(journal_history_folder(configuration_folder), final_component(held->path()));
    auto metadata = RecordedMetadata::examine(record, approved);
    const Answer answer = confirm(question(journal, *moves, metadata));
    if (!answer) return {1, "Cinderwick undid nothing: " + answer.error() + ".\n"};
    if (!*answer) return {1, "Cinderwick undid nothing: the undo was declined.\n"};

    // From here on a kill leaves a live journal whose owner died: the next
    // recovery finishes the undo through the same names.
    const std::string came_from = parent_path(held->path());
    const std::string name(final_component(held->path()));
    const std::string live_name =
        newest->state == State::incomplete
            ? name.substr(0, name.size() - kIncompleteSuffix.size()) + std::string(kJournalSuffix)
            : name;
    if (auto moved = held->move_to(live_journal_folder(configuration_folder), live_name); !moved) {
        return {1, "Cinderwick could not undo the last rename batch: its journal cannot be moved (" +
                       os_error_text(moved.error()) + "). No files were renamed.\n"};
    }
    for (std::size_t i = 0; i < moves->size(); ++i) {
        const UndoMove& move = (*moves)[i];
        auto moved = (*files)->move_to_source(move.index, move.current);
        if (moved) continue;
        std::string outcome =
            "Cinderwick could not give " + lossy_utf8(move.current) + " its old name: " + moved.error() + ".";
        std::string stuck;
        for (std::size_t k = i; k-- > 0;) {
            const UndoMove& done = (*moves)[k];
            auto back = (*files)->move_to_destination(done.index);
            if (!back) {
                stuck +=
                    (stuck.empty() ? "" : "; ") + lossy_utf8(journal.entries[done.index].source) + ": " + back.error();
            }
        }
        (*files)->flush_folders();
        if (stuck.empty()) {
            // Every file has its new name again: the journal goes back.
            if (auto returned = held->move_to(came_from, name); !returned) held->mark(kIncompleteSuffix);
        } else {
            held->mark(kIncompleteSuffix);
        }
        outcome += stuck.empty() ? " The files it had already put back have their new names again.\n"
                                 : " Putting the others back also failed: " + stuck + ".\n";
        return {1, outcome};
    }
    (*files)->flush_folders();
    std::string outcome = "Cinderwick gave " + std::to_string(moves->size()) + " file(s) their old names again.\n";
    int status = 0;
    // The names stand; a kill from here on leaves the journal live and the
    // record in place, and the next request takes back what is left.
    if (metadata && (*metadata)->unreadable().empty()) {
        const TakebackResult taken = (*metadata)->carry_out();
        outcome += describe_takeback(taken);
        if (!taken.failures.empty()) status = 1;
        remove_metadata_record(record);
    } else if (metadata) {
        // Undone in part: the record stays, as it was found.
        outcome +=
            "Cinderwick left the metadata files of that batch as they are: " + damaged_record_text(**metadata) + "\n";
        status = 1;
    }
    held->discard();
    return {status, outcome};
}

CommandOutcome list_batch_history(const std::string& configuration_folder) {
    using State = RecordedBatch::State;
    const std::vector<RecordedBatch> batches = recorded_batches(configuration_folder);
    if (batches.empty()) return {0, "Cinderwick has recorded no rename batch.\n"};
    std::string output;
    const auto next = next_to_undo(batches);
    for (auto batch_at = batches.begin(); batch_at != batches.end(); ++batch_at) {
        const RecordedBatch& batch = *batch_at;
        if (!batch.journal) {
            output += lossy_utf8(batch.path) +
                      "  (set aside, not acted on: it cannot be read: " + batch.journal.error() + ")\n";
            continue;
        }
        output += when(batch.journal->started_ms) + "  " + show_of(*batch.journal) + "  " +
                  renamed_count(*batch.journal) + " in " + lossy_utf8(batch_folder_of(*batch.journal));
        if (batch.busy) output += "  (in use by another Cinderwick process)";
        if (const std::string damage = metadata_record_damage(configuration_folder, batch); !damage.empty()) {
            output += "  (its metadata record is damaged: " + damage + ")";
        }
        switch (batch.state) {
            case State::running:
                break;
            case State::incomplete:
                output += "  (interrupted; needs \"cinderwick undo\")";
                break;
            case State::set_aside:
                output += "  (set aside, not acted on: " + lossy_utf8(batch.path) + ")";
                break;
            case State::finished:
                break;
        }
        if (batch_at == next) output += "  (next for \"cinderwick undo\")";
        output += "\n";
    }
    return {0, output};
}

}  // namespace cinderwick
