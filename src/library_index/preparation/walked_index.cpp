#include "library_index/preparation/walked_index.h"

#include <algorithm>

#include "library_index/store/folder_member_writer.h"
#include "support/byte_path.h"
#include "support/ordered_work.h"

namespace cinderwick {
namespace {

// Pieces of the folders per thread searching them for names: enough that a
// thread with dense folders does not hold up the others.
constexpr std::size_t kPiecesPerWorker = 4;
// A run of fewer folders is searched sooner than it is handed to a thread.
constexpr std::size_t kFewestFoldersPerPiece = 512;

// The names of a lean index's records, read from its file through a window
// that moves forward as later records ask for later bytes: a few tens of
// kilobytes held, whatever the file's length (a window that stays in the
// processor's cache is read and scanned twice as fast as a larger one).
class FileNames {
public:
    explicit FileNames(const StoredSource& source) : source_(source) {}

    // The bytes of `span` (offsets in the file), asked for in ascending
    // order; nothing when the file changed since it was scanned.
    std::optional<std::string_view> bytes(TextSpan span) {
        const std::uint64_t end = std::uint64_t{span.offset} + span.length;
        if (span.offset < start_ || end > start_ + window_.size()) {
            const std::uint64_t length =
                std::min(std::max<std::uint64_t>(kWindow, span.length), source_.length() - span.offset);
            if (!source_.read(span.offset, length, window_)) return std::nullopt;
            start_ = span.offset;
        }
        return std::string_view(window_).substr(span.offset - start_, span.length);
    }

private:
    static constexpr std::uint64_t kWindow = 32 << 10;  // at least: a longer span takes a window of its own
    const StoredSource& source_;
    std::string window_;
    std::uint64_t start_ = 0;
};

}  // namespace

FolderMap materialise_walked_folders(const WalkedFolders& folders, const StoredIndex* stored) {
    FolderMap result;
    for (const auto& [path, folder] : folders) {
        result.emplace_hint(result.end(), path,
                            folder.stored == nullptr
                                ? folder.listing.unpacked()
                                : stored_listing(stored->table, stored->text(), *folder.stored, folder.listing.stamp));
    }
    return result;
}

WalkedIndex::WalkedIndex(std::vector<std::string> roots, WalkedFolders folders,
                         std::shared_ptr<const StoredIndex> stored, std::vector<bool> kept)
    : roots_(std::move(roots)), folders_(std::move(folders)), stored_(std::move(stored)), kept_(std::move(kept)) {}

std::size_t WalkedIndex::folder_count() const {
    return folders_.size() + static_cast<std::size_t>(std::count(kept_.begin(), kept_.end(), true));
}

template <typename Visit>
void WalkedIndex::visit_folders(Visit&& visit) const {
    auto walked = folders_.begin();
    const auto visit_walked = [&] {
        const auto& [path, folder] = *walked++;
        visit(std::string_view(path), folder.listing.stamp, folder.stored,
              folder.stored == nullptr ? &folder.listing : nullptr);
    };
    for (std::size_t record = 0; record < kept_.size(); ++record) {
        if (!kept_[record]) continue;
        const StoredFolder& stored = stored_->table.folders[record];
        while (walked != folders_.end() && PathOrder{}(walked->first, stored.path)) visit_walked();
        visit(stored.path, stored.stamp, &stored, nullptr);
    }
    while (walked != folders_.end()) visit_walked();
}

std::optional<std::vector<IndexedFile>> WalkedIndex::files_named(
    const std::function<bool(std::string_view name)>& wanted, std::size_t workers) const {
    struct FolderNames {
        std::string_view path;
        const StoredFolder* stored;
        const PackedListing* listing;
    };
    std::vector<FolderNames> folders;
    folders.reserve(folder_count());
    visit_folders([&](std::string_view path, const Stamp& /*stamp*/, const StoredFolder* stored,
                      const PackedListing* listing) { folders.push_back(FolderNames{path, stored, listing}); });
    const StoredSource* const source = stored_ ? stored_->source.get() : nullptr;

    // Each piece is a run of folders; the pieces' finds are joined in order.
    const std::size_t pieces = std::clamp<std::size_t>(
        workers * kPiecesPerWorker, 1, std::max<std::size_t>(folders.size() / kFewestFoldersPerPiece, 1));
    const auto search = [&](std::size_t piece) -> std::optional<std::vector<IndexedFile>> {
        const std::size_t first = folders.size() * piece / pieces;
        const std::size_t end = folders.size() * (piece + 1) / pieces;
        std::optional<FileNames> file_names;
        if (source != nullptr) file_names.emplace(*source);
        std::vector<IndexedFile> found;
        const auto add = [&](std::string_view folder, std::string_view name) {
            if (!wanted(name)) return;
            std::string path = join_path(folder, name);
            const std::size_t name_start = path.size() - name.size();
            found.push_back(IndexedFile{std::move(path), name_start});
        };
        for (std::size_t at = first; at < end; ++at) {
            const FolderNames& folder = folders[at];
            if (folder.listing != nullptr) {
                for (const std::string_view name : folder.listing->files()) add(folder.path, name);
            } else if (file_names) {
                // A lean scan takes only canonical files.
                const auto list_text = file_names->bytes(folder.stored->files);
                if (!list_text) return std::nullopt;
                CanonicalNames list(*list_text);
                while (const auto name = list.next()) add(folder.path, *name);
            } else {
                visit_stored_names(stored_->table, stored_->text(), folder.stored->files,
                                   [&](std::string_view name) { add(folder.path, name); });
            }
        }
        return found;
    };
    std::optional<std::vector<IndexedFile>> found(std::in_place);
    compute_in_order(pieces, pieces > 1 && workers > 1 ? workers - 1 : 0, search,
                     [&](std::size_t, std::optional<std::vector<IndexedFile>> piece) {
                         if (!found) return;
                         if (!piece) {
                             found.reset();
                             return;
                         }
                         found->insert(found->end(), std::make_move_iterator(piece->begin()),
                                       std::make_move_iterator(piece->end()));
                     });
    return found;
}

LibraryIndex WalkedIndex::materialise() const {
    FolderMap folders;
    visit_folders(
        [&](std::string_view path, const Stamp& stamp, const StoredFolder* stored, const PackedListing* listing) {
            folders.emplace_hint(folders.end(), path,
                                 listing != nullptr ? listing->unpacked()
                                                    : stored_listing(stored_->table, stored_->text(), *stored, stamp));
        });
    return LibraryIndex{LibraryIndex::kVersion, roots_, std::move(folders)};
}

void WalkedIndex::write(JsonWriter& writer) const {
    write_index_record(writer, LibraryIndex::kVersion, roots_, [&](JsonWriter& out) {
        FolderMemberWriter members(out, stored_.get());
        visit_folders(
            [&](std::string_view path, const Stamp& stamp, const StoredFolder* stored, const PackedListing* listing) {
                if (listing != nullptr) {
                    members.write_listing(path, *listing);
                } else {
                    members.write_stored(path, *stored, stamp);
                }
            });
        members.finish();
    });
}

}  // namespace cinderwick
