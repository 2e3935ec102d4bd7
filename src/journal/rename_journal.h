// The rename journal: everything needed to put an approved batch's files
// back after the process died, as bytes.
//
// A journal is a small text file, one record per line, written in full
// before the first rename:
//
//   cinderwick rename journal 1
//   id <the batch's random id>
//   started <milliseconds since 1970>
//   folder <the folder the batch works in>
//   show <the show's name>                 (journals of earlier versions have none)
//   rename <device> <inode> <size> <source> <destination> <intermediate or ->
//   ...
//   end <number of rename lines>
//   link <device> <inode> <links> <from> <to>
//   finished <nanoseconds since 1970>
//
// The "finished" line is appended once every rename stands (journals of
// earlier versions have none). A "link" line is appended (and synced)
// before a file is moved by linking it to a new name and removing the old
// one, where the file system cannot rename without replacing: the file's
// device, inode and number of links before the link, and both names. The
// batch, its rollback and later its undo or recovery append them, so they
// may come before or after "finished". A line cut short at the end is no
// record and is ignored. File names are bytes, not necessarily UTF-8, so paths are written with
// every byte outside "!".."~" and every "%" as "%XX" (upper-case hex). The
// "end" line tells a complete journal from one cut short.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

// One planned rename as verified: the file (device and inode, size) and the
// names it goes through.
struct JournalEntry {
    std::string source;
    std::string destination;
    std::optional<std::string> intermediate;  // the letter-case hop, when there is one
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

// A move by linking, recorded before the link was made: a kill between the
// link and the removal of the old name leaves the file under both.
struct LinkRecord {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;  // the file's number of links before the new one
    std::string from;
    std::string to;
    bool operator==(const LinkRecord&) const = default;
};

struct RenameJournal {
    std::string id;
    std::uint64_t started_ms = 0;  // wall clock, milliseconds since 1970
    std::string folder;
    std::optional<std::string> show;    // the show's name as the request gave it
    std::vector<JournalEntry> entries;  // in the order the renames run
    // When every rename stood (wall clock, nanoseconds since 1970), and no
    // renamed file had been changed later; nothing while the batch ran.
    std::optional<std::uint64_t> finished_ns;
    std::vector<LinkRecord> links;  // in the order they were made
};

// The "finished" record for `finished_ns`, a whole line.
std::string render_finish(std::uint64_t finished_ns);
// The "link" record for `link`, a whole line.
std::string render_link(const LinkRecord& link);

std::string render_journal(const RenameJournal& journal);

// The journal in `bytes`, or why it cannot be one ("unknown format", "cut
// short", "line 5: bad number", ...). Never acts on anything.
[[nodiscard]] std::expected<RenameJournal, std::string> parse_journal(std::string_view bytes);

}  // namespace cinderwick
