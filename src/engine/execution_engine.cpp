#include "engine/execution_engine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "diagnostics/timed_step.h"
#include "diagnostics/timing_log.h"
#include "engine/approval_checks.h"
#include "engine/batch_description.h"
#include "engine/batch_moves.h"
#include "journal/batch_folders.h"
#include "journal/journal_reversal.h"
#include "journal/journal_store.h"
#include "journal/linked_moves.h"
#include "journal/metadata_recorder.h"
#include "metadata/batch_metadata.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

constexpr std::uint64_t kFileSteps = 4;
constexpr std::string_view kInterruptedWhileChecking =
    "The rename was interrupted while the files were being checked. No files were renamed.";

// One post-approval check: its timing-log name, its progress detail and its
// worker action.
struct Check {
    std::string_view step;
    std::string_view detail;
    ActionResult (*action)(const PlannedRename&, BatchFolders&);
};

constexpr Check kChecks[] = {
    {"post_approval_source_path", "Rechecking source location after approval", recheck_source_location},
    {"post_approval_source_size", "Rechecking source file size after approval", recheck_source_size},
    {"post_approval_destination", "Rechecking destination after approval", recheck_destination},
};

// A rename step that really moved a file, for the undo.
struct CompletedStep {
    std::size_t move;  // in the batch's moves
    std::string from;
    std::string to;
    std::optional<std::string> via;  // the name a letter-case change passes through, both ways
    int folder;                      // the open folder the names are in
    bool shown;                      // a video's own rename, which the progress events tell of
};

// The state of one approved batch: its timing log and where its steps
// report.
class ApprovedBatch {
public:
    ApprovedBatch(std::vector<PlannedRename>& plan, TimingLog& log, const BatchEnvironment& environment, bool stream)
        : plan_(plan),
          log_(log),
          environment_(environment),
          hooks_{stream, environment.progress_sink, environment.pump_events},
          quiet_hooks_{false, environment.progress_sink, environment.pump_events} {}

    // Every check of every entry; the first failure, or an interruption,
    // ends the batch.
    ActionResult verify() {
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            const PlannedRename& entry = plan_[i];
            for (std::size_t k = 0; k < std::size(kChecks); ++k) {
                Progress progress = record("verifying", i, i, kChecks[k].detail);
                progress.filename = lossy_utf8(final_component(entry.source));
                progress.file_step = k + 1;
                progress.completed = 0;
                // The plan and the folders outlive the step; nothing else
                // touches them while it runs.
                auto checked = run_timed_step(
                    log_, kChecks[k].step, std::move(progress), hooks_,
                    [&entry, &folders = folders_, action = kChecks[k].action] { return action(entry, folders); });
                if (!checked) return checked;
                if (environment_.interrupted()) return std::unexpected(std::string(kInterruptedWhileChecking));
            }
        }
        verify_companions();
        return {};
    }

    // Chooses the letter-case hops and, with a configuration folder, writes
    // and holds the batch's journal, which names `show`. Nothing has been
    // renamed when it fails.
    ActionResult write_journal(const std::string& show) {
        RenameJournal journal;
        journal.started_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        journal.folder = batch_folder(plan_);
        journal.show = show;
        auto moves = plan_batch_moves(plan_);
        if (!moves) return std::unexpected(std::move(moves.error()));
        moves_ = std::move(*moves);
        // The verification has just found every file as planned. Entries
        // follow the order in which the files reach their new names.
        for (const MoveStep& step : moves_.steps) {
            if (step.last) journal.entries.push_back(journal_entry(moves_.moves[step.move]));
        }
        if (!environment_.configuration_folder) {
            journal_ = std::move(journal);
            return {};
        }
        auto id = random_uuid();
        if (!id) {
            return std::unexpected("Could not record the rename batch: " + id.error() + ". No files were renamed.");
        }
        journal.id = std::move(*id);
        auto held = HeldJournal::write(live_journal_folder(*environment_.configuration_folder), journal);
        if (!held) return not_recorded(held.error());
        journal_ = std::move(journal);
        held_.emplace(std::move(*held));
        return {};
    }

    // The renames in the order the moves need (batch_moves.h); a failure
    // undoes the earlier ones.
    ActionResult rename_all() {
        std::size_t renamed = 0;  // videos at their new names
        for (std::size_t s = 0; s < moves_.steps.size(); ++s) {
            const MoveStep& step = moves_.steps[s];
            const BatchMove& move = moves_.moves[step.move];
            const PlannedRename& entry = plan_[move.entry];
            const bool shown = step.last && !move.companion;
            const std::string_view name = final_component(entry.source);
            Progress progress = record("renaming", move.entry, renamed, "Renaming filename in place");
            progress.filename = is_valid_utf8(name) ? std::string(name) : std::string("video file");
            progress.file_step = kFileSteps;
            progress.completed = renamed;
            if (!paths_equal(step.from, step.to)) {
                // A folder moved or swapped since the checks ends the batch;
                // the open folders kept every rename so far inside it.
                const auto folder = folders_.folder_of(entry);
                if (!folder || !folders_.still_in_place(entry)) {
                    const std::string undone = undo();
                    return std::unexpected(std::string(kChangedAfterVerification) + (rollback_failed_ ? undone : ""));
                }
                auto renamed_now = run_timed_step(
                    log_, step_name(step, move), progress, shown ? hooks_ : quiet_hooks_,
                    [folder = *folder, from = std::string(final_component(step.from)),
                     to = std::string(final_component(step.to)),
                     via = step.via ? std::optional<std::string>(final_component(*step.via)) : std::nullopt,
                     guards = guards_for(step.move)] { return rename_file(folder, from, to, via, guards); });
                if (!renamed_now && renamed_now.error() == kNotTheCheckedFile) {
                    const std::string undone = undo();
                    return std::unexpected(std::string(kChangedAfterVerification) + (rollback_failed_ ? undone : ""));
                }
                if (!renamed_now) {
                    return std::unexpected("Could not rename " + lossy_utf8(move.source) + ": " + renamed_now.error() +
                                           "." + undo());
                }
                completed_.push_back({step.move, step.from, step.to, step.via, *folder, shown});
                progress.detail = "Filename renamed";
            }
            if (!shown) continue;
            progress.phase = "renamed";
            progress.completed = ++renamed;
            emit(progress);
            if (s + 1 < moves_.steps.size() && environment_.interrupted()) {
                return std::unexpected("The rename was interrupted." + undo());
            }
        }
        return {};
    }

    // The open folders of the batch, for its metadata.
    BatchFolders& folders() { return folders_; }

    // Ends the journal once the renames (or their undo) are on stable
    // storage: into the history when every rename stands, removed when every
    // file is back, kept and marked when some could not be put back. The
    // journal stays held until the batch is over, so that no undo takes a
    // batch whose metadata is still being written.
    void settle(bool renamed) {
        flush_journal_folders(journal_);
        if (!held_) return;
        if (renamed) {
            held_->record_finish(finish_time());
            held_->retire(journal_history_folder(*environment_.configuration_folder), journal_);
        } else if (rollback_failed_) {
            held_->mark(kIncompleteSuffix);
        } else {
            held_->discard();
        }
    }

    // The recorder of the metadata of a batch whose journal went into the
    // history; nothing without one.
    std::optional<MetadataRecorder> metadata_recorder() const {
        if (!held_ || !environment_.configuration_folder) return std::nullopt;
        const std::string history = journal_history_folder(*environment_.configuration_folder);
        if (!paths_equal(parent_path(held_->path()), history)) return std::nullopt;
        return MetadataRecorder::start(metadata_record_place(history, final_component(held_->path())));
    }

private:
    // The record of plan entry `index`, the file at `position` (from 0) of
    // its phase.
    Progress record(std::string_view phase, std::size_t index, std::size_t position, std::string_view detail) const {
        Progress progress;
        progress.phase = phase;
        progress.target_id = plan_[index].operation_id;
        progress.current = position + 1;
        progress.total = plan_.size();
        progress.detail = std::string(detail);
        progress.file_step_total = kFileSteps;
        return progress;
    }

    // The batch's end: now, or a renamed file's change time if that is
    // later (a clock behind the file system's), so that only a change
    // after the batch counts as one.
    std::uint64_t finish_time() const {
        timespec now{};
        (void)::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t latest =
            static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U + static_cast<std::uint64_t>(now.tv_nsec);
        for (const CompletedStep& done : completed_) {
            struct stat info{};
            if (::fstatat(done.folder, std::string(final_component(done.to)).c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
                0) {
                latest = std::max(latest, change_time_ns(info));
            }
        }
        return latest;
    }

    static std::unexpected<std::string> not_recorded(int error) {
        return std::unexpected("Could not record the rename batch: " + os_error_text(error) +
                               ". No files were renamed.");
    }

    // How the steps of move `index` are held: to the file the checks
    // found, and each move by linking recorded in the journal first.
    RenameGuards guards_for(std::size_t index) const {
        LinkRecorder record;
        if (held_) record = [held = &*held_](const LinkRecord& link) { return held->record_link(link); };
        return journal_entry_guards(journal_entry(moves_.moves[index]), std::move(record));
    }

    void emit(const Progress& progress) const {
        if (hooks_.stream) environment_.progress_sink(progress);
    }

    // The timing log's name for `step` of `move`.
    static std::string_view step_name(const MoveStep& step, const BatchMove& move) {
        if (move.companion) return "companion_rename";
        return step.last ? "rename" : "rename_to_temporary_name";
    }

    // Every companion that is no longer as planned keeps its name, and so
    // does one whose new name such a companion holds; the batch goes on.
    void verify_companions() {
        std::vector<FileIdentity> staying;
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            PlannedRename& entry = plan_[i];
            for (std::size_t k = 0; k < entry.companions.size(); ++k) {
                Progress progress = record("verifying", i, i, "Rechecking a file named after the video");
                progress.filename = lossy_utf8(final_component(entry.companions[k].source));
                auto checked = run_timed_step(log_, "post_approval_companion", std::move(progress), quiet_hooks_,
                                              [&entry, &companion = entry.companions[k], &folders = folders_] {
                                                  return recheck_companion(entry, companion, folders);
                                              });
                if (!checked) staying.push_back(entry.companions[k].identity);
            }
        }
        for (bool changed = !staying.empty(); changed;) {
            changed = false;
            for (PlannedRename& entry : plan_) {
                std::erase_if(entry.companions, [&](const CompanionFile& companion) {
                    const bool stays = std::ranges::find(staying, companion.identity) != staying.end();
                    const bool waits = companion.destination_holder &&
                                       std::ranges::find(staying, *companion.destination_holder) != staying.end();
                    if (waits && !stays) {
                        staying.push_back(companion.identity);
                        changed = true;
                    }
                    return stays || waits;
                });
            }
        }
    }

    // Moves every completed step back, last first; returns the summary
    // that ends the failure message.
    std::string undo() {
        std::vector<std::string> failures;
        const std::size_t count = completed_.size();
        const auto shown_total = static_cast<std::size_t>(
            std::ranges::count_if(completed_, [](const CompletedStep& done) { return done.shown; }));
        std::size_t shown = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const CompletedStep& done = completed_[count - 1 - k];
            Progress progress;
            progress.phase = "rolling_back";
            progress.filename = lossy_utf8(final_component(done.to));
            progress.current = done.shown ? ++shown : shown;
            progress.total = shown_total;
            progress.detail = "Restoring original filename after an error";
            auto restored = run_timed_step(
                log_, "rollback_rename", std::move(progress), done.shown ? hooks_ : quiet_hooks_,
                [done, guards = guards_for(done.move)] {
                    return rename_file(
                        done.folder, std::string(final_component(done.to)), std::string(final_component(done.from)),
                        done.via ? std::optional<std::string>(final_component(*done.via)) : std::nullopt, guards);
                });
            if (!restored) failures.push_back(lossy_utf8(done.to) + ": " + restored.error());
        }
        completed_.clear();
        rollback_failed_ = !failures.empty();
        if (failures.empty()) return " Previous renames were rolled back.";
        std::string summary = " Rollback also failed: ";
        for (std::size_t k = 0; k < failures.size(); ++k) summary += (k == 0 ? "" : "; ") + failures[k];
        return summary;
    }

    std::vector<PlannedRename>& plan_;
    TimingLog& log_;
    const BatchEnvironment& environment_;
    TimedStepHooks hooks_;
    TimedStepHooks quiet_hooks_;  // for the steps the progress events do not tell of
    BatchMoves moves_;
    std::vector<CompletedStep> completed_;
    BatchFolders folders_;
    RenameJournal journal_;
    std::optional<HeldJournal> held_;
    bool rollback_failed_ = false;
};

// Shows the dialog between its two timing records.
Answer ask_for_confirmation(TimingLog& log, const BatchEnvironment& environment, const BatchConfirmation& batch) {
    Progress dialog;
    dialog.phase = "confirming";
    dialog.total = batch.renames.size();
    record_timing(log, "native_confirmation", "started", dialog, 0);
    const auto start = std::chrono::steady_clock::now();
    Answer answer = environment.confirm(batch);
    record_timing(log, "native_confirmation",
                  answer.value_or(false) ? "approved_window_closed" : "canceled_window_closed", dialog,
                  elapsed_milliseconds(start, std::chrono::steady_clock::now()));
    return answer;
}

}  // namespace

std::expected<ExecuteOutcome, std::string> execute_plan(std::vector<PlannedRename> plan, const ExecuteRequest& request,
                                                        const ShowFolder& show_folder, bool stream,
                                                        const BatchEnvironment& environment) {
    constexpr std::string_view kNothingFound = "No files were found in the saved media libraries.";
    if (plan.empty()) return std::unexpected(std::string(kNothingFound));
    const std::string dialog_folder = batch_folder(plan);
    if (dialog_folder.empty()) return std::unexpected(std::string(kNothingFound));

    const std::uint64_t files = plan.size();
    if (stream) {
        Progress waiting;
        waiting.phase = "confirming";
        waiting.filename = "Waiting for native confirmation";
        waiting.total = files;
        environment.progress_sink(waiting);
    }
    TimingLog log = open_timing_log(environment.timing_log_path);
    const Answer answer =
        ask_for_confirmation(log, environment, describe_batch(dialog_folder, request, plan, show_folder));
    if (!answer) {
        return std::unexpected("Cinderwick could not show its confirmation window: " + answer.error() +
                               ". No files were renamed.");
    }
    // A request to stop while the dialog is open counts as "No".
    if (!*answer || environment.interrupted()) {
        return std::unexpected("The rename was canceled in the native confirmation window.");
    }

    ApprovedBatch batch(plan, log, environment, stream);
    if (auto verified = batch.verify(); !verified) return std::unexpected(std::move(verified.error()));
    if (auto recorded = batch.write_journal(request.show_name); !recorded)
        return std::unexpected(std::move(recorded.error()));
    auto renamed = batch.rename_all();
    batch.settle(renamed.has_value());
    if (!renamed) return std::unexpected(std::move(renamed.error()));

    ExecuteOutcome outcome;
    if (request.metadata) {
        MetadataRunOptions options;
        options.stream_progress = stream;
        options.progress_sink = environment.progress_sink;
        options.artwork = environment.artwork;
        options.interrupted = environment.interrupted;
        // Each file's folder must still be where the batch found it, as
        // for a rename.
        options.video_folder = [&batch](const PlannedRename& entry) -> std::expected<int, int> {
            auto folder = batch.folders().folder_of(entry);
            if (folder && !batch.folders().still_in_place(entry)) return std::unexpected(ESTALE);
            return folder;
        };
        options.show_folder = [&batch, &show_folder, &plan]() -> std::expected<int, int> {
            auto folder = batch.folders().folder_at(show_folder.path, plan);
            if (folder && !batch.folders().still_in_place_at(show_folder.path, plan)) return std::unexpected(ESTALE);
            return folder;
        };
        std::optional<MetadataRecorder> recorder = batch.metadata_recorder();
        options.ledger = recorder ? &*recorder : nullptr;
        outcome.metadata = write_batch_metadata(show_folder, *request.metadata, plan, options);
        if (recorder) recorder->finish();
    }
    outcome.succeeded.reserve(plan.size());
    for (PlannedRename& entry : plan) outcome.succeeded.push_back(std::move(entry.operation_id));
    return outcome;
}

}  // namespace cinderwick
