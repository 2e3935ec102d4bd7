// Runs one batch in an approved folder in a process of its own, with the
// confirmation answered "Yes" in-process, so that tests can put the
// fault-injection shim under the engine without a window.
//
//   folder_batch_probe <approved folder> <timing log path>
//
// Standard input holds the request's JSON body (not framed); standard
// output receives the progress frames and the response frame, exactly as
// from the host.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "batches/folder_batch.h"
#include "protocol/request_decoder.h"
#include "support/file_io.h"

int main(int argc, char** argv) {
    using namespace cinderwick;
    if (argc != 3) {
        std::fprintf(stderr, "usage: folder_batch_probe <approved folder> <timing log path>\n");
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
    auto outcome = run_folder_batch(argv[1], std::move(command.request), command.stream_progress, environment);
    write_response(outcome ? Response::success(std::move(*outcome)) : Response::failure(std::move(outcome.error())));
    return 0;
}
