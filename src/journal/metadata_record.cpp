/*
 * Writes and reads the text record of the metadata files a batch created or replaced, and locates,
 * finishes and removes that record on disk. The render functions and parse_metadata_record are two
 * halves of one format, so a change to one needs the same change in the other. The parser lets an
 * unfinished last line pass as a write cut short, but refuses a complete line it cannot read. The
 * record and the kept folder share the journal's name up to its suffix, so the journal's name is
 * enough to find both.
 */
#include "journal/metadata_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "journal/journal_file_names.h"
#include "journal/record_fields.h"
#include "support/byte_path.h"
#include "support/file_io.h"

namespace cinderwick {
namespace {

constexpr std::string_view kHeader = "cinderwick batch metadata 1";

std::string render_identity(std::string_view kind, const RecordedMetadataFile& file) {
    std::string out = std::string(kind) + ' ' + std::to_string(file.device) + ' ' + std::to_string(file.inode) + ' ' +
                      std::to_string(file.size) + ' ';
    append_encoded(out, file.path);
    return out;
}

// The file on `line`, a "created" or "replaced" one; nothing when it is
// neither.
std::optional<RecordedMetadataFile> parse_file(std::string_view line) {
    // The prefix picks the field count: six with the kept name, five without. Any other kind is
    // split as five fields and then fails the comparison with "created".
    const bool replaced = line.starts_with("replaced ");
    const auto parts = split_fields(line, replaced ? 6 : 5);
    if (!parts || (*parts)[0] != (replaced ? "replaced" : "created")) return std::nullopt;
    const auto device = number_field((*parts)[1]);
    const auto inode = number_field((*parts)[2]);
    const auto size = number_field((*parts)[3]);
    auto path = decode_field((*parts)[4]);
    if (!device || !inode || !size || !path || path->empty()) return std::nullopt;
    RecordedMetadataFile file{std::move(*path), *device, *inode, *size, std::nullopt};
    if (replaced) {
        auto kept = decode_field((*parts)[5]);
        // A kept copy's name is one name inside the kept folder.
        if (!kept || kept->empty() || kept->find('/') != std::string::npos || kept->front() == '.') {
            return std::nullopt;
        }
        file.kept = std::move(*kept);
    }
    return file;
}

std::string_view without_suffix(std::string_view name) {
    // At most one suffix is cut; a name with neither is used whole as the stem.
    for (const std::string_view suffix : {kJournalSuffix, kIncompleteSuffix}) {
        if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

}  // namespace

std::string render_metadata_record_header() { return std::string(kHeader) + '\n'; }

std::string render_metadata_file(const RecordedMetadataFile& file) {
    if (!file.kept) return render_identity("created", file) + '\n';
    std::string out = render_identity("replaced", file) + ' ';
    append_encoded(out, *file.kept);
    return out + '\n';
}

std::string render_metadata_finish(std::uint64_t finished_ns) {
    return "finished " + std::to_string(finished_ns) + '\n';
}

namespace {

// Whether `rest`, the bytes after the last line feed, can be the start of a
// line cut short: encoded fields of a line the recorder writes.
bool could_be_cut_line(std::string_view rest) {
    // Written lines hold only printable ASCII and spaces, since paths are encoded (a byte 0xFF is
    // written as "%FF"). Any other byte means damage, not a short write.
    if (std::ranges::any_of(rest, [](char c) { return c != ' ' && (c < '!' || c > '~'); })) return false;
    // The match runs both ways: "c" is a beginning of "created ", while "replaced 2049 7" already
    // goes past its keyword. "garbage" is neither and is refused.
    return std::ranges::any_of(
        std::initializer_list<std::string_view>{"created ", "replaced ", "finished "},
        [rest](std::string_view kind) { return kind.starts_with(rest) || rest.starts_with(kind); });
}

}  // namespace

std::expected<MetadataRecord, std::string> parse_metadata_record(std::string_view bytes) {
    bool fragment = false;
    const std::vector<std::string_view> lines = complete_lines(bytes, fragment);
    if (lines.empty() || lines[0] != kHeader) return std::unexpected(std::string("unknown format"));
    if (fragment) {
        const bool after_finish = lines.back().starts_with("finished ");
        if (after_finish || !could_be_cut_line(bytes.substr(bytes.rfind('\n') + 1))) {
            return std::unexpected("line " + std::to_string(lines.size() + 1) + ": not a metadata file");
        }
    }
    MetadataRecord record;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].starts_with("finished ")) {
            const auto finish = split_fields(lines[i], 2);
            // A missing field and a bad number both end as an empty time, so the one check below
            // covers them. The finish must also be the last complete line: a "created" line after
            // it makes the finish itself the bad line.
            record.finished_ns = finish ? number_field((*finish)[1]) : std::nullopt;
            if (!record.finished_ns || i + 1 != lines.size()) {
                return std::unexpected("line " + std::to_string(i + 1) + ": bad finish");
            }
            continue;
        }
        auto file = parse_file(lines[i]);
        if (!file) return std::unexpected("line " + std::to_string(i + 1) + ": not a metadata file");
        record.files.push_back(std::move(*file));
    }
    // A record without a finish line is valid and leaves finished_ns empty, as when a batch was
    // killed before its end.
    return record;
}

MetadataRecordPlace metadata_record_place(std::string_view history_folder, std::string_view journal_name) {
    const std::string stem(without_suffix(journal_name));
    return {join_path(history_folder, stem + ".metadata"), join_path(history_folder, stem + ".kept")};
}

void append_metadata_finish(const MetadataRecordPlace& place, std::uint64_t finished_ns) {
    // Without O_CREAT, a batch that has no record does not gain one holding a lone finish line.
    const int fd = ::open(place.record.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (write_all(fd, render_metadata_finish(finished_ns))) (void)flush_to_storage_of(fd);
    ::close(fd);
}

void remove_metadata_record(const MetadataRecordPlace& place) {
    // The record first: kept copies without it are only clutter, a record
    // without its copies would report files as changed.
    ::unlink(place.record.c_str());
    // A link in place of the kept folder is not followed, so the files of the folder it points to
    // are not deleted.
    const int fd = ::open(place.kept_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // On success fdopendir takes over the descriptor and closedir closes it; only on failure is it
    // closed by hand.
    if (DIR* dir = ::fdopendir(fd)) {
        // The names are gathered before the first removal, because a folder that changes while
        // readdir walks it may list its entries unreliably.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        // With flag 0 unlinkat removes no subfolder; if one is there, the rmdir below fails and
        // the kept folder stays.
        for (const std::string& name : names) ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::rmdir(place.kept_folder.c_str());
}

}  // namespace cinderwick
