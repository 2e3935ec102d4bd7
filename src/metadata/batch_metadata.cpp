#include "metadata/batch_metadata.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "metadata/artwork_download.h"
#include "metadata/episode_nfo_path.h"
#include "metadata/metadata_writer.h"
#include "support/byte_path.h"
#include "support/os_error.h"

namespace cinderwick {

namespace {

using FileResult = std::expected<MetadataWrite, std::string>;

constexpr std::string_view kShowNfoName = "tvshow.nfo";
constexpr std::string_view kInterrupted = "Not written: the batch was interrupted.";
constexpr std::string_view kFolderMoved = "Not written: its folder was moved or replaced after the renames.";

// Where a file goes: a name in an open folder, or a path (AT_FDCWD).
struct Place {
    int folder = AT_FDCWD;
    std::string name;
};

// `path` as a name in its opened `folder`, or as itself when the batch
// opened no folders.
std::expected<Place, std::string> place_of(const std::string& path,
                                           const std::optional<std::expected<int, int>>& folder) {
    if (!folder) return Place{AT_FDCWD, path};
    if (!*folder && folder->error() == ESTALE) return std::unexpected(std::string(kFolderMoved));
    if (!*folder) return std::unexpected("Could not open the folder for metadata: " + os_error_text(folder->error()));
    return Place{**folder, std::string(final_component(path))};
}

std::optional<std::expected<int, int>> opened(const std::function<std::expected<int, int>()>& open) {
    if (!open) return std::nullopt;
    return open();
}

FileResult write_nfo(const std::expected<Place, std::string>& place, const std::string& text, bool overwrite) {
    if (text.size() > kLargestNfoBytes) return std::unexpected(std::string("The NFO file is too large."));
    if (!place) return std::unexpected(place.error());
    return write_metadata_file_at(place->folder, place->name, text, overwrite);
}

// Counts the files and reports each one before it is attempted.
class MetadataRun {
public:
    MetadataRun(const MetadataRunOptions& options, std::uint64_t total) : options_(options), total_(total) {}

    // Announces and writes one file. Once the batch was asked to stop, the
    // remaining files are not attempted and each says so.
    template <typename Write>
    void attempt(const std::string& name, const std::optional<std::string>& target_id, Write write) {
        if (options_.interrupted && options_.interrupted()) {
            outcome_.failed.push_back(MetadataFailure{name, std::string(kInterrupted)});
            return;
        }
        announce(name, target_id);
        tally(name, write());
    }

    MetadataOutcome finish(std::vector<MetadataFailure> set_aside) {
        std::ranges::move(set_aside, std::back_inserter(outcome_.failed));
        return std::move(outcome_);
    }

private:
    void announce(const std::string& name, const std::optional<std::string>& target_id) {
        ++position_;
        if (!options_.stream_progress || !options_.progress_sink) return;
        Progress progress;
        progress.phase = "metadata";
        progress.target_id = target_id;
        progress.filename = name;
        progress.current = position_;
        progress.total = total_;
        options_.progress_sink(progress);
    }

    void tally(const std::string& name, const FileResult& result) {
        if (!result) {
            outcome_.failed.push_back(MetadataFailure{name, result.error()});
        } else if (*result == MetadataWrite::written) {
            ++outcome_.written;
        } else {
            ++outcome_.skipped;
        }
    }

    const MetadataRunOptions& options_;
    std::uint64_t total_;
    std::uint64_t position_ = 0;
    MetadataOutcome outcome_;
};

}  // namespace

MetadataOutcome write_batch_metadata(const ShowFolder& show_folder, const MetadataPlan& plan,
                                     std::span<const PlannedRename> renames, const MetadataRunOptions& options) {
    const bool show_files = !show_folder.reason.has_value();
    std::vector<MetadataFailure> set_aside;
    if (!show_files) {
        if (plan.show_nfo) set_aside.push_back(MetadataFailure{std::string(kShowNfoName), *show_folder.reason});
        for (const RemoteArtwork& item : plan.artwork) {
            set_aside.push_back(MetadataFailure{item.filename, *show_folder.reason});
        }
    }

    const auto episodes = static_cast<std::uint64_t>(
        std::ranges::count_if(renames, [](const PlannedRename& rename) { return rename.episode_nfo.has_value(); }));
    const std::uint64_t total =
        episodes + (show_files ? (plan.show_nfo ? 1U : 0U) + static_cast<std::uint64_t>(plan.artwork.size()) : 0U);
    MetadataRun run(options, total);

    std::optional<std::expected<ArtworkClient, std::string>> client;
    if (show_files && !plan.artwork.empty()) client = prepare_artwork_client(options.artwork);

    if (show_files && plan.show_nfo) {
        run.attempt(std::string(kShowNfoName), std::nullopt, [&] {
            return write_nfo(place_of(join_path(show_folder.path, kShowNfoName), opened(options.show_folder)),
                             *plan.show_nfo, plan.overwrite);
        });
    }
    for (const PlannedRename& rename : renames) {
        if (!rename.episode_nfo) continue;
        const std::string path = episode_nfo_path(rename.destination);
        const std::string name = episode_nfo_display_name(path);
        run.attempt(name, rename.operation_id, [&] {
            const auto folder = options.video_folder ? std::optional(options.video_folder(rename)) : std::nullopt;
            return write_nfo(place_of(path, folder), *rename.episode_nfo, plan.overwrite);
        });
    }
    if (client) {
        for (const RemoteArtwork& item : plan.artwork) {
            run.attempt(item.filename, std::nullopt, [&]() -> FileResult {
                if (!*client) return std::unexpected(client->error());
                if (!options.show_folder) return download_artwork(**client, show_folder.path, item, plan.overwrite);
                const auto place = place_of(join_path(show_folder.path, item.filename), opened(options.show_folder));
                if (!place) return std::unexpected(place.error());
                return download_artwork_at(**client, place->folder, item, plan.overwrite);
            });
        }
    }
    return run.finish(std::move(set_aside));
}

std::vector<std::string> batch_metadata_paths(const ShowFolder& show_folder, const MetadataPlan& plan,
                                              std::span<const PlannedRename> renames) {
    const bool show_files = !show_folder.reason.has_value();
    std::vector<std::string> paths;
    if (show_files && plan.show_nfo) paths.push_back(join_path(show_folder.path, kShowNfoName));
    for (const PlannedRename& rename : renames) {
        if (rename.episode_nfo) paths.push_back(episode_nfo_path(rename.destination));
    }
    if (show_files) {
        for (const RemoteArtwork& item : plan.artwork) paths.push_back(join_path(show_folder.path, item.filename));
    }
    return paths;
}

}  // namespace cinderwick
