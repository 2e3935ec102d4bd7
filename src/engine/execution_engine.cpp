#include "engine/execution_engine.h"

#include <algorithm>
#include <chrono>

#include "diagnostics/timed_step.h"
#include "diagnostics/timing_log.h"
#include "metadata/batch_metadata.h"
#include "engine/batch_description.h"
#include "engine/rename_actions.h"
#include "support/byte_path.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

constexpr std::uint64_t kFileSteps = 4;

// One post-approval check: its timing-log name, its progress detail and its
// worker action.
struct Check {
    std::string_view step;
    std::string_view detail;
    ActionResult (*action)(const PlannedRename&);
};

constexpr Check kChecks[] = {
    {"post_approval_source_path", "Rechecking source location after approval", recheck_source_location},
    {"post_approval_source_size", "Rechecking source file size after approval", recheck_source_size},
    {"post_approval_destination", "Rechecking destination after approval", recheck_destination},
};

// A rename that really moved a file, for the undo.
struct CompletedRename {
    std::string source;
    std::string destination;
};

// The state of one approved batch: its timing log and where its steps
// report.
class ApprovedBatch {
public:
    ApprovedBatch(const std::vector<PlannedRename>& plan, TimingLog& log, const BatchEnvironment& environment,
                  bool stream)
        : plan_(plan), log_(log), environment_(environment), hooks_{stream, environment.progress_sink,
                                                                   environment.pump_events} {}

    // Every check of every entry; the first failure ends the batch.
    ActionResult verify() {
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            const PlannedRename& entry = plan_[i];
            for (std::size_t k = 0; k < std::size(kChecks); ++k) {
                Progress progress = record("verifying", i, kChecks[k].detail);
                progress.filename = lossy_utf8(final_component(entry.source));
                progress.file_step = k + 1;
                progress.completed = 0;
                // The plan outlives the step and does not change while it runs.
                auto checked = run_timed_step(log_, kChecks[k].step, std::move(progress), hooks_,
                                              [&entry, action = kChecks[k].action] { return action(entry); });
                if (!checked) return checked;
            }
        }
        return {};
    }

    // The renames in plan order; a failure undoes the earlier ones.
    ActionResult rename_all() {
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            const PlannedRename& entry = plan_[i];
            const std::string_view name = final_component(entry.source);
            Progress progress = record("renaming", i, "Renaming filename in place");
            progress.filename = is_valid_utf8(name) ? std::string(name) : std::string("video file");
            progress.file_step = kFileSteps;
            progress.completed = i;
            if (!paths_equal(entry.source, entry.destination)) {
                auto renamed = run_timed_step(log_, "rename", progress, hooks_,
                                              [source = entry.source, destination = entry.destination] {
                                                  return rename_file(source, destination);
                                              });
                if (!renamed) {
                    return std::unexpected("Could not rename " + lossy_utf8(entry.source) + ": " + renamed.error() +
                                           "." + undo());
                }
                completed_.push_back({entry.source, entry.destination});
                progress.detail = "Filename renamed";
            }
            progress.phase = "renamed";
            progress.completed = i + 1;
            emit(progress);
        }
        return {};
    }

private:
    Progress record(std::string_view phase, std::size_t index, std::string_view detail) const {
        Progress progress;
        progress.phase = phase;
        progress.target_id = plan_[index].operation_id;
        progress.current = index + 1;
        progress.total = plan_.size();
        progress.detail = std::string(detail);
        progress.file_step_total = kFileSteps;
        return progress;
    }

    void emit(const Progress& progress) const {
        if (hooks_.stream) environment_.progress_sink(progress);
    }

    // Moves every completed rename back, last first; returns the summary
    // that ends the failure message.
    std::string undo() {
        std::vector<std::string> failures;
        const std::size_t count = completed_.size();
        for (std::size_t k = 0; k < count; ++k) {
            const CompletedRename& done = completed_[count - 1 - k];
            Progress progress;
            progress.phase = "rolling_back";
            progress.filename = lossy_utf8(final_component(done.destination));
            progress.current = k + 1;
            progress.total = count;
            progress.detail = "Restoring original filename after an error";
            auto restored = run_timed_step(log_, "rollback_rename", std::move(progress), hooks_,
                                           [done] { return move_back(done.destination, done.source); });
            if (!restored) failures.push_back(lossy_utf8(done.destination) + ": " + restored.error());
        }
        completed_.clear();
        if (failures.empty()) return " Previous renames were rolled back.";
        std::string summary = " Rollback also failed: ";
        for (std::size_t k = 0; k < failures.size(); ++k) summary += (k == 0 ? "" : "; ") + failures[k];
        return summary;
    }

    const std::vector<PlannedRename>& plan_;
    TimingLog& log_;
    const BatchEnvironment& environment_;
    TimedStepHooks hooks_;
    std::vector<CompletedRename> completed_;
};

// Shows the dialog between its two timing records.
bool ask_for_confirmation(TimingLog& log, const BatchEnvironment& environment, const BatchConfirmation& batch) {
    Progress dialog;
    dialog.phase = "confirming";
    dialog.total = batch.renames.size();
    record_timing(log, "native_confirmation", "started", dialog, 0);
    const auto start = std::chrono::steady_clock::now();
    const bool approved = environment.confirm(batch);
    record_timing(log, "native_confirmation", approved ? "approved_window_closed" : "canceled_window_closed", dialog,
                  elapsed_milliseconds(start, std::chrono::steady_clock::now()));
    return approved;
}

}  // namespace

std::uint64_t announced_metadata_files(const std::optional<MetadataPlan>& metadata,
                                       const std::vector<PlannedRename>& plan) {
    if (!metadata) return 0;
    const auto episodes = std::count_if(plan.begin(), plan.end(),
                                        [](const PlannedRename& entry) { return entry.episode_nfo.has_value(); });
    return static_cast<std::uint64_t>(episodes) + metadata->artwork.size() + (metadata->show_nfo ? 1 : 0);
}

std::expected<ExecuteOutcome, std::string> execute_plan(std::vector<PlannedRename> plan,
                                                        std::vector<OperationFailure> failures,
                                                        const ExecuteRequest& request, const ShowFolder& show_folder,
                                                        bool stream, const BatchEnvironment& environment) {
    ExecuteOutcome outcome;
    if (!failures.empty()) {
        outcome.failed = std::move(failures);
        return outcome;
    }
    constexpr std::string_view kNothingFound = "No files were found in the saved media libraries.";
    if (plan.empty()) return std::unexpected(std::string(kNothingFound));
    const std::string dialog_folder = parent_path(plan.front().source);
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
    if (!ask_for_confirmation(log, environment, describe_batch(dialog_folder, request, plan, show_folder))) {
        return std::unexpected("The rename was canceled in the native confirmation window.");
    }

    ApprovedBatch batch(plan, log, environment, stream);
    if (auto verified = batch.verify(); !verified) return std::unexpected(std::move(verified.error()));
    if (auto renamed = batch.rename_all(); !renamed) return std::unexpected(std::move(renamed.error()));

    if (request.metadata) {
        MetadataRunOptions options;
        options.stream_progress = stream;
        options.progress_sink = environment.progress_sink;
        options.artwork = environment.artwork;
        outcome.metadata = write_batch_metadata(show_folder, *request.metadata, plan, options);
    }
    outcome.succeeded.reserve(plan.size());
    for (PlannedRename& entry : plan) outcome.succeeded.push_back(std::move(entry.operation_id));
    return outcome;
}

}  // namespace cinderwick
