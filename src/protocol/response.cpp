/*
 * Turns a Response into compact JSON text and sends it as one frame. The to_value overloads build
 * a JsonValue tree from the payload, the overload for Response places that tree in a common
 * envelope under "data", or the message under "error", and encode turns the tree into text. Both
 * public functions can swap the answer for a fixed error: encode_response when encoding fails,
 * write_response when the text is too long to send.
 */
#include "protocol/response.h"

#include "json/json_value.h"
#include "protocol/constants.h"
#include "protocol/frame_output.h"
#include "support/standard_error.h"

namespace cinderwick {
namespace {

using Object = JsonValue::Object;
using Array = JsonValue::Array;

JsonValue to_value(const PingData&) {
    Array names;
    for (std::string_view name : kCapabilities) names.emplace_back(std::string(name));
    return Object{{"capabilities", std::move(names)}};
}

JsonValue to_value(const RootEntry& entry) {
    Object object{
        {"available", entry.available},
        {"id", entry.id},
        {"label", entry.label},
        {"library", entry.library},
    };
    // A root without a summary gets no "index" key at all, rather than a null one, and "error"
    // inside the summary is treated the same way. Adding them late does not affect the output,
    // since Object sorts its keys: "index" still lands between "id" and "label".
    if (entry.index) {
        Object summary{
            {"files", entry.index->files},
            {"folders", entry.index->folders},
            {"ready", entry.index->ready},
        };
        if (entry.index->error) summary.emplace("error", *entry.index->error);
        object.emplace("index", std::move(summary));
    }
    return object;
}

JsonValue to_value(const std::vector<RootEntry>& entries) {
    Array items;
    items.reserve(entries.size());
    for (const RootEntry& entry : entries) items.push_back(to_value(entry));
    return items;
}

JsonValue to_value(const ExecuteOutcome& outcome) {
    Array failed;
    for (const OperationFailure& failure : outcome.failed) {
        failed.emplace_back(Object{{"id", failure.id}, {"message", failure.message}});
    }
    Array metadata_failed;
    for (const MetadataFailure& failure : outcome.metadata.failed) {
        metadata_failed.emplace_back(Object{{"message", failure.message}, {"name", failure.name}});
    }
    Array succeeded;
    for (const std::string& id : outcome.succeeded) succeeded.emplace_back(id);
    return Object{
        {"failed", std::move(failed)},
        {"metadata", Object{{"failed", std::move(metadata_failed)},
                            {"skipped", outcome.metadata.skipped},
                            {"written", outcome.metadata.written}}},
        {"succeeded", std::move(succeeded)},
    };
}

JsonValue envelope(bool ok) {
    return Object{
        {"build", std::string(kCompanionBuild)},
        {"ok", ok},
        {"protocol", std::uint64_t{kCompanionProtocol}},
        {"version", std::string(kCompanionVersion)},
    };
}

JsonValue to_value(const Response& response) {
    // Index 0 is the ResponseData alternative, so reordering the types in Response::body would
    // invert "ok".
    JsonValue value = envelope(response.body.index() == 0);
    auto& members = std::get<Object>(value.value);
    if (const auto* data = std::get_if<ResponseData>(&response.body)) {
        // The payload's type selects the overload, so each alternative of ResponseData needs its
        // own to_value.
        members.emplace("data", std::visit([](const auto& payload) { return to_value(payload); }, *data));
    } else {
        members.emplace("error", std::get<std::string>(response.body));
    }
    return value;
}

// The returned text is usable only if `failed` comes back false. The flag is overwritten on every
// call, and the writer's own error is reduced to it.
std::string encode(const JsonValue& value, bool& failed) {
    std::string out;
    out.reserve(128);
    JsonWriter writer(out);
    write_json_value(writer, value);
    failed = writer.error().has_value();
    return out;
}

}  // namespace

std::string encode_response(const Response& response) {
    bool failed = false;
    std::string encoded = encode(to_value(response), failed);
    if (!failed) return encoded;
    // This message is fixed ASCII text, so the bytes that broke the first attempt are not carried
    // over.
    return encode(to_value(Response::failure("The companion could not serialize its response.")), failed);
}

void write_response(const Response& response) {
    std::string body = encode_response(response);
    if (body.size() > kLargestBrowserMessage) {
        // The browser would drop it and tell the extension nothing useful.
        write_standard_error_line("Cinderwick companion response error: the response of " +
                                  std::to_string(body.size()) + " bytes is too large for a browser");
        body = encode_response(Response::failure(std::string(kResponseTooLargeForBrowser)));
    }
    if (auto written = write_frame(body); !written) {
        write_standard_error_line("Cinderwick companion response error: " + written.error());
    }
}

}  // namespace cinderwick
