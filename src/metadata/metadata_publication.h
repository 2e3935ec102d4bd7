// The metadata files of one batch made durable together.
//
// Each file is written under its temporary name as it comes; then, a group
// at a time, the temporary files are forced to stable storage with one call
// (flush_contents_ahead_of_later_changes) and renamed into place in order;
// at the end every folder that received a file is synced once. A power cut
// at any point leaves each file absent, as it was, or whole, at the price of
// one sync per group instead of one per file. At most kFilesStagedAtOnce
// temporary files are open at a time. A ledger, when given, hears of each
// group after its sync and before its renames.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/metadata_ledger.h"
#include "metadata/metadata_writer.h"

namespace cinderwick {

inline constexpr std::size_t kFilesStagedAtOnce = 128;

class MetadataPublication {
public:
    using Result = std::expected<MetadataWrite, std::string>;
    using Ticket = std::size_t;

    // `ledger` (not owned, may be null) outlives the publication.
    explicit MetadataPublication(MetadataLedger* ledger = nullptr) : ledger_(ledger) {}

    // Stages `bytes` for the file `name` in the open `folder` (AT_FDCWD:
    // `name` is a path), with write_metadata_file_at's checks and messages;
    // `path` is its full path for the ledger (empty: `name`). The result is
    // known after finish(); earlier files of a full group are published
    // first. Blocks on the file system.
    Ticket add(int folder, const std::string& name, std::string_view bytes, bool overwrite,
               const std::string& path = {});

    // A file handled elsewhere, whose result is already known. A written one
    // still has its folder synced at the end.
    Ticket settled(Result result, int folder, const std::string& name);
    Ticket settled(Result result);

    // Publishes what is still staged, syncs each folder that received a
    // file (trouble goes to standard error: the files are in place), and
    // returns every result in the order of the tickets.
    [[nodiscard]] std::vector<Result> finish();

private:
    // Forces the staged group to storage and renames each file into place.
    void publish_staged();
    void remember_folder(int folder, const std::string& name);

    struct Staged {
        Ticket ticket;
        StagedMetadataFile file;
        std::string path;
    };
    MetadataLedger* ledger_;
    std::vector<std::optional<Result>> results_;
    std::vector<Staged> staged_;
    // The folders to sync: open ones by handle, the others by path.
    std::vector<int> open_folders_;
    std::vector<std::string> folder_paths_;
};

}  // namespace cinderwick
