/*
 * Merges unchanged stored folders and newly rendered ones into one stream of members. Unchanged
 * neighbours are only noted as a run of record numbers; the run is written when a folder that does
 * not extend it arrives, or at the final finish. Rendering therefore has to call finish first, or
 * the folders would come out of order.
 */
#include "library_index/store/folder_member_writer.h"

namespace cinderwick {

namespace {

constexpr std::string_view kSourceChanged = "the index file changed while it was being refreshed";

}  // namespace

void FolderMemberWriter::write_stored(std::string_view path, const StoredFolder& folder, const Stamp& stamp) {
    const IndexTable& table = stored_->table;
    // The record's number comes from its address, so folder must be the table's own element, not a
    // copy.
    const auto at = static_cast<std::size_t>(&folder - table.folders.data());
    if (table.members.empty() || path != folder.path || stamp != folder.stamp) {
        finish();
        writer_.key(path);
        if (stored_->source) {
            write_lean_folder(folder, stamp);
        } else {
            write_stored_folder(writer_, table, stored_->text(), folder, stamp);
        }
        return;
    }
    // With records 4, 5 and 6 held, record 9 first writes out [4, 7) and then starts [9, 10).
    if (run_first_ == run_end_ || at != run_end_) {
        finish();
        run_first_ = at;
    }
    run_end_ = at + 1;
}

void FolderMemberWriter::write_listing(std::string_view path, const PackedListing& listing) {
    finish();
    writer_.key(path);
    write_record(writer_, listing);
}

void FolderMemberWriter::finish() {
    if (run_first_ == run_end_) return;
    const std::vector<TextSpan>& members = stored_->table.members;
    const TextSpan& first = members[run_first_];
    const TextSpan& last = members[run_end_ - 1];
    // Measures from the first member's start to the last one's end, which takes in the commas
    // between: offsets 100 and 400 with a last length of 50 give 350 bytes.
    const std::size_t length = last.offset + last.length - first.offset;
    run_first_ = run_end_ = 0;
    if (!stored_->source) {
        writer_.raw_members(stored_->text().substr(first.offset, length));
        return;
    }
    bool started = false;
    const bool copied = stored_->source->copy(first.offset, length, [&](std::string_view piece) {
        if (started) {
            writer_.raw_more(piece);
        } else {
            writer_.raw_members(piece);
            started = true;
        }
    });
    if (!copied) writer_.fail(std::string(kSourceChanged));
}

void FolderMemberWriter::write_lean_folder(const StoredFolder& folder, const Stamp& stamp) {
    std::string files;
    const bool copied = stored_->source->copy(folder.files.offset, folder.files.length,
                                              [&](std::string_view piece) { files += piece; });
    if (!copied) writer_.fail(std::string(kSourceChanged));
    const std::string_view text = stored_->text();
    // The children come from the text in memory, the files from the source. After a failed copy,
    // "[]" only lets rendering go on; replace_index_file sees the writer's error before it
    // publishes.
    write_record(writer_, stamp, copied ? std::string_view(files) : "[]",
                 text.substr(folder.children.offset, folder.children.length));
}

}  // namespace cinderwick
