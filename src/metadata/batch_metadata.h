// A rename batch's metadata: show NFO, episode NFOs and artwork, written
// after the batch's renames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "metadata/artwork_client.h"
#include "metadata/metadata_ledger.h"
#include "native_ui/native_ui.h"
#include "planning/planned_rename.h"
#include "protocol/progress.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "support/interruption.h"

namespace cinderwick {

// Largest NFO text written: 1 MiB.
inline constexpr std::uint64_t kLargestNfoBytes = 1'048'576;

struct MetadataRunOptions {
    // "execute_stream": one "metadata" progress event before each file.
    bool stream_progress = false;
    // Where those events go; the host writes them as frames, tests keep them.
    std::function<void(const Progress&)> progress_sink = emit_progress;
    // Connection settings of the artwork client (in-process callers only).
    ArtworkClientSettings artwork;
    // Asked before each file: once true, the remaining files are not
    // attempted ("Not written: the batch was interrupted.").
    std::function<bool()> interrupted = interruption_requested;
    // The open folders the files go in, from the batch's folder handles: the
    // folder of a renamed video, and the show folder (failures are errno
    // values; ESTALE: the folder is no longer where the batch found it).
    // Asked again before each file. Without them the files are placed by
    // path.
    std::function<std::expected<int, int>(const PlannedRename&)> video_folder = {};
    std::function<std::expected<int, int>()> show_folder = {};
    // Hears of every NFO file before it takes its name (not owned; may be
    // null). Artwork is not reported.
    MetadataLedger* ledger = nullptr;
};

// Writes, in this order: "tvshow.nfo" in the show folder (when the plan has
// show NFO text), the episode NFO beside each renamed video that has NFO
// text (batch order), and each artwork item (plan order), every file with
// the plan's overwrite flag. The NFO files are placed together through a
// MetadataPublication (on stable storage before they are in place, each
// folder synced once at the end), each image as it arrives. The artwork
// client is prepared once, and only when there is artwork to fetch.
//
// When `show_folder` carries a reason instead of a path, the show NFO and
// the artwork are not attempted; each gets a failure entry with the reason,
// appended after the failures of the files attempted.
//
// Never fails as a whole: every file ends up written, skipped or in
// `failed` (in the order of attempts) under the name the user knows it by.
// Blocks on the file system and the network.
MetadataOutcome write_batch_metadata(const ShowFolder& show_folder, const MetadataPlan& plan,
                                     std::span<const PlannedRename> renames, const MetadataRunOptions& options = {});

// The files write_batch_metadata attempts for the same arguments, in its
// order, each with what it will do there as far as can be known before:
// a file already there is replaced (overwrite on) or kept; an NFO text that
// is too large and an artwork item that fails the checks made before any
// request are refused, with the failure's text as a phrase. Loads libcurl
// when there is artwork to check (without it, the artwork is refused with
// the reason). Changes nothing.
std::vector<MetadataFileWrite> preview_batch_metadata(const ShowFolder& show_folder, const MetadataPlan& plan,
                                                      std::span<const PlannedRename> renames);

// The lengths of the longest failure write_batch_metadata() reports for one
// NFO file and for one artwork item, when the show folder is known (else
// its reason is theirs).
std::size_t longest_nfo_failure();
std::size_t longest_artwork_item_failure();

}  // namespace cinderwick
