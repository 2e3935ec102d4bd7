// Atomic placement of one metadata file (NFO text or a downloaded image).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/temporary_file.h"

namespace cinderwick {

enum class MetadataWrite {
    written,  // created, or replaced an existing file
    skipped,  // something already existed and overwrite was off; left alone
};

// Places `bytes` at `destination` through a fresh temporary file
// ".cinderwick-<uuid>.tmp" in the same folder, created exclusively with mode
// 0666 less the umask, whose contents are forced to stable storage before
// it is renamed into place (a name that outlives a power cut never leads to
// an empty file). The folder is not synced: the caller syncs it once after
// its last file.
//
// Without `overwrite`, anything at the destination (a folder, a symbolic
// link to an existing file) is kept and the result is skipped, also when it
// appears while the file is being written. A dangling symbolic link counts
// as nothing and is replaced. With `overwrite`, an existing regular file is
// replaced by a single rename, so a failure leaves it intact; anything else
// there fails the write.
//
// Failures are the user-facing message. No temporary file remains after
// any outcome. Blocks on the file system.
[[nodiscard]] std::expected<MetadataWrite, std::string> write_metadata_file(const std::string& destination,
                                                                            std::string_view bytes, bool overwrite);

// The same for the file `name` in the open `folder`: every check, the
// temporary file and the publishing rename name it relative to the handle,
// so a folder swapped on the way cannot redirect the write.
[[nodiscard]] std::expected<MetadataWrite, std::string> write_metadata_file_at(int folder, const std::string& name,
                                                                               std::string_view bytes, bool overwrite);

// A metadata file written under its temporary name, not yet in place.
struct StagedMetadataFile {
    TemporaryFile temporary;
    int folder;        // AT_FDCWD: `name` is a path
    std::string name;  // the destination
    bool overwrite;
};

// The two halves of write_metadata_file_at, for a caller that forces many
// files to stable storage together. Staging runs every check and writes the
// temporary file without syncing it; nothing staged means skipped. A staged
// file destroyed unpublished removes its temporary file.
[[nodiscard]] std::expected<std::optional<StagedMetadataFile>, std::string> stage_metadata_file_at(
    int folder, const std::string& name, std::string_view bytes, bool overwrite);
// Renames a staged file into place, once its contents are on stable storage.
[[nodiscard]] std::expected<MetadataWrite, std::string> publish_staged_metadata_file(StagedMetadataFile& staged);

// The length of the longest failure of the functions above.
std::size_t longest_metadata_write_failure();

}  // namespace cinderwick
