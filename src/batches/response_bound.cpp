#include "batches/response_bound.h"

#include <algorithm>
#include <vector>

#include "diagnostics/timed_step.h"
#include "journal/file_moves.h"
#include "journal/move_order.h"
#include "json/json_writer.h"
#include "metadata/batch_metadata.h"
#include "metadata/episode_nfo_path.h"
#include "support/byte_path.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

constexpr std::uint64_t length_of(std::string_view text) { return text.size(); }

// "skipped" and "written" at their widest.
constexpr std::uint64_t kWidestCount = 20;

// `text` as the response writes it: invalid UTF-8 as U+FFFD, then escaped.
std::uint64_t written_length(std::string_view text) {
    std::string encoded;
    JsonWriter writer(encoded);
    writer.string(lossy_utf8(text));
    return encoded.size() - 2;  // the quotes are counted with the structure
}

std::uint64_t encoded_size(ExecuteOutcome outcome) {
    return encode_response(Response::success(std::move(outcome))).size();
}

std::uint64_t encoded_size(std::vector<std::string> succeeded, std::vector<MetadataFailure> metadata_failed,
                           std::vector<OperationFailure> failed) {
    ExecuteOutcome outcome;
    outcome.succeeded = std::move(succeeded);
    outcome.metadata.failed = std::move(metadata_failed);
    outcome.failed = std::move(failed);
    return encoded_size(std::move(outcome));
}

// A batch that ran: every id succeeded and every metadata file failed with
// its longest message.
std::uint64_t largest_outcome(std::span<const PlannedRename> plan, const ExecuteRequest& request,
                              const ShowFolder& show_folder) {
    const std::uint64_t empty = encoded_size(ExecuteOutcome{});
    // An element's share of the structure: its quotes or braces and keys,
    // plus one for the comma before it (one too many for the first).
    const std::uint64_t per_id = encoded_size({""}, {}, {}) - empty + 1;
    const std::uint64_t per_failure = encoded_size({}, {{"", ""}}, {}) - empty + 1;

    std::uint64_t size = empty + 2 * (kWidestCount - 1);
    for (const PlannedRename& entry : plan) size += per_id + written_length(entry.operation_id);
    if (!request.metadata) return size;

    const MetadataPlan& metadata = *request.metadata;
    const auto shared_failure = [&](std::uint64_t longest) {
        return show_folder.reason ? written_length(*show_folder.reason) : longest;
    };
    if (metadata.show_nfo) size += per_failure + written_length("tvshow.nfo") + shared_failure(longest_nfo_failure());
    for (const PlannedRename& entry : plan) {
        if (!entry.episode_nfo) continue;
        const std::string name = episode_nfo_display_name(episode_nfo_path(entry.destination));
        size += per_failure + written_length(name) + longest_nfo_failure();
    }
    for (const RemoteArtwork& item : metadata.artwork) {
        size += per_failure + written_length(item.filename) + shared_failure(longest_artwork_item_failure());
    }
    return size;
}

// A rename that failed, and whose undo failed for every other file:
// "Could not rename <source>: <failure>. Rollback also failed: " and
// "<destination>: <failure>" for each, joined by "; ".
// The files named after the videos move and are put back the same way, and
// each cycle of renames adds the step onto its temporary name.
std::uint64_t largest_rename_failure(std::span<const PlannedRename> plan) {
    // Each rename and each undo is a timed step that moves one file.
    const std::uint64_t step_failure = std::max(longest_step_failure(), longest_move_failure());
    std::uint64_t longest_source = 0;
    std::uint64_t undo_failures = 0;
    std::vector<PendingMove> moves;
    const auto add = [&](const std::string& source, const std::string& destination) {
        longest_source = std::max(longest_source, written_length(source));
        undo_failures += written_length(destination) + length_of(": ") + step_failure + length_of("; ");
        moves.push_back({source, destination, std::nullopt, false});
    };
    for (const PlannedRename& entry : plan) {
        add(entry.source, entry.destination);
        for (const CompanionFile& companion : entry.companions) add(companion.source, companion.destination);
    }
    constexpr std::uint64_t kTemporaryName = length_of("/.cinderwick-") + 36 + length_of(".tmp");
    for (const std::size_t parked : moves_needing_spares(moves)) {
        undo_failures += written_length(parent_path(moves[parked].from)) + kTemporaryName + length_of(": ") +
                         step_failure + length_of("; ");
    }
    const std::uint64_t message = length_of("Could not rename ") + longest_source + length_of(": ") + step_failure +
                                  length_of(". Rollback also failed: ") + undo_failures;
    return encode_response(Response::failure("")).size() + message;
}

}  // namespace

std::uint64_t largest_batch_response(std::span<const PlannedRename> plan, std::span<const OperationFailure> failures,
                                     const ExecuteRequest& request, const ShowFolder& show_folder) {
    if (!failures.empty()) return encoded_size({}, {}, {failures.begin(), failures.end()});
    return std::max(largest_outcome(plan, request, show_folder), largest_rename_failure(plan));
}

std::expected<void, std::string> check_batch_response_size(std::span<const PlannedRename> plan,
                                                           std::span<const OperationFailure> failures,
                                                           const ExecuteRequest& request,
                                                           const ShowFolder& show_folder) {
    if (largest_batch_response(plan, failures, request, show_folder) > kLargestBrowserMessage) {
        return std::unexpected(std::string(kBatchResponseTooLarge));
    }
    return {};
}

}  // namespace cinderwick
