// Runs one batch in an approved folder in a process of its own, with the
// confirmation answered "Yes" in-process, so that tests can put the
// fault-injection shim under the engine without a window.
//
//   folder_batch_probe <approved folder> <timing log path> [configuration folder]
//
// With a configuration folder the batch keeps its rename journal there, and
// termination requests stop it as in the host. CINDERWICK_PROBE_STOP_AT =
// "<phase>:<current>" makes the probe send itself SIGTERM when the progress
// event of that phase and position is emitted (streamed requests only).
// Standard input holds the request's JSON body (not framed); standard
// output receives the progress frames and the response frame, exactly as
// from the host.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batches/folder_batch.h"
#include "protocol/request_decoder.h"
#include "support/file_io.h"
#include "support/interruption.h"

int main(int argc, char** argv) {
    using namespace cinderwick;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: folder_batch_probe <approved folder> <timing log path> [configuration folder]\n");
        return 2;
    }
    const auto body = read_to_end(STDIN_FILENO);
    auto request = body ? decode_request(*body) : std::unexpected(std::string("unreadable input"));
    if (!request || !std::holds_alternative<ExecuteCommand>(*request)) {
        std::fprintf(stderr, "the input is not an execute request\n");
        return 2;
    }
    ExecuteCommand& command = std::get<ExecuteCommand>(*request);
    BatchEnvironment environment;
    environment.confirm = [](const BatchConfirmation&) { return true; };
    environment.pump_events = [] {};
    environment.timing_log_path = argv[2];
    if (const char* stop_at = std::getenv("CINDERWICK_PROBE_STOP_AT")) {
        environment.progress_sink = [stop = std::string(stop_at)](const Progress& progress) {
            emit_progress(progress);
            if (stop == std::string(progress.phase) + ":" + std::to_string(progress.current)) std::raise(SIGTERM);
        };
    }
    if (argc == 4) {
        environment.configuration_folder = argv[3];
        watch_for_interruption();
    }
    auto outcome = run_folder_batch(argv[1], std::move(command.request), command.stream_progress, environment);
    write_response(outcome ? Response::success(std::move(*outcome)) : Response::failure(std::move(outcome.error())));
    return 0;
}
