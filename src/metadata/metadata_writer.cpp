#include "metadata/metadata_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/temporary_file.h"
#include "support/uuid.h"

namespace cinderwick {

namespace {

using WriteResult = std::expected<MetadataWrite, std::string>;

// Every failure is one of these texts, or one of these prefixes and an OS
// error's text.
constexpr std::string_view kNotARegularFile = "The existing metadata path is not a regular file.";
constexpr std::string_view kInvalidDestination = "The metadata destination is invalid.";
constexpr std::string_view kNotInspected = "Could not inspect the existing metadata file: ";
constexpr std::string_view kNotFinished = "Could not finish writing metadata: ";
constexpr std::string_view kNoTemporaryFile = "Could not create a temporary metadata file: ";
constexpr std::string_view kNotWritten = "Could not write metadata: ";

// A metadata file's place: a name in an open folder, or a path
// (AT_FDCWD).
struct Place {
    int folder;
    const std::string& name;
};

bool exists_following_links(const Place& place) {
    struct stat info{};
    return ::fstatat(place.folder, place.name.c_str(), &info, 0) == 0;
}

// Checks what is at the destination before anything is written. Returns
// skipped when the existing thing stays, nothing when writing may go on.
std::optional<WriteResult> existing_destination_verdict(const Place& destination, bool overwrite) {
    if (!exists_following_links(destination)) return std::nullopt;
    if (!overwrite) return MetadataWrite::skipped;
    struct stat own{};
    if (::fstatat(destination.folder, destination.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(std::string(kNotInspected) + last_os_error_text());
    }
    if (!S_ISREG(own.st_mode)) return std::unexpected(std::string(kNotARegularFile));
    return std::nullopt;
}

// Moves the finished temporary file to the destination. With overwrite one
// rename replaces the old file, so the old file survives any failure.
// Without it, the exclusive rename keeps whatever appeared at the
// destination since it was first checked. The temporary file is removed
// whenever it is not published.
WriteResult publish(TemporaryFile& temporary, const Place& destination, bool overwrite) {
    const auto finish_failure = [](int error) {
        return std::unexpected(std::string(kNotFinished) + os_error_text(error));
    };
    if (!overwrite) {
        const auto moved = temporary.publish_exclusive(destination.name);
        if (moved) return MetadataWrite::written;
        if (moved.error() != EEXIST) return finish_failure(moved.error());
        if (exists_following_links(destination)) return MetadataWrite::skipped;
        // Only a dangling symbolic link is there, which counts as nothing:
        // replace the link itself.
    }
    if (const auto moved = temporary.publish(destination.name); !moved) return finish_failure(moved.error());
    return MetadataWrite::written;
}

using StageResult = std::expected<std::optional<StagedMetadataFile>, std::string>;

StageResult stage_at(const Place& destination, std::string_view bytes, bool overwrite) {
    if (auto verdict = existing_destination_verdict(destination, overwrite)) {
        if (!*verdict) return std::unexpected(std::move(verdict->error()));
        return std::nullopt;
    }
    const std::string folder = parent_path(destination.name);
    if (destination.folder == AT_FDCWD && folder.empty()) return std::unexpected(std::string(kInvalidDestination));
    // A failing random source leaves no name to write to: nothing is written.
    const auto uuid = random_uuid();
    if (!uuid) return std::unexpected(std::string(kNoTemporaryFile) + uuid.error());
    const std::string name = ".cinderwick-" + *uuid + ".tmp";
    auto temporary = TemporaryFile::create(folder.empty() ? name : join_path(folder, name),
                                           TemporaryFile::Creation::exclusive, 0666, destination.folder);
    if (!temporary) {
        return std::unexpected(std::string(kNoTemporaryFile) + os_error_text(temporary.error()));
    }
    if (const auto written = temporary->write(bytes); !written) {
        return std::unexpected(std::string(kNotWritten) + os_error_text(written.error()));
    }
    return StagedMetadataFile{std::move(*temporary), destination.folder, destination.name, overwrite};
}

WriteResult write_at(const Place& destination, std::string_view bytes, bool overwrite) {
    auto staged = stage_at(destination, bytes, overwrite);
    if (!staged) return std::unexpected(std::move(staged.error()));
    if (!*staged) return MetadataWrite::skipped;
    if (const auto flushed = (*staged)->temporary.flush_to_storage(); !flushed) {
        return std::unexpected(std::string(kNotWritten) + os_error_text(flushed.error()));
    }
    return publish_staged_metadata_file(**staged);
}

}  // namespace

WriteResult write_metadata_file(const std::string& destination, std::string_view bytes, bool overwrite) {
    return write_at(Place{AT_FDCWD, destination}, bytes, overwrite);
}

WriteResult write_metadata_file_at(int folder, const std::string& name, std::string_view bytes, bool overwrite) {
    return write_at(Place{folder, name}, bytes, overwrite);
}

StageResult stage_metadata_file_at(int folder, const std::string& name, std::string_view bytes, bool overwrite) {
    return stage_at(Place{folder, name}, bytes, overwrite);
}

WriteResult publish_staged_metadata_file(StagedMetadataFile& staged) {
    return publish(staged.temporary, Place{staged.folder, staged.name}, staged.overwrite);
}

std::size_t longest_metadata_write_failure() {
    const std::size_t prefix =
        std::max({kNotInspected.size(), kNotFinished.size(), kNoTemporaryFile.size(), kNotWritten.size()});
    return std::max({kNotARegularFile.size(), kInvalidDestination.size(), prefix + kLongestOsErrorText});
}

}  // namespace cinderwick
