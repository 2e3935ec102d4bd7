#include "journal/batch_recovery.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "diagnostics/timed_step.h"
#include "diagnostics/timing_log.h"
#include "journal/journal_reversal.h"
#include "journal/journal_store.h"
#include "journal/metadata_takeback.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/os_error.h"
#include "support/standard_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

std::string joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// The approved folders, asked for once and only when needed.
class ApprovedOnce {
public:
    explicit ApprovedOnce(const ApprovedFoldersNow& source) : source_(source) {}
    const std::vector<std::string>& get() {
        if (!folders_) folders_ = source_ ? source_() : std::vector<std::string>();
        return *folders_;
    }

private:
    const ApprovedFoldersNow& source_;
    std::optional<std::vector<std::string>> folders_;
};

// Finishes the taking back of the metadata of an undo that died after its
// renames: the batch's record is still beside the journal's place in the
// history (kept copies without a record are removed).
void take_back_metadata(const std::string& configuration_folder, const HeldJournal& held, ApprovedOnce& approved) {
    const MetadataRecordPlace place =
        metadata_record_place(journal_history_folder(configuration_folder), final_component(held.path()));
    auto metadata = RecordedMetadata::examine(place, approved.get());
    if (metadata && !(*metadata)->unreadable().empty()) return;
    const std::string lines = metadata ? describe_takeback((*metadata)->carry_out()) : std::string();
    remove_metadata_record(place);
    for (std::string_view rest = lines; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        write_standard_error_line(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
}

// A batch killed while it wrote its metadata left its journal, free, as the
// newest in the history, and its metadata record without "finished": the
// temporary names a kill left beside its files are removed, and the record
// is finished, so that its undo counts later changes as changes.
void settle_killed_metadata(const std::string& configuration_folder, ApprovedOnce& approved) {
    const std::string history = journal_history_folder(configuration_folder);
    const std::vector<std::string> journals = journal_names(history, kJournalSuffix);
    if (journals.empty()) return;
    const MetadataRecordPlace place = metadata_record_place(history, journals.back());
    const auto bytes = read_whole_file(place.record);
    const auto record = bytes ? parse_metadata_record(*bytes) : std::unexpected(std::string());
    if (!record || record->finished_ns) return;
    if (peek_journal(join_path(history, journals.back())).busy) return;
    auto metadata = RecordedMetadata::examine(place, approved.get());
    if (!metadata || !(*metadata)->unreadable().empty() || (*metadata)->finished()) return;
    const std::size_t removed = (*metadata)->remove_temporary_names();
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    append_metadata_finish(
        place, static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U + static_cast<std::uint64_t>(now.tv_nsec));
    if (removed > 0) {
        write_standard_error_line("Cinderwick removed " + std::to_string(removed) +
                                  " temporary name(s) left by an interrupted batch beside its metadata files.");
    }
}

// Reverses one dead batch's journal; returns the timing record's status.
std::string_view recover(const std::string& configuration_folder, HeldJournal& held, Progress& record,
                         ApprovedOnce& approved) {
    const auto bytes = held.read();
    auto journal = bytes ? parse_journal(*bytes) : std::unexpected(std::string("unreadable"));
    if (!journal) {
        held.mark(kUnreadableSuffix);
        write_standard_error_line("Cinderwick found a rename journal it cannot read (" + journal.error() +
                                  ") and kept it as " + lossy_utf8(held.path()) + "; nothing was changed.");
        return "unreadable";
    }
    record.filename = journal->id;
    record.total = journal->entries.size();
    auto files = JournalFiles::reach(*journal, approved.get());
    if (!files) {
        held.mark(kUnapprovedSuffix);
        write_standard_error_line("Cinderwick set a rename journal aside as " + lossy_utf8(held.path()) +
                                  " without acting on it: " + files.error() + ".");
        return "unapproved";
    }
    (*files)->record_links_with([&held](const LinkRecord& link) { return held.record_link(link); });
    const Reversal reversal = reverse_journal(**files);
    record.current = reversal.restored;
    if (!reversal.problems.empty()) {
        held.mark(kIncompleteSuffix);
        write_standard_error_line("Cinderwick put back " + std::to_string(reversal.restored) +
                                  " file(s) of an interrupted rename batch, but not all: " + joined(reversal.problems) +
                                  ". Its journal is kept as " + lossy_utf8(held.path()) +
                                  "; run \"cinderwick undo\" once that is fixed.");
        return "incomplete";
    }
    write_standard_error_line("Cinderwick put back " + std::to_string(reversal.restored) +
                              " file(s) of an interrupted rename batch.");
    take_back_metadata(configuration_folder, held, approved);
    held.discard();
    return "finished";
}

// A journal that cannot even be opened as a plain file (a symbolic link,
// a folder) is set aside as it is.
void set_aside_unopenable(const std::string& path, int error) {
    auto marked = set_journal_aside(path, kUnreadableSuffix);
    write_standard_error_line(
        "Cinderwick found a rename journal it cannot read (" + os_error_text(error) + ") " +
        (marked ? "and kept it as " + lossy_utf8(*marked)
                : "at " + lossy_utf8(path) + " and could not set it aside (" + os_error_text(marked.error()) + ")") +
        "; nothing was changed.");
}

}  // namespace

void recover_dead_batches(const std::string& configuration_folder, const ApprovedFoldersNow& approved_folders) {
    const std::string folder = live_journal_folder(configuration_folder);
    const LiveJournals live = list_live_journals(folder);
    if (live.refused != 0) {
        write_standard_error_line("Cinderwick did not look into " + lossy_utf8(folder) + ": it is " +
                                  (live.refused == ELOOP ? "a symbolic link" : "not a folder") +
                                  "; no rename journal was acted on.");
        return;
    }
    for (const std::string& name : live.set_aside) {
        write_standard_error_line("Cinderwick skipped the rename journal " + lossy_utf8(join_path(folder, name)) +
                                  ", which was set aside; see \"cinderwick history\".");
    }
    for (const std::string& draft : live.drafts) remove_abandoned_draft(join_path(folder, draft));
    ApprovedOnce approved(approved_folders);
    settle_killed_metadata(configuration_folder, approved);
    if (live.journals.empty()) return;
    TimingLog log = open_timing_log(timing_log_path(configuration_folder));
    for (const std::string& name : live.journals) {
        const std::string path = join_path(folder, name);
        // Set aside already, but for its old name.
        if (finish_half_made_mark(path)) continue;
        auto held = HeldJournal::take_over(path);
        if (!held) {
            // A live batch's, or gone meanwhile; anything else is no plain
            // journal file.
            if (held.error() != EWOULDBLOCK && held.error() != ENOENT) set_aside_unopenable(path, held.error());
            continue;
        }
        Progress record;
        record.phase = "recovering";
        const auto start = std::chrono::steady_clock::now();
        const std::string_view status = recover(configuration_folder, *held, record, approved);
        record_timing(log, "crash_recovery", status, record,
                      elapsed_milliseconds(start, std::chrono::steady_clock::now()));
    }
}

}  // namespace cinderwick
