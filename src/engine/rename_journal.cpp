/*
 * Turns a rename journal into lines of text and reads such text back, refusing what does not fit
 * the format. The lines come in a fixed order: header, id, start time, folder, one "rename" line
 * for each entry, an "end" line with their count, and optionally a "finished" line. Paths are
 * percent-encoded so that a space can separate fields and a newline can end a record. The reader
 * first cuts the bytes into whole lines, settles how the text ends, and then checks the lines from
 * the top, so a half-written journal is told apart from a malformed one.
 */
#include "engine/rename_journal.h"

#include <charconv>

namespace cinderwick {
namespace {

constexpr std::string_view kHeader = "cinderwick rename journal 1";
constexpr std::string_view kNoIntermediate = "-";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Keeps printable ASCII and writes the other bytes, the space and '%' itself as '%' and two
// uppercase hex digits. "a b%" becomes "a%20b%25", and a newline becomes "%0A", so an encoded path
// cannot break a field or a line.
void append_encoded(std::string& out, std::string_view path) {
    for (const char c : path) {
        // The cast matters where char is signed: a byte such as 0xC3 would be negative, and the
        // shift below would index outside kHexDigits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && byte != '%') {
            out += c;
        } else {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        }
    }
}

// Lowercase digits give -1, as append_encoded writes uppercase ones.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decode(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Both digits must lie inside the field: "%41" passes with i = 0 and size 3, while "%4"
        // fails.
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = hex_value(field[i + 1]);
        const int low = hex_value(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> number(std::string_view field) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole field must be digits: "12x" stops early, "-1" and an empty field do not parse, and
    // a value above 64 bits sets the error.
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
    return value;
}

// Splits `line` at single spaces into exactly `count` fields.
std::optional<std::vector<std::string_view>> fields(std::string_view line, std::size_t count) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Cuts off all fields but the last. Two spaces in a row give an empty field, which the callers
    // judge. The views point into `line` and hold no text of their own.
    while (out.size() + 1 < count) {
        const std::size_t space = line.find(' ', start);
        if (space == std::string_view::npos) return std::nullopt;
        out.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    out.push_back(line.substr(start));
    // A space left in the last field means there are more than `count` fields.
    if (out.back().find(' ') != std::string_view::npos) return std::nullopt;
    return out;
}

}  // namespace

std::string render_journal(const RenameJournal& journal) {
    std::string out;
    out += kHeader;
    // The id is written as it stands, so it must be non-empty and free of spaces and newlines for
    // parse_journal to accept it.
    out += "\nid " + journal.id + "\nstarted " + std::to_string(journal.started_ms) + "\nfolder ";
    append_encoded(out, journal.folder);
    out += '\n';
    for (const JournalEntry& entry : journal.entries) {
        out += "rename " + std::to_string(entry.device) + ' ' + std::to_string(entry.inode) + ' ' +
               std::to_string(entry.size) + ' ';
        append_encoded(out, entry.source);
        out += ' ';
        append_encoded(out, entry.destination);
        out += ' ';
        if (entry.intermediate) {
            append_encoded(out, *entry.intermediate);
        } else {
            out += kNoIntermediate;
        }
        out += '\n';
    }
    // The count lets the reader notice missing or surplus "rename" lines.
    out += "end " + std::to_string(journal.entries.size()) + '\n';
    if (journal.finished_ns) out += render_finish(*journal.finished_ns);
    return out;
}

// Gives the same record that render_journal adds, so appending it to a journal rendered without a
// finish time yields the text of the finished one.
std::string render_finish(std::uint64_t finished_ns) { return "finished " + std::to_string(finished_ns) + '\n'; }

std::expected<RenameJournal, std::string> parse_journal(std::string_view bytes) {
    std::vector<std::string_view> lines;
    bool fragment = false;  // the bytes end inside a line
    while (!bytes.empty()) {
        const std::size_t newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            fragment = true;
            break;
        }
        lines.push_back(bytes.substr(0, newline));
        bytes.remove_prefix(newline + 1);
    }
    if (lines.empty() || lines[0] != kHeader) return std::unexpected(std::string("unknown format"));
    // The "finished" record may follow a complete journal; anything else
    // after its "end" line is not a journal of this format.
    std::optional<std::uint64_t> finished_ns;
    // A complete journal without entries has five lines, so a "finished" record can be the sixth
    // at the earliest.
    if (lines.size() > 5) {
        const auto finish = fields(lines.back(), 2);
        if (finish && (*finish)[0] == "finished") {
            finished_ns = number((*finish)[1]);
            if (!finished_ns) return std::unexpected("line " + std::to_string(lines.size()) + ": bad number");
            // With this record gone, the last line should be the "end" line again.
            lines.pop_back();
        }
    }
    const bool after_end = lines.size() >= 5 && lines.back().starts_with("end ");
    // A fragment is tolerated in one place, straight after the "end" line: "end 2\nfinis" reads as
    // a complete journal that is not finished. After a whole "finished" record, or before "end",
    // it is an error.
    if (fragment && (!after_end || finished_ns)) return std::unexpected(std::string("cut short"));
    if (lines.size() < 5) return std::unexpected(std::string("cut short"));
    // Takes an index from zero and reports the line counted from one.
    auto bad = [](std::size_t index, std::string_view what) {
        return std::unexpected("line " + std::to_string(index + 1) + ": " + std::string(what));
    };

    RenameJournal journal;
    const auto id = fields(lines[1], 2);
    if (!id || (*id)[0] != "id" || (*id)[1].empty()) return bad(1, "no id");
    journal.id = std::string((*id)[1]);
    const auto started = fields(lines[2], 2);
    const auto started_ms = started && (*started)[0] == "started" ? number((*started)[1]) : std::nullopt;
    if (!started_ms) return bad(2, "no start time");
    journal.started_ms = *started_ms;
    const auto folder = fields(lines[3], 2);
    const auto folder_path = folder && (*folder)[0] == "folder" ? decode((*folder)[1]) : std::nullopt;
    if (!folder_path) return bad(3, "no folder");
    journal.folder = *folder_path;

    const std::size_t last = lines.size() - 1;
    for (std::size_t i = 4; i < last; ++i) {
        const auto parts = fields(lines[i], 7);
        if (!parts || (*parts)[0] != "rename") return bad(i, "not a rename");
        JournalEntry entry;
        const auto device = number((*parts)[1]);
        const auto inode = number((*parts)[2]);
        const auto size = number((*parts)[3]);
        if (!device || !inode || !size) return bad(i, "bad number");
        auto source = decode((*parts)[4]);
        auto destination = decode((*parts)[5]);
        if (!source || !destination || source->empty() || destination->empty()) return bad(i, "bad path");
        // The mark is compared before decoding, and it leaves `intermediate` unset.
        if ((*parts)[6] != kNoIntermediate) {
            auto intermediate = decode((*parts)[6]);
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
    const auto end = fields(lines[last], 2);
    const auto count = end && (*end)[0] == "end" ? number((*end)[1]) : std::nullopt;
    if (!count) return std::unexpected(std::string("cut short"));
    if (*count != journal.entries.size()) return bad(last, "wrong number of renames");
    journal.finished_ns = finished_ns;
    return journal;
}

}  // namespace cinderwick
