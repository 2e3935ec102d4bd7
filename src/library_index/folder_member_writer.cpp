/*
 * Writes folder members in call order, holding back neighbouring stored records as a run that
 * finish() copies from the stored text in one piece, commas included.
 */
#include "library_index/folder_member_writer.h"

namespace cinderwick {

void FolderMemberWriter::write_stored(std::string_view path, const StoredFolder& folder, const Stamp& stamp) {
    const IndexTable& table = stored_->table;
    const auto at = static_cast<std::size_t>(&folder - table.folders.data());
    // The stored bytes carry the old path spelling and stamp, so a difference in either means
    // writing the member anew.
    if (table.members.empty() || path != folder.path || stamp != folder.stamp) {
        finish();
        writer_.key(path);
        write_stored_folder(writer_, table, stored_->text(), folder, stamp);
        return;
    }
    // After records 3 and 4 the run is [3, 5): record 5 extends it, record 7 flushes it and starts
    // another.
    if (run_first_ == run_end_ || at != run_end_) {
        finish();
        run_first_ = at;
    }
    run_end_ = at + 1;
}

void FolderMemberWriter::write_listing(std::string_view path, const Folder& listing) {
    finish();
    writer_.key(path);
    write_record(writer_, listing);
}

void FolderMemberWriter::finish() {
    if (run_first_ == run_end_) return;
    const std::vector<TextSpan>& members = stored_->table.members;
    const TextSpan& first = members[run_first_];
    const TextSpan& last = members[run_end_ - 1];
    writer_.raw_members(stored_->text().substr(first.offset, last.offset + last.length - first.offset));
    // Equal bounds mean no run, so a repeated finish() writes nothing.
    run_first_ = run_end_ = 0;
}

}  // namespace cinderwick
