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
//   finished <nanoseconds since 1970>
//
// The "finished" line is appended once every rename stands (journals of
// earlier versions have none); a part of it cut short is no record and
// is ignored. File names are bytes, not necessarily UTF-8, so paths are written with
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

struct RenameJournal {
    std::string id;
    std::uint64_t started_ms = 0;  // wall clock, milliseconds since 1970
    std::string folder;
    std::optional<std::string> show;    // the show's name as the request gave it
    std::vector<JournalEntry> entries;  // in the order the renames run
    // When every rename stood (wall clock, nanoseconds since 1970), and no
    // renamed file had been changed later; nothing while the batch ran.
    std::optional<std::uint64_t> finished_ns;
};

// The "finished" record for `finished_ns`, a whole line.
std::string render_finish(std::uint64_t finished_ns);

std::string render_journal(const RenameJournal& journal);

// The journal in `bytes`, or why it cannot be one ("unknown format", "cut
// short", "line 5: bad number", ...). Never acts on anything.
[[nodiscard]] std::expected<RenameJournal, std::string> parse_journal(std::string_view bytes);

}  // namespace cinderwick
