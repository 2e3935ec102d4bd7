/*
 * Writes a rename journal as text and reads it back strictly. render_journal() puts out the
 * header, the batch's fields, the renames, their count and then the records that may also be
 * appended later, using render_link() and render_finish() for those. parse_journal() works in
 * another order: it finds the "end" line first, reads what follows it, and only then checks the
 * part before it line by line. The first line that does not fit stops the reading with a reason,
 * so a caller gets a whole journal or none. A change to a record's fields has to be made on both
 * sides.
 */
#include "journal/rename_journal.h"

#include "journal/record_fields.h"

namespace cinderwick {
namespace {

constexpr std::string_view kHeader = "cinderwick rename journal 1";
constexpr std::string_view kNoIntermediate = "-";

}  // namespace

std::string render_journal(const RenameJournal& journal) {
    std::string out;
    out += kHeader;
    // The id is written as it is, not encoded, so it must be non-empty and free of spaces and line
    // feeds, or parse_journal() refuses the line.
    out += "\nid " + journal.id + "\nstarted " + std::to_string(journal.started_ms) + "\nfolder ";
    append_encoded(out, journal.folder);
    out += '\n';
    if (journal.show) {
        out += "show ";
        append_encoded(out, *journal.show);
        out += '\n';
    }
    for (const JournalEntry& entry : journal.entries) {
        // Device, inode and size come before the names; parse_journal() reads the seven fields by
        // position.
        out += "rename " + std::to_string(entry.device) + ' ' + std::to_string(entry.inode) + ' ' +
               std::to_string(entry.size) + ' ';
        append_encoded(out, entry.source);
        out += ' ';
        append_encoded(out, entry.destination);
        out += ' ';
        if (entry.intermediate) {
            append_encoded(out, *entry.intermediate);
        } else {
            // The placeholder keeps the line at seven fields when there is no hop.
            out += kNoIntermediate;
        }
        out += '\n';
    }
    out += "end " + std::to_string(journal.entries.size()) + '\n';
    // Links go before "finished" whatever order they were appended in: RenameJournal does not keep
    // their place relative to that line.
    for (const LinkRecord& link : journal.links) out += render_link(link);
    if (journal.finished_ns) out += render_finish(*journal.finished_ns);
    return out;
}

std::string render_link(const LinkRecord& link) {
    std::string out = "link " + std::to_string(link.device) + ' ' + std::to_string(link.inode) + ' ' +
                      std::to_string(link.links) + ' ';
    append_encoded(out, link.from);
    out += ' ';
    append_encoded(out, link.to);
    out += '\n';
    return out;
}

std::string render_finish(std::uint64_t finished_ns) { return "finished " + std::to_string(finished_ns) + '\n'; }

namespace {

// A "link" line's fields after its name, or nothing.
std::optional<LinkRecord> parse_link(std::string_view line) {
    // Six fields: the word "link", three numbers and two names. A "finished" line has too few and
    // gives nothing here.
    const auto parts = split_fields(line, 6);
    if (!parts || (*parts)[0] != "link") return std::nullopt;
    const auto device = number_field((*parts)[1]);
    const auto inode = number_field((*parts)[2]);
    const auto links = number_field((*parts)[3]);
    auto from = decode_field((*parts)[4]);
    auto to = decode_field((*parts)[5]);
    // An empty field decodes to an empty string without an error, so empty names have to be
    // refused separately.
    if (!device || !inode || !links || !from || !to || from->empty() || to->empty()) return std::nullopt;
    return LinkRecord{*device, *inode, *links, std::move(*from), std::move(*to)};
}

}  // namespace

// Strings in the result are copies, so `bytes` need not outlive it.
std::expected<RenameJournal, std::string> parse_journal(std::string_view bytes) {
    bool fragment = false;  // the bytes end inside a line
    std::vector<std::string_view> lines = complete_lines(bytes, fragment);
    // The header must match as a whole, and its line feed must be there: without one it counts as
    // a fragment and `lines` is empty.
    if (lines.empty() || lines[0] != kHeader) return std::unexpected(std::string("unknown format"));
    // After the "end" line come only "link" records and one "finished"
    // record; a fragment is tolerated there alone.
    std::size_t end_line = 1;
    while (end_line < lines.size() && !lines[end_line].starts_with("end ")) ++end_line;
    // An "end" line without its line feed is not among `lines`, so a journal cut inside that line
    // ends here too.
    if (end_line == lines.size()) return std::unexpected(std::string("cut short"));
    std::optional<std::uint64_t> finished_ns;
    std::vector<LinkRecord> links;
    for (std::size_t i = end_line + 1; i < lines.size(); ++i) {
        const auto finish = split_fields(lines[i], 2);
        // Only the first "finished" line is taken; a second one falls through to parse_link(),
        // which refuses it, and the journal is rejected.
        if (finish && (*finish)[0] == "finished" && !finished_ns) {
            finished_ns = number_field((*finish)[1]);
            if (!finished_ns) return std::unexpected("line " + std::to_string(i + 1) + ": bad number");
        } else if (auto link = parse_link(lines[i])) {
            links.push_back(std::move(*link));
        } else {
            return std::unexpected("line " + std::to_string(i + 1) + ": not a record after the end");
        }
    }
    // Drops the appended records, already read above, so that the "end" line is now the last one.
    lines.resize(end_line + 1);
    // The least is five lines: header, id, started, folder and end, which is a journal without
    // renames.
    if (lines.size() < 5) return std::unexpected(std::string("cut short"));
    auto bad = [](std::size_t index, std::string_view what) {
        return std::unexpected("line " + std::to_string(index + 1) + ": " + std::string(what));
    };

    RenameJournal journal;
    const auto id = split_fields(lines[1], 2);
    if (!id || (*id)[0] != "id" || (*id)[1].empty()) return bad(1, "no id");
    journal.id = std::string((*id)[1]);
    const auto started = split_fields(lines[2], 2);
    const auto started_ms = started && (*started)[0] == "started" ? number_field((*started)[1]) : std::nullopt;
    if (!started_ms) return bad(2, "no start time");
    journal.started_ms = *started_ms;
    const auto folder = split_fields(lines[3], 2);
    const auto folder_path = folder && (*folder)[0] == "folder" ? decode_field((*folder)[1]) : std::nullopt;
    if (!folder_path) return bad(3, "no folder");
    journal.folder = *folder_path;
    std::size_t first_rename = 4;
    // Without a show, this line is already the first rename or the "end" line. A rename has seven
    // fields and fails the split; "end 0" splits but has another first word.
    if (const auto show = split_fields(lines[4], 2); show && (*show)[0] == "show" && lines.size() > 5) {
        auto name = decode_field((*show)[1]);
        if (!name) return bad(4, "bad show name");
        journal.show = std::move(*name);
        first_rename = 5;
    }

    const std::size_t last = lines.size() - 1;
    for (std::size_t i = first_rename; i < last; ++i) {
        const auto parts = split_fields(lines[i], 7);
        // Between the folder or show and the "end" line nothing but renames may stand; an unknown
        // record is refused, not skipped.
        if (!parts || (*parts)[0] != "rename") return bad(i, "not a rename");
        JournalEntry entry;
        const auto device = number_field((*parts)[1]);
        const auto inode = number_field((*parts)[2]);
        const auto size = number_field((*parts)[3]);
        if (!device || !inode || !size) return bad(i, "bad number");
        auto source = decode_field((*parts)[4]);
        auto destination = decode_field((*parts)[5]);
        if (!source || !destination || source->empty() || destination->empty()) return bad(i, "bad path");
        // Compared before decoding, since "-" would decode to itself and pass for a name.
        if ((*parts)[6] != kNoIntermediate) {
            auto intermediate = decode_field((*parts)[6]);
            if (!intermediate || intermediate->empty()) return bad(i, "bad path");
            entry.intermediate = std::move(*intermediate);
        }
        entry.source = std::move(*source);
        entry.destination = std::move(*destination);
        entry.device = *device;
        entry.inode = *inode;
        entry.size = *size;
        journal.entries.push_back(std::move(entry));
    }
    const auto end = split_fields(lines[last], 2);
    const auto count = end && (*end)[0] == "end" ? number_field((*end)[1]) : std::nullopt;
    if (!count) return std::unexpected(std::string("cut short"));
    // Catches lines lost or added in the middle: "end 3" after two renames is refused.
    if (*count != journal.entries.size()) return bad(last, "wrong number of renames");
    // The records from after the "end" line join the journal only once everything before it has
    // passed.
    journal.finished_ns = finished_ns;
    journal.links = std::move(links);
    return journal;
}

}  // namespace cinderwick
