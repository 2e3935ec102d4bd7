// Response records and their writer.
//
// A response is converted into a JSON value whose objects are sorted by key
// at every depth, then encoded compactly and written as one frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cinderwick {

struct IndexSummary {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    bool ready = false;
    std::optional<std::string> error;
};

struct RootEntry {
    std::string id;
    std::string label;
    bool available = false;
    bool library = false;
    std::optional<IndexSummary> index;
};

struct OperationFailure {
    std::string id;
    std::string message;
};

struct MetadataFailure {
    std::string name;
    std::string message;
};

struct MetadataOutcome {
    std::vector<MetadataFailure> failed;
    std::uint64_t skipped = 0;
    std::uint64_t written = 0;
};

struct ExecuteOutcome {
    std::vector<OperationFailure> failed;
    MetadataOutcome metadata;
    std::vector<std::string> succeeded;
};

// The "ping" payload: the capability list.
struct PingData {};

using ResponseData = std::variant<PingData, std::vector<RootEntry>, RootEntry, ExecuteOutcome>;

struct Response {
    // The payload on success, the failure message otherwise.
    std::variant<ResponseData, std::string> body;

    static Response success(ResponseData data) { return Response{std::move(data)}; }
    static Response failure(std::string message) { return Response{std::move(message)}; }
};

// The compact JSON text of `response`. When the record cannot be converted
// (a text that is not valid UTF-8), the fallback error response
// "The companion could not serialize its response." is encoded instead.
std::string encode_response(const Response& response);

// The largest message a browser accepts from a host (Chromium drops larger
// ones and reports only a generic error to the extension).
inline constexpr std::uint64_t kLargestBrowserMessage = 1'048'576;
inline constexpr std::string_view kResponseTooLargeForBrowser =
    "The companion's response is too large for one browser message.";

// Encodes and writes `response` as one frame on standard output. Failures
// are reported on standard error as "Cinderwick companion response error: "
// + message; nothing is returned. A response over kLargestBrowserMessage is
// reported there too and replaced by the error response
// kResponseTooLargeForBrowser.
void write_response(const Response& response);

}  // namespace cinderwick
