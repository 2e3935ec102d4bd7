/*
 * Turns a Progress record into one JSON event and sends it as a frame. encode_progress_event
 * builds the text and returns a fault as a value; emit_progress brings that fault and those of
 * write_frame together and reports either on standard error, so a lost event does not stop the
 * work it describes.
 */
#include "protocol/progress.h"

#include "json/json_writer.h"
#include "protocol/constants.h"
#include "protocol/frame_output.h"
#include "support/standard_error.h"

namespace cinderwick {

std::expected<std::string, std::string> encode_progress_event(const Progress& progress) {
    std::string out;
    out.reserve(128);
    JsonWriter writer(out);
    // An empty optional leaves its key out altogether; no null is written. A present 0 is still
    // written, because the test is on the optional and not on the number.
    const auto optional_number = [&](std::string_view key, const std::optional<std::uint64_t>& value) {
        if (!value) return;
        writer.key(key);
        writer.unsigned_number(*value);
    };
    const auto optional_text = [&](std::string_view key, const std::optional<std::string>& value) {
        if (!value) return;
        writer.key(key);
        writer.string(*value);
    };

    writer.begin_object();
    writer.key("event");
    writer.string("progress");
    writer.key("protocol");
    writer.unsigned_number(kCompanionProtocol);
    writer.key("version");
    writer.string(kCompanionVersion);
    writer.key("build");
    writer.string(kCompanionBuild);
    writer.key("data");
    writer.begin_object();
    writer.key("phase");
    writer.string(progress.phase);
    optional_text("target_id", progress.target_id);
    writer.key("filename");
    writer.string(progress.filename);
    writer.key("current");
    writer.unsigned_number(progress.current);
    writer.key("total");
    writer.unsigned_number(progress.total);
    optional_text("detail", progress.detail);
    optional_number("elapsed_ms", progress.elapsed_ms);
    optional_number("file_step", progress.file_step);
    optional_number("file_step_total", progress.file_step_total);
    optional_number("completed", progress.completed);
    writer.end_object();
    writer.end_object();

    // The writer holds on to its fault while the calls above go on, so one look at the end covers
    // all the texts.
    if (writer.error()) return std::unexpected("Could not serialize the native response: " + *writer.error());
    return out;
}

void emit_progress(const Progress& progress) {
    auto encoded = encode_progress_event(progress);
    // When encoding failed, no frame is written and the encoding fault stands in for the write
    // result.
    auto written = encoded ? write_frame(*encoded) : std::expected<void, std::string>(std::unexpected(encoded.error()));
    if (!written) write_standard_error_line("Cinderwick companion progress error: " + written.error());
}

}  // namespace cinderwick
