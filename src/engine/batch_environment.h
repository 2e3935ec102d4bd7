// What a rename batch reaches outside itself: the user's answer, the native
// event queue, the progress stream, the timing log's place and the artwork
// client's connection. The host passes the real ones; tests and benchmarks
// answer the dialog in-process and keep the events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/artwork_client.h"
#include "native_ui/native_ui.h"
#include "protocol/progress.h"
#include "support/interruption.h"

namespace cinderwick {

struct BatchEnvironment {
    // Asks the user to approve the batch; true only for "Yes", unexpected
    // when no window could be shown. Blocks; main thread.
    using Confirmation = std::function<Answer(const BatchConfirmation& batch)>;

    Confirmation confirm = confirm_batch;
    // Drains native events while a file-system step runs; main thread.
    std::function<void()> pump_events = pump_native_events;
    // Where progress events go ("execute_stream" only).
    std::function<void(const Progress&)> progress_sink = emit_progress;
    // "rename-diagnostics.jsonl" of the configuration folder; nothing: the
    // batch keeps no timing records.
    std::optional<std::string> timing_log_path;
    // Connection settings of the artwork download.
    ArtworkClientSettings artwork;
    // The companion configuration folder, where the batch keeps its rename
    // journal; nothing: the batch keeps none.
    std::optional<std::string> configuration_folder;
    // Asked between steps: once true, the batch stops at the next safe point.
    std::function<bool()> interrupted = interruption_requested;
};

}  // namespace cinderwick
