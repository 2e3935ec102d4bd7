// The metadata record of a finished batch: which metadata files it created
// and which it replaced, so that its undo can take them back.
//
// The record is a text file beside the batch's journal in the history,
// "<started>-<id>.metadata", one line per file, appended (and synced) before
// the files of each group take their names:
//
//   cinderwick batch metadata 1
//   created <device> <inode> <size> <path>
//   replaced <device> <inode> <size> <path> <kept>
//   finished <nanoseconds since 1970>
//
// Device, inode and size are the new file's. <kept> names the copy of the
// replaced file in the folder "<started>-<id>.kept" beside the record, or is
// "too-large" (over kKeptBytesPerBatch) or "unkept" (it could not be
// copied). The "finished" line follows once every file stands; a file
// whose change time is later was changed after the batch. Paths are
// encoded as in the journal (record_fields.h). A line cut short by a power
// cut or a kill is ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

// The most bytes of replaced files one batch keeps for its undo.
inline constexpr std::uint64_t kKeptBytesPerBatch = 16 * std::uint64_t{1024} * 1024;

inline constexpr std::string_view kKeptTooLarge = "too-large";
inline constexpr std::string_view kKeptNot = "unkept";

struct RecordedMetadataFile {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    // Replaced files only: the kept copy's name, kKeptTooLarge or kKeptNot.
    std::optional<std::string> kept;
    bool operator==(const RecordedMetadataFile&) const = default;
};

struct MetadataRecord {
    std::vector<RecordedMetadataFile> files;
    std::optional<std::uint64_t> finished_ns;
};

std::string render_metadata_record_header();
std::string render_metadata_file(const RecordedMetadataFile& file);
// The "finished" line.
std::string render_metadata_finish(std::uint64_t finished_ns);

// The record in `bytes`, or why it is none ("unknown format", "line 3: bad
// path", ...).
[[nodiscard]] std::expected<MetadataRecord, std::string> parse_metadata_record(std::string_view bytes);

// Where the record and the kept copies of the batch whose journal file is
// named `journal_name` ("<started>-<id>.journal", or ".incomplete") live:
// beside it in `history_folder`.
struct MetadataRecordPlace {
    std::string record;
    std::string kept_folder;
};
MetadataRecordPlace metadata_record_place(std::string_view history_folder, std::string_view journal_name);

// Appends the "finished" line for `finished_ns` to the record at `place`
// (never through a link) and syncs it. Best effort.
void append_metadata_finish(const MetadataRecordPlace& place, std::uint64_t finished_ns);

// Removes the record, then its kept copies (also those left without a
// record by an earlier removal cut short). Best effort.
void remove_metadata_record(const MetadataRecordPlace& place);

}  // namespace cinderwick
