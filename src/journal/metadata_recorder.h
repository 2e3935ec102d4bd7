// The ledger a batch gives its metadata run: it keeps every file the run
// replaces (up to kKeptBytesPerBatch in all) and records every file the run
// creates or replaces in the batch's metadata record (metadata_record.h),
// each before the file takes its name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "journal/metadata_record.h"
#include "metadata/metadata_ledger.h"
#include "support/owned_fd.h"

namespace cinderwick {

class MetadataRecorder final : public MetadataLedger {
public:
    // Starts the record at `place` (created exclusively, 0600, its header
    // synced, and its folder). Nothing when it cannot be started: the
    // batch's metadata then goes unrecorded, after a line on standard error
    // (its undo takes back names only).
    [[nodiscard]] static std::optional<MetadataRecorder> start(MetadataRecordPlace place);

    MetadataRecorder(MetadataRecorder&& other) noexcept;
    MetadataRecorder& operator=(MetadataRecorder&&) = delete;
    ~MetadataRecorder() override = default;

    // A replaced file is copied into the kept folder and the copy synced;
    // then every file's line is appended and synced. Trouble keeping a file
    // is recorded with it ("unkept") and reported on standard error; trouble
    // writing the record is reported once, and later files go unrecorded.
    void before_publishing(std::span<const MetadataPlacement> files) override;

    // Appends the "finished" line: now, or the latest change time of a
    // recorded file when the file system's clock is ahead.
    void finish();

private:
    MetadataRecorder(MetadataRecordPlace place, int fd) : place_(std::move(place)), fd_(fd) {}
    // The kept copy's name for the regular file `name` in `folder` of
    // `size` bytes (synced; `kept_any` set), or why there is none
    // (kKeptTooLarge, kKeptNot).
    std::string keep(int folder, const std::string& name, const std::string& path, std::uint64_t size, bool& kept_any);
    void append(std::string_view lines);

    MetadataRecordPlace place_;
    OwnedFd fd_;
    bool failed_ = false;
    std::uint64_t kept_bytes_ = 0;
    std::size_t copies_made_ = 0;
    std::vector<std::string> recorded_paths_;
};

}  // namespace cinderwick
