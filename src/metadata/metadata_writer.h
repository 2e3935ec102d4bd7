// Atomic placement of one metadata file (NFO text or a downloaded image).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace cinderwick {

enum class MetadataWrite {
    written,  // created, or replaced an existing file
    skipped,  // something already existed and overwrite was off; left alone
};

// Places `bytes` at `destination` through a fresh temporary file
// ".cinderwick-<uuid>.tmp" in the same folder, created exclusively with mode
// 0666 less the umask and never forced to stable storage.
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

}  // namespace cinderwick
