#include "journal/batch_undo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "journal/journal_reversal.h"
#include "journal/journal_store.h"
#include "journal/metadata_takeback.h"
#include "json/json_writer.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// A recorded batch: its file, what it holds and what state it is in.
struct RecordedBatch {
    enum class State { running, incomplete, set_aside, finished, undone };
    std::string path;
    State state = State::finished;
    bool busy = false;  // another process holds it now
    std::expected<RenameJournal, std::string> journal;
    std::uint64_t undone_ms = 0;  // when an undone batch was undone
};

// Finished and undone batches are listed together, newest first.
int listing_rank(RecordedBatch::State state) {
    return std::min(static_cast<int>(state), static_cast<int>(RecordedBatch::State::finished));
}

std::uint64_t modified_ms(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000U +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000U;
}

// Every recorded batch, newest first within each state, in the order of
// `State`: those running (or being undone) now, those whose recovery
// stopped short, those set aside, the finished and undone ones. `vanished` tells that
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
            const std::uint64_t undone_ms = state == State::undone ? modified_ms(path) : 0;
            batches.push_back({path, state, peeked.busy, std::move(journal), undone_ms});
        }
    };
    // The history first: a journal that an undo moves out of it meanwhile
    // is then seen vanishing, or found in the live folder.
    const std::string history = journal_history_folder(configuration_folder);
    add(history, journal_names(history, kJournalSuffix), State::finished);
    add(history, journal_names(history, kUndoneSuffix), State::undone);
    const std::string live_folder = live_journal_folder(configuration_folder);
    const LiveJournals live = list_live_journals(live_folder);
    add(live_folder, live.journals, State::running);
    add(live_folder, journal_names(live_folder, kIncompleteSuffix), State::incomplete);
    add(live_folder, live.set_aside, State::set_aside);
    std::sort(batches.begin(), batches.end(), [](const RecordedBatch& a, const RecordedBatch& b) {
        if (listing_rank(a.state) != listing_rank(b.state)) return listing_rank(a.state) < listing_rank(b.state);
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

// The batch undo_last_batch takes: the newest one neither set aside nor
// undone.
std::vector<RecordedBatch>::const_iterator next_to_undo(const std::vector<RecordedBatch>& batches) {
    return std::ranges::find_if(batches, [](const RecordedBatch& batch) {
        return batch.state != RecordedBatch::State::set_aside && batch.state != RecordedBatch::State::undone &&
               batch.journal;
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

std::size_t renamed_count(const RenameJournal& journal) {
    std::size_t count = 0;
    for (const JournalEntry& entry : journal.entries) count += paths_equal(entry.source, entry.destination) ? 0 : 1;
    return count;
}

// The folder's batches cannot be reached because no approved folder holds
// it (any more): why, and how to approve it again.
std::optional<std::string> no_longer_approved(const RenameJournal& journal, const std::vector<std::string>& approved) {
    const std::string folder = batch_folder_of(journal);
    const bool inside =
        std::ranges::any_of(approved, [&](const std::string& root) { return path_starts_with(folder, root); });
    if (inside) return std::nullopt;
    return "Cinderwick cannot undo the last rename batch: its folder " + lossy_utf8(folder) +
           " is no longer approved (\"cinderwick forget\" or the extension stopped approving it). Approve that "
           "folder, or one that holds it, again from the browser extension, then run \"cinderwick undo\" again. No "
           "files were renamed.\n";
}

// The files to move back, last rename first; or why the batch cannot be
// undone as a whole.
std::expected<ReversalPlan, std::string> plan_undo(JournalFiles& files) {
    files.finish_linked_moves();
    ReversalPlan plan = plan_reversal(files, true);
    std::string problems;
    for (const std::string& problem : plan.problems) problems += (problems.empty() ? "" : "; ") + problem;
    if (!problems.empty()) return std::unexpected(problems);
    return plan;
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

UndoQuestion question(const RenameJournal& journal, const std::vector<PendingMove>& moves,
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
    for (const PendingMove& move : moves) asked.renames.push_back({move.from, move.to});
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
        if (auto why = no_longer_approved(journal, approved)) return {1, std::move(*why)};
        return {1, "Cinderwick cannot undo the last rename batch: " + files.error() + ". No files were renamed.\n"};
    }
    (*files)->record_links_with([&held](const LinkRecord& link) { return held->record_link(link); });
    auto moves = plan_undo(**files);
    if (!moves) {
        return {1, "Cinderwick cannot undo the last rename batch: " + moves.error() + ". No files were renamed.\n"};
    }
    const auto steps = reversal_steps(*moves);
    if (!steps) {
        return {1, "Cinderwick cannot undo the last rename batch: " + lossy_utf8(moves->moves[steps.error()].from) +
                       " waits in a cycle of renames without a temporary name. No files were renamed.\n"};
    }
    const MetadataRecordPlace record =
        metadata_record_place(journal_history_folder(configuration_folder), final_component(held->path()));
    auto metadata = RecordedMetadata::examine(record, approved);
    const Answer answer = confirm(question(journal, moves->moves, metadata));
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
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const MoveStep& step = (*steps)[i];
        auto moved = (*files)->move(moves->entries[step.move], step.from, step.to, step.via);
        if (moved) continue;
        std::string outcome = "Cinderwick could not give " + lossy_utf8(moves->moves[step.move].from) +
                              " its old name: " + moved.error() + ".";
        std::string stuck;
        // The steps taken so far go back the way they came, last first.
        for (std::size_t k = i; k-- > 0;) {
            const MoveStep& done = (*steps)[k];
            const std::size_t entry = moves->entries[done.move];
            if (auto back = (*files)->move(entry, done.to, done.from, done.via); !back) {
                stuck += (stuck.empty() ? "" : "; ") + lossy_utf8(done.to) + ": " + back.error();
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
    std::string outcome =
        "Cinderwick gave " + std::to_string(moves->moves.size()) + " file(s) their old names again.\n";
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
    held->retire_undone(journal_history_folder(configuration_folder), name);
    return {status, outcome};
}

namespace {

std::string_view state_word(RecordedBatch::State state) {
    using State = RecordedBatch::State;
    switch (state) {
        case State::running:
            return "running";
        case State::incomplete:
            return "interrupted";
        case State::set_aside:
            return "set aside";
        case State::undone:
            return "undone";
        case State::finished:
            break;
    }
    return "finished";
}

// An undone batch's record is gone with its metadata.
std::string damage_of(const std::string& configuration_folder, const RecordedBatch& batch) {
    if (!batch.journal || batch.state == RecordedBatch::State::undone) return {};
    return metadata_record_damage(configuration_folder, batch);
}

std::string history_line(const RecordedBatch& batch, bool next, const std::string& damage) {
    using State = RecordedBatch::State;
    if (!batch.journal) {
        return lossy_utf8(batch.path) + "  (set aside, not acted on: it cannot be read: " + batch.journal.error() +
               ")\n";
    }
    std::string line = when(batch.journal->started_ms) + "  " + show_of(*batch.journal) + "  " +
                       std::to_string(renamed_count(*batch.journal)) + " file(s) in " +
                       lossy_utf8(batch_folder_of(*batch.journal));
    if (batch.busy) line += "  (in use by another Cinderwick process)";
    if (!damage.empty()) line += "  (its metadata record is damaged: " + damage + ")";
    if (batch.state == State::incomplete) line += "  (interrupted; needs \"cinderwick undo\")";
    if (batch.state == State::set_aside) line += "  (set aside, not acted on: " + lossy_utf8(batch.path) + ")";
    if (batch.state == State::undone) line += "  (undone " + when(batch.undone_ms) + ")";
    if (next) line += "  (next for \"cinderwick undo\")";
    return line + "\n";
}

void write_history_entry(JsonWriter& writer, const RecordedBatch& batch, bool next, const std::string& damage) {
    writer.begin_object();
    writer.key("state");
    writer.string(batch.journal ? state_word(batch.state) : "unreadable");
    if (batch.journal) {
        writer.key("started");
        writer.string(when(batch.journal->started_ms));
        writer.key("started_ms");
        writer.unsigned_number(batch.journal->started_ms);
        writer.key("show");
        if (batch.journal->show) {
            writer.string(lossy_utf8(*batch.journal->show));
        } else {
            writer.null();
        }
        writer.key("renamed");
        writer.unsigned_number(renamed_count(*batch.journal));
        writer.key("folder");
        writer.string(lossy_utf8(batch_folder_of(*batch.journal)));
    } else {
        writer.key("error");
        writer.string(lossy_utf8(batch.journal.error()));
    }
    if (batch.state == RecordedBatch::State::undone) {
        writer.key("undone");
        writer.string(when(batch.undone_ms));
    }
    if (!damage.empty()) {
        writer.key("metadata_damage");
        writer.string(lossy_utf8(damage));
    }
    writer.key("in_use");
    writer.boolean(batch.busy);
    writer.key("next_for_undo");
    writer.boolean(next);
    writer.key("journal");
    writer.string(lossy_utf8(batch.path));
    writer.end_object();
}

}  // namespace

CommandOutcome list_batch_history(const std::string& configuration_folder, bool json) {
    const std::vector<RecordedBatch> batches = recorded_batches(configuration_folder);
    const auto next = next_to_undo(batches);
    if (json) {
        std::string output;
        JsonWriter writer(output, true);
        writer.begin_array();
        for (auto batch = batches.begin(); batch != batches.end(); ++batch) {
            write_history_entry(writer, *batch, batch == next, damage_of(configuration_folder, *batch));
        }
        writer.end_array();
        return {0, output + "\n"};
    }
    if (batches.empty()) return {0, "Cinderwick has recorded no rename batch.\n"};
    std::string output;
    for (auto batch = batches.begin(); batch != batches.end(); ++batch) {
        output += history_line(*batch, batch == next, damage_of(configuration_folder, *batch));
    }
    return {0, output};
}

}  // namespace cinderwick
