// Taking back the metadata files of a batch that is undone, as its metadata
// record lists them (metadata_record.h): a file the batch created is
// removed, a file it replaced gets its kept copy back, each only while the
// file at that name is still the one the batch wrote (device, inode, size,
// and no change after the batch's "finished" line). Anything else there is
// kept and reported; a file already as it was before the batch is left
// alone, so that taking back twice (a killed undo finished by the next
// request) does what taking back once does. Files are reached only inside
// the folders approved now, through folder handles opened without
// following symbolic links; the record and the kept copies are reached
// through the history folder's handle, never through a link, and a kept
// copy that is not the plain file the batch left (a link, a folder, a file
// with another name elsewhere) is not used: that file stays, and the undo
// says so. Blocks on the file system.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/batch_folders.h"
#include "journal/metadata_record.h"
#include "native_ui/native_ui.h"

namespace cinderwick {

struct TakebackResult {
    std::size_t removed = 0;
    std::size_t restored = 0;
    std::vector<std::string> kept;      // "<path>: <why>" for each file that stays as it is
    std::vector<std::string> failures;  // "<path>: <os error>" for each removal or restoring that failed
};

// What was taken back, as lines: "Cinderwick removed 3 metadata file(s)
// the batch created and put back 1 it replaced.", then "Cinderwick kept
// <path>: <why>." and "Cinderwick could not take back <path>: <error>." for
// each such file; each line ends with a line feed.
std::string describe_takeback(const TakebackResult& result);

class RecordedMetadata {
public:
    // What each file of the record at `place` is now. Nothing when there is
    // no record (a batch without metadata, or recorded by an earlier
    // version); a record that cannot be read gives no files and `unreadable`.
    [[nodiscard]] static std::optional<std::unique_ptr<RecordedMetadata>> examine(
        const MetadataRecordPlace& place, const std::vector<std::string>& approved_folders);

    // Every file to remove, put back or keep (with why), in the record's
    // order; a file already as it was before the batch is not listed.
    const std::vector<MetadataTakeback>& listed() const { return listed_; }
    // Why the record cannot be read, or empty.
    const std::string& unreadable() const { return unreadable_; }
    // Whether the record has its "finished" line.
    bool finished() const { return finished_ns_.has_value(); }

    // Removes and puts back the listed files, each checked again just
    // before, and syncs their folders. Temporary names that still hold a
    // recorded file go too (remove_temporary_names).
    TakebackResult carry_out();

    // Removes each temporary name (".cinderwick-*.tmp") in the folders of
    // the recorded files that holds one of them (device and inode), or that
    // is the one other name of the file at a recorded name: a kill left it
    // beside the file's own name, halfway through a move by linking (of the
    // batch, or of an undo putting a file back), or before the file took its
    // name. Returns how many.
    std::size_t remove_temporary_names();

    RecordedMetadata(const RecordedMetadata&) = delete;
    RecordedMetadata& operator=(const RecordedMetadata&) = delete;
    ~RecordedMetadata();

private:
    RecordedMetadata() = default;

    // One listed file and how it is reached.
    struct Step {
        RecordedMetadataFile file;
        int folder = -1;  // -1: not reached (kept)
        std::string name;
    };
    void examine_file(RecordedMetadataFile file, const std::vector<std::string>& approved_folders);
    // Whether the file at `step`'s name is the one the batch wrote, unchanged.
    bool still_the_batchs(const Step& step, bool& absent) const;
    [[nodiscard]] std::expected<void, int> restore(const Step& step, bool replace);
    // Whether the temporary name `name` in `folder` holds a recorded file,
    // or is the second name of what a recorded name holds.
    bool left_by_a_kill(int folder, const std::string& name) const;

    MetadataRecordPlace place_;
    std::optional<std::uint64_t> finished_ns_;
    std::vector<MetadataTakeback> listed_;
    std::vector<Step> steps_;  // one per listed file
    std::string unreadable_;
    BatchFolders folders_;
    // Every recorded file that was reached: its folder and identity.
    struct Reached {
        int folder;
        std::string name;
        std::uint64_t device;
        std::uint64_t inode;
    };
    std::vector<Reached> reached_;
    int history_fd_ = -1;  // the history folder, and the batch's kept copies in it (-1: none)
    int kept_fd_ = -1;
};

}  // namespace cinderwick
