#include "metadata/batch_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "metadata/artwork_download.h"
#include "metadata/curl_library.h"
#include "metadata/episode_nfo_path.h"
#include "metadata/metadata_publication.h"
#include "metadata/metadata_writer.h"
#include "support/byte_path.h"
#include "support/os_error.h"

namespace cinderwick {

namespace {

using FileResult = std::expected<MetadataWrite, std::string>;

constexpr std::string_view kShowNfoName = "tvshow.nfo";
constexpr std::string_view kInterrupted = "Not written: the batch was interrupted.";
constexpr std::string_view kFolderMoved = "Not written: its folder was moved or replaced after the renames.";
constexpr std::string_view kNfoTooLarge = "The NFO file is too large.";
constexpr std::string_view kFolderNotOpened = "Could not open the folder for metadata: ";

// A failure text as a phrase to follow "will not be written: ": its first
// letter in lower case, without the closing full stop.
std::string as_phrase(std::string text) {
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z')
        text.front() = static_cast<char>(text.front() - 'A' + 'a');
    if (text.ends_with('.')) text.pop_back();
    return text;
}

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
    if (!*folder) return std::unexpected(std::string(kFolderNotOpened) + os_error_text(folder->error()));
    return Place{**folder, std::string(final_component(path))};
}

std::optional<std::expected<int, int>> opened(const std::function<std::expected<int, int>()>& open) {
    if (!open) return std::nullopt;
    return open();
}

MetadataPublication::Ticket write_nfo(MetadataPublication& publication, const std::string& path,
                                      const std::expected<Place, std::string>& place, const std::string& text,
                                      bool overwrite) {
    if (text.size() > kLargestNfoBytes) {
        return publication.settled(std::unexpected(std::string(kNfoTooLarge)));
    }
    if (!place) return publication.settled(std::unexpected(place.error()));
    return publication.add(place->folder, place->name, text, overwrite, path);
}

// Counts the files and reports each one before it is attempted; the
// results come from the publication that makes them durable together.
class MetadataRun {
public:
    MetadataRun(const MetadataRunOptions& options, std::uint64_t total)
        : options_(options), total_(total), publication_(options.ledger) {}

    // Announces and hands one file to the publication. Once the batch was
    // asked to stop, the remaining files are not attempted and each says so.
    template <typename Write>
    void attempt(const std::string& name, const std::optional<std::string>& target_id, Write write) {
        if (options_.interrupted && options_.interrupted()) {
            attempts_.emplace_back(name, publication_.settled(std::unexpected(std::string(kInterrupted))));
            return;
        }
        announce(name, target_id);
        attempts_.emplace_back(name, write(publication_));
    }

    MetadataOutcome finish(std::vector<MetadataFailure> set_aside) {
        const auto results = publication_.finish();
        MetadataOutcome outcome;
        for (const auto& [name, ticket] : attempts_) tally(outcome, name, results[ticket]);
        std::ranges::move(set_aside, std::back_inserter(outcome.failed));
        return outcome;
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

    static void tally(MetadataOutcome& outcome, const std::string& name, const FileResult& result) {
        if (!result) {
            outcome.failed.push_back(MetadataFailure{name, result.error()});
        } else if (*result == MetadataWrite::written) {
            ++outcome.written;
        } else {
            ++outcome.skipped;
        }
    }

    const MetadataRunOptions& options_;
    std::uint64_t total_;
    std::uint64_t position_ = 0;
    MetadataPublication publication_;
    std::vector<std::pair<std::string, MetadataPublication::Ticket>> attempts_;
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
        run.attempt(std::string(kShowNfoName), std::nullopt, [&](MetadataPublication& publication) {
            const std::string path = join_path(show_folder.path, kShowNfoName);
            return write_nfo(publication, path, place_of(path, opened(options.show_folder)), *plan.show_nfo,
                             plan.overwrite);
        });
    }
    for (const PlannedRename& rename : renames) {
        if (!rename.episode_nfo) continue;
        const std::string path = episode_nfo_path(rename.destination);
        const std::string name = episode_nfo_display_name(path);
        run.attempt(name, rename.operation_id, [&](MetadataPublication& publication) {
            const auto folder = options.video_folder ? std::optional(options.video_folder(rename)) : std::nullopt;
            return write_nfo(publication, path, place_of(path, folder), *rename.episode_nfo, plan.overwrite);
        });
    }
    if (client) {
        for (const RemoteArtwork& item : plan.artwork) {
            // An image is synced as it is placed: there are few of them, and
            // each waits for the network anyway.
            run.attempt(item.filename, std::nullopt, [&](MetadataPublication& publication) {
                if (!*client) return publication.settled(std::unexpected(client->error()));
                const std::string path = join_path(show_folder.path, item.filename);
                const auto place = place_of(path, opened(options.show_folder));
                if (!place) return publication.settled(std::unexpected(place.error()));
                // Placed like an NFO file, so that the ledger records it too.
                auto image = fetch_artwork_at(**client, place->folder, place->name, item, plan.overwrite);
                if (!image) return publication.settled(std::unexpected(std::move(image.error())));
                if (!*image) return publication.settled(MetadataWrite::skipped);
                return publication.add(place->folder, place->name, **image, plan.overwrite, path);
            });
        }
    }
    return run.finish(std::move(set_aside));
}

std::vector<MetadataFileWrite> preview_batch_metadata(const ShowFolder& show_folder, const MetadataPlan& plan,
                                                      std::span<const PlannedRename> renames) {
    using Effect = MetadataFileWrite::Effect;
    std::vector<MetadataFileWrite> writes;
    // The files named after the videos move before any metadata is
    // written: their new names will be taken, their old ones free.
    std::unordered_set<std::string> arriving;
    std::unordered_set<std::string> leaving;
    for (const PlannedRename& rename : renames) {
        for (const CompanionFile& companion : rename.companions) {
            arriving.insert(companion.destination);
            leaving.insert(companion.source);
        }
    }
    const auto add = [&](std::string folder, std::string name, std::optional<std::string> refusal) {
        MetadataFileWrite write{std::move(folder), std::move(name), Effect::creates, {}};
        const std::string path = join_path(write.folder, write.name);
        struct stat existing{};
        if (refusal) {
            write.effect = Effect::refused;
            write.refusal = as_phrase(*refusal);
        } else if (arriving.contains(path) || (!leaving.contains(path) && ::lstat(path.c_str(), &existing) == 0)) {
            write.effect = plan.overwrite ? Effect::replaces : Effect::keeps;
        }
        writes.push_back(std::move(write));
    };
    const auto nfo_refusal = [](const std::string& text) -> std::optional<std::string> {
        if (text.size() > kLargestNfoBytes) return std::string(kNfoTooLarge);
        return std::nullopt;
    };

    const bool show_files = !show_folder.reason.has_value();
    if (show_files && plan.show_nfo) add(show_folder.path, std::string(kShowNfoName), nfo_refusal(*plan.show_nfo));
    for (const PlannedRename& rename : renames) {
        if (!rename.episode_nfo) continue;
        const std::string path = episode_nfo_path(rename.destination);
        add(parent_path(path), std::string(final_component(path)), nfo_refusal(*rename.episode_nfo));
    }
    if (show_files && !plan.artwork.empty()) {
        const auto curl = CurlLibrary::load();
        for (const RemoteArtwork& item : plan.artwork) {
            std::optional<std::string> refusal;
            if (!curl) {
                refusal = artwork_initialization_failure(curl.error());
            } else if (auto url = checked_artwork_url(*curl, item); !url) {
                refusal = std::move(url.error());
            }
            add(show_folder.path, item.filename, std::move(refusal));
        }
    }
    return writes;
}

namespace {

// The failures every file can meet besides its writer's.
std::size_t longest_placement_failure() {
    return std::max({kInterrupted.size(), kFolderMoved.size(), kFolderNotOpened.size() + kLongestOsErrorText});
}

}  // namespace

std::size_t longest_nfo_failure() {
    return std::max({longest_placement_failure(), kNfoTooLarge.size(), longest_metadata_write_failure()});
}

std::size_t longest_artwork_item_failure() { return std::max(longest_placement_failure(), longest_artwork_failure()); }

}  // namespace cinderwick
