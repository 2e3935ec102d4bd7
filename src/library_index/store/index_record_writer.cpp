// Writers of the File Index records, keys in their declared order.
#include "library_index/store/index_records.h"

namespace cinderwick {
namespace {

// An empty vector still gives [], so the key before it keeps a value; readers require these keys
// even when there is nothing to list. The vector's order is written as it stands, without sorting.
void write_paths(JsonWriter& writer, const std::vector<std::string>& paths) {
    writer.begin_array();
    for (const std::string& path : paths) writer.string(path);
    writer.end_array();
}

}  // namespace

void write_record(JsonWriter& writer, const Stamp& stamp) {
    writer.begin_object();
    writer.key("modified");
    // The time is one array of seconds and then nanoseconds, as in [1700000000,999999999]. Without
    // a time the key is still written, with null.
    if (stamp.modified) {
        writer.begin_array();
        writer.unsigned_number(stamp.modified->seconds);
        writer.unsigned_number(stamp.modified->nanoseconds);
        writer.end_array();
    } else {
        writer.null();
    }
    writer.key("length");
    writer.unsigned_number(stamp.length);
    writer.key("device");
    writer.unsigned_number(stamp.device);
    writer.key("inode");
    writer.unsigned_number(stamp.inode);
    writer.end_object();
}

void write_record(JsonWriter& writer, const Folder& folder) {
    writer.begin_object();
    writer.key("stamp");
    write_record(writer, folder.stamp);
    writer.key("files");
    write_paths(writer, folder.files);
    writer.key("children");
    write_paths(writer, folder.children);
    writer.end_object();
}

// Has to keep the same keys in the same order as the Folder overload, since both write the same
// record. The two texts are passed on unchecked, so each must be a complete array: an empty list
// is [] and not an empty text.
void write_record(JsonWriter& writer, const Stamp& stamp, std::string_view files_json, std::string_view children_json) {
    writer.begin_object();
    writer.key("stamp");
    write_record(writer, stamp);
    writer.key("files");
    writer.raw_value(files_json);
    writer.key("children");
    writer.raw_value(children_json);
    writer.end_object();
}

// The callback runs once, inside the open "folders" object, and before this function returns. It
// may therefore capture locals by reference, but it must write only key and value pairs and close
// whatever it opens. Writing nothing leaves {}.
void write_index_record(JsonWriter& writer, std::uint32_t version, const std::vector<std::string>& roots,
                        const std::function<void(JsonWriter&)>& write_folders) {
    writer.begin_object();
    writer.key("version");
    writer.unsigned_number(version);
    writer.key("roots");
    write_paths(writer, roots);
    writer.key("folders");
    writer.begin_object();
    write_folders(writer);
    writer.end_object();
    writer.end_object();
}

void write_record(JsonWriter& writer, const LibraryIndex& index) {
    write_index_record(writer, index.version, index.roots, [&](JsonWriter& out) {
        // The map iterates in PathOrder, which gives the path order that write_index_record
        // expects of its callback.
        for (const auto& [path, folder] : index.folders) {
            out.key(path);
            write_record(out, folder);
        }
    });
}

void write_record(JsonWriter& writer, const IndexProgress& counts) {
    writer.begin_object();
    writer.key("files");
    writer.unsigned_number(counts.files);
    writer.key("folders");
    writer.unsigned_number(counts.folders);
    writer.key("refreshed");
    writer.unsigned_number(counts.refreshed);
    writer.end_object();
}

void write_record(JsonWriter& writer, const Preparation& preparation) {
    writer.begin_object();
    writer.key("index");
    write_record(writer, preparation.index);
    writer.key("pending");
    // The order carries meaning here: the last entry is the folder visited next.
    write_paths(writer, preparation.pending);
    writer.key("counts");
    write_record(writer, preparation.counts);
    writer.end_object();
}

void write_record(JsonWriter& writer, const SavedStatus& status) {
    writer.begin_object();
    writer.key("roots");
    write_paths(writer, status.roots);
    writer.key("ready");
    writer.boolean(status.ready);
    writer.key("files");
    writer.unsigned_number(status.files);
    writer.key("folders");
    writer.unsigned_number(status.folders);
    // Unlike "modified", a missing error leaves out its key altogether. An error that is present
    // but empty is still written.
    if (status.error) {
        writer.key("error");
        writer.string(*status.error);
    }
    writer.end_object();
}

}  // namespace cinderwick
