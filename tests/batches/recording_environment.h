// A batch environment for in-process tests: the dialog is answered by the
// test, progress events and dialog calls are kept, and the timing log goes
// to a file of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "engine/batch_environment.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick::testing {

struct DialogCall {
    std::string folder;
    std::string show_name;
    std::uint64_t files = 0;
    std::uint64_t metadata_files = 0;
    BatchConfirmation batch;  // all the dialog was given
};

class RecordingEnvironment {
public:
    explicit RecordingEnvironment(std::string timing_log_path) {
        environment.timing_log_path = std::move(timing_log_path);
        environment.confirm = [this](const BatchConfirmation& batch) {
            dialogs.push_back({batch.folder_path, batch.show_name, batch.renames.size(), batch.metadata_files, batch});
            if (while_dialog_open) while_dialog_open();
            return approve;
        };
        environment.pump_events = [] {};
        environment.progress_sink = [this](const Progress& progress) {
            events.push_back(progress);
            if (on_event) on_event(progress);
        };
    }
    RecordingEnvironment(const RecordingEnvironment&) = delete;
    RecordingEnvironment& operator=(const RecordingEnvironment&) = delete;

    bool approve = true;
    std::function<void()> while_dialog_open;        // runs before the answer
    std::function<void(const Progress&)> on_event;  // runs as each event is emitted
    std::vector<DialogCall> dialogs;
    std::vector<Progress> events;
    BatchEnvironment environment;
};

// An outcome is whole: a batch that ran lists every operation of `request`
// once in "succeeded" and nothing in "failed"; one that did not run lists
// no succeeded id and only failures, none twice.
inline void expect_whole_outcome(const ExecuteRequest& request,
                                 const std::expected<ExecuteOutcome, std::string>& outcome) {
    if (!outcome) return;
    const bool ran = outcome->failed.empty();
    if (!ran) {
        EXPECT_TRUE(outcome->succeeded.empty());
    }
    for (const RenameOperation& operation : request.operations) {
        const auto succeeded = std::count(outcome->succeeded.begin(), outcome->succeeded.end(), operation.id);
        const auto failed = std::count_if(outcome->failed.begin(), outcome->failed.end(),
                                          [&](const OperationFailure& failure) { return failure.id == operation.id; });
        EXPECT_EQ(succeeded, ran ? 1 : 0) << operation.id;
        EXPECT_LE(failed, 1) << operation.id;
    }
}

}  // namespace cinderwick::testing
