/*
 * Reads and writes the list of approved folders as JSON and serializes concurrent changes to it.
 * Reading goes from load_grants through parse_grant_file to two field handlers, one for the outer
 * object and one for each entry in its list. Writing builds the whole text in memory, puts it in a
 * temporary file and renames that over the old one. update_grants wraps load, change and save in a
 * file lock, so code that changes existing grants belongs there rather than in a bare load_grants
 * and save_grants pair.
 */
#include "approved_folders/grant_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "approved_folders/grant_targets.h"
#include "json/json_reader.h"
#include "json/json_record.h"
#include "json/json_writer.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/folder_creation.h"
#include "support/os_error.h"
#include "support/temporary_file.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

constexpr std::string_view kSaveFailure = "Could not save approved folders: ";

// Collects one entry of the list: field() takes each key as it is met, finish() checks what was
// required, and value holds the result.
class RootGrantFields {
public:
    // The position of a name here is its index in the switch in field() and in the list in
    // finish(), so all three must change together.
    static constexpr std::array<std::string_view, 4> kNames = {"id", "label", "path", "library"};
    static constexpr std::string_view kExpected = "struct RootGrant";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        // An unknown key succeeds without its value being read here and without being marked, so
        // it may even occur twice.
        if (index == kNames.size()) return {};
        // Marking comes before reading, so a repeated key fails before its second value can
        // overwrite the first.
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                return assign(value.id, reader.read_string());
            case 1:
                return assign(value.label, reader.read_string());
            case 2:
                // The argument replaces the default wording in type errors: a false here gives
                // "expected path string", while a 7 for the id gives "expected a string".
                return assign(value.path, reader.read_string("path string"));
            default:
                return assign(value.library, reader.read_bool());
        }
    }
    // Index 3, library, is not required; without it the value keeps its default of false.
    JsonResult<void> finish() const { return seen_.require({0, 1, 2}); }

    RootGrant value;

private:
    SeenFields<4> seen_{kNames};
};

class GrantFileFields {
public:
    static constexpr std::array<std::string_view, 1> kNames = {"roots"};
    static constexpr std::string_view kExpected = "struct GrantFile";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        if (key != kNames[0]) return {};
        if (auto marked = seen_.mark(0); !marked) return marked;
        return read_record_list<RootGrantFields>(reader, value);
    }
    JsonResult<void> finish() const { return seen_.require({0}); }

    std::vector<RootGrant> value;

private:
    SeenFields<1> seen_{kNames};
};

}  // namespace

JsonResult<std::vector<RootGrant>> parse_grant_file(std::string_view text) {
    JsonReader reader(text);
    auto grants = read_record<GrantFileFields>(reader);
    if (!grants) return std::unexpected(grants.error());
    // A complete object may still be followed by other text: `{"roots":[]} x` parses up to the
    // brace and is rejected here.
    if (auto end = reader.end(); !end) return std::unexpected(end.error());
    return grants;
}

// The order of the keys is part of the stored bytes, and library is written even when false. A new
// field also needs a name and a case in RootGrantFields, or it is dropped on the next load.
void write_grant_file(JsonWriter& writer, const std::vector<RootGrant>& grants) {
    writer.begin_object();
    writer.key("roots");
    writer.begin_array();
    for (const RootGrant& grant : grants) {
        writer.begin_object();
        writer.key("id");
        writer.string(grant.id);
        writer.key("label");
        writer.string(grant.label);
        writer.key("path");
        writer.string(grant.path);
        writer.key("library");
        writer.boolean(grant.library);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
}

std::expected<std::vector<RootGrant>, std::string> load_grants(const std::string& approved_file) {
    struct stat info{};
    // The empty list lets the first update_grants in a new folder run its change and create the
    // file.
    if (::stat(approved_file.c_str(), &info) != 0) return std::vector<RootGrant>{};
    auto text = read_whole_file(approved_file);
    if (!text) return std::unexpected("Could not read approved folders: " + os_error_text(text.error()));
    auto grants = parse_grant_file(*text);
    if (!grants) return std::unexpected("Approved folder configuration is invalid: " + grants.error().text());
    return std::move(*grants);
}

std::expected<void, std::string> save_grants(const std::string& approved_file, const std::vector<RootGrant>& grants) {
    // Rejects paths that name no file, such as "" and "/", before any folder is created.
    if (path_components(approved_file).names.empty()) {
        return std::unexpected("The companion configuration path is invalid.");
    }
    std::string folder = parent_path(approved_file);
    if (folder.empty()) folder = ".";  // a bare file name lies in the current folder
    if (auto created = create_folder_with_parents(folder); !created) {
        return std::unexpected("Could not create the configuration folder: " + created.error());
    }

    // Without a random name nothing is written at all.
    auto uuid = random_uuid();
    if (!uuid) return std::unexpected(std::string(kSaveFailure) + uuid.error());
    // The temporary file lies in the target's own folder because a rename cannot cross file
    // systems.
    auto file = TemporaryFile::create(join_path(folder, "approved-roots-" + *uuid + ".tmp"),
                                      TemporaryFile::Creation::exclusive);
    if (!file) return std::unexpected(std::string(kSaveFailure) + os_error_text(file.error()));
    // From here on the temporary file removes itself unless it is published.

    std::string text;
    JsonWriter writer(text, /*pretty=*/true);
    write_grant_file(writer, grants);
    // Checked once after the whole document and before the first write, so text with invalid UTF-8
    // does not reach the disk.
    if (writer.error()) return std::unexpected("Could not serialize approved folders: " + *writer.error());

    if (auto written = file->write(text); !written) {
        return std::unexpected(std::string(kSaveFailure) + os_error_text(written.error()));
    }
    // The content must be on storage before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (auto flushed = file->flush_to_storage(); !flushed) {
        return std::unexpected(std::string(kSaveFailure) + os_error_text(flushed.error()));
    }
    if (auto published = file->publish(approved_file); !published) {
        return std::unexpected("Could not replace approved folders: " + os_error_text(published.error()));
    }
    // The new name is only as durable as the folder entry that holds it.
    if (auto synced = flush_folder_to_storage(folder); !synced) {
        return std::unexpected("Could not replace approved folders: " + os_error_text(synced.error()));
    }
    // Runs once the list is in place and returns nothing, so trouble with the targets does not
    // turn a finished save into a failure.
    remember_saved_targets(approved_file, grants);
    return {};
}

std::expected<void, std::string> update_grants(const std::string& approved_file, const GrantChange& change) {
    // O_CREAT makes the lock file but not its folder, so the folder has to exist before the open.
    if (auto created = create_folder_with_parents(parent_path(approved_file)); !created) {
        return std::unexpected("Could not create the configuration folder: " + created.error());
    }
    // The lock needs a file of its own: each save renames a new file over the grants, and a lock
    // on the replaced one would not stop a process that opens the new one.
    const std::string lock_path = join_path(parent_path(approved_file), "approved-roots.lock");
    // Closing the descriptor releases the lock, whatever happens below.
    struct LockFile {
        // Negative when the open failed, and then not closed. O_CLOEXEC matters because a program
        // started by exec would otherwise inherit the descriptor and keep the lock held.
        int fd;
        ~LockFile() {
            if (fd >= 0) ::close(fd);
        }
    } const lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (lock.fd < 0) return std::unexpected("Could not lock approved folders: " + last_os_error_text());
    // A signal can interrupt the wait with EINTR, which is retried. Each call opens the file anew,
    // so flock also makes threads of one process wait for each other.
    while (::flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected("Could not lock approved folders: " + last_os_error_text());
    }
    auto grants = load_grants(approved_file);
    if (!grants) return std::unexpected(std::move(grants.error()));
    // A change that fails returns before the save, so edits it already made to the in-memory list
    // are discarded.
    if (auto changed = change(*grants); !changed) return changed;
    return save_grants(approved_file, *grants);
}

}  // namespace cinderwick
