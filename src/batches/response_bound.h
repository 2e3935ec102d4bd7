// The largest response a planned batch can produce, checked against what a
// browser delivers, so that a batch whose answer would be dropped is
// refused before anything is shown or changed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "planning/planned_rename.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

inline constexpr std::string_view kBatchResponseTooLarge =
    "The batch's operation identifiers and file names are too long for one browser message.";

// The largest encoded body, in bytes, of any response the batch can end
// with. With failures the batch cannot run, so that is the exact execute
// response listing them. Otherwise the larger of:
//  - the execute response of a batch that ran: every operation's "id" in
//    "succeeded", and a failure with the longest message it can carry for
//    every metadata file the plan may write (show NFO, episode NFOs,
//    artwork), with the counts at their widest;
//  - the error response of a rename that failed and whose rollback failed
//    for every other file (companions and steps onto a temporary name in a
//    cycle of renames included), each with the longest step failure.
// The longest texts are those the engine and the metadata writers export.
// Every text is counted as written: invalid UTF-8 of paths as U+FFFD, then
// JSON escapes (up to six bytes per byte). Pure; reads no file.
std::uint64_t largest_batch_response(std::span<const PlannedRename> plan, std::span<const OperationFailure> failures,
                                     const ExecuteRequest& request, const ShowFolder& show_folder);

// Fails with kBatchResponseTooLarge when largest_batch_response() exceeds
// kLargestBrowserMessage.
[[nodiscard]] std::expected<void, std::string> check_batch_response_size(std::span<const PlannedRename> plan,
                                                                         std::span<const OperationFailure> failures,
                                                                         const ExecuteRequest& request,
                                                                         const ShowFolder& show_folder);

}  // namespace cinderwick
