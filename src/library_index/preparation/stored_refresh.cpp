#include "library_index/preparation/stored_refresh.h"

#include <algorithm>

#include "library_index/walk/folder_reader.h"
#include "library_index/walk/settled_stamp.h"
#include "support/byte_path.h"

namespace cinderwick {
namespace {

// How many records pass between two questions to `keep_going`, and between
// two readings of the wall clock for the stamps' settling.
constexpr std::uint32_t kRecordsBetweenQuestions = 64;

class Refresh {
public:
    Refresh(const StoredListings& stored, const StoredTree& tree, std::vector<std::optional<Stamp>> stamps,
            const BetweenStamps& between_stamps, IndexClock& clock, const std::function<bool()>& keep_going)
        : stored_(stored),
          folders_(stored.index().table.folders),
          tree_(tree),
          stamps_(std::move(stamps)),
          reader_(&stored, between_stamps),
          fresh_reader_(nullptr, between_stamps),
          clock_(clock),
          keep_going_(keep_going),
          reached_(folders_.size()),
          read_listings_(folders_.size()),
          hole_reached_(tree.holes.size()),
          hole_listings_(tree.holes.size()) {
        result_.kept.assign(folders_.size(), false);
    }

    std::optional<StoredRefresh> run() {
        std::size_t next_hole = 0;
        // The holes before `record` in the table's order (all of them for
        // the end of the table).
        const auto visit_holes_before = [&](std::uint32_t record) {
            for (; next_hole < tree_.holes.size() && tree_.holes[next_hole].next_record <= record; ++next_hole) {
                if (!visit_hole(next_hole)) return false;
            }
            return true;
        };
        for (std::uint32_t record = 0; record < folders_.size(); ++record) {
            if (record % kRecordsBetweenQuestions == 0) {
                if (!keep_going_()) return std::nullopt;
                now_ = clock_.wall_time();
            }
            if (!visit_holes_before(record)) return std::nullopt;
            if (!reached(record)) continue;
            reached_[record] = true;
            const std::optional<Stamp>& stamp = stamps_[record];
            if (stamp && reusable(folders_[record], *stamp)) {
                keep(record);
            } else if (!visit(record)) {
                return std::nullopt;
            }
        }
        if (!visit_holes_before(static_cast<std::uint32_t>(folders_.size()))) return std::nullopt;
        if (exceeds_index_limits(result_.counts)) return std::nullopt;
        return std::move(result_);
    }

private:
    // A walk would visit the record: it is a root, or its parent was
    // visited and still holds it.
    bool reached(std::uint32_t record) const {
        return reached_below(tree_.parent[record], final_component(folders_[record].path));
    }

    // A walk would visit the folder `name` of `parent` (a record, a hole or
    // kRoot): a root, or one whose parent was visited and still holds it.
    bool reached_below(std::uint32_t parent, std::string_view name) const {
        if (parent == StoredTree::kRoot) return true;
        const PackedListing* listing = nullptr;
        if (StoredTree::is_record(parent)) {
            if (!reached_[parent]) return false;
            listing = read_listings_[parent];
        } else {
            const std::size_t hole = parent - StoredTree::kFirstHole;
            if (!hole_reached_[hole]) return false;
            listing = hole_listings_[hole];
        }
        return listing == nullptr || std::ranges::binary_search(listing->children(), name);
    }

    // The walk would reuse the record as it stands with `stamp`.
    bool reusable(const StoredFolder& folder, const Stamp& stamp) const {
        return folder.single_component_names && stored_.proves_unchanged(folder.stamp, stamp) &&
               settled_stamp(stamp, now_) == stamp;
    }

    void keep(std::uint32_t record) {
        result_.kept[record] = true;
        ++result_.counts.folders;
        result_.counts.files += folders_[record].file_count;
    }

    // Visits the record as a walk would: reused when its stamp now proves
    // it unchanged, otherwise read with the subfolders it gained.
    bool visit(std::uint32_t record) {
        const StoredFolder& folder = folders_[record];
        std::string path(folder.path);
        const std::uint32_t parent = tree_.parent[record];
        auto visited = reader_.visit(path, StoredTree::is_record(parent) ? &folders_[parent] : nullptr);
        now_ = clock_.wall_time();
        if (!visited) return false;
        if (visited->reused != nullptr) {
            if (!reusable(folder, visited->stamp)) return false;
            keep(record);
            return true;
        }
        const std::vector<std::string_view> stored_children = children_of(folder);
        read_listings_[record] =
            add_read_listing(std::move(path), std::move(visited->listing), [&](std::string_view child) {
                return std::binary_search(stored_children.begin(), stored_children.end(), child);
            });
        return read_listings_[record] != nullptr;
    }

    // Reads a hole a walk would visit from disk, as a walk does: its
    // subfolders that have records or holes of their own come in the
    // table's order, the others are new.
    bool visit_hole(std::size_t number) {
        const StoredTree::Hole& hole = tree_.holes[number];
        if (!reached_below(hole.parent, final_component(hole.path))) return true;
        hole_reached_[number] = true;
        std::string path = hole.path;
        auto visited = reader_.visit(path, nullptr);
        now_ = clock_.wall_time();
        if (!visited || visited->reused != nullptr) return false;
        hole_listings_[number] = add_read_listing(
            std::move(path), std::move(visited->listing),
            [&](std::string_view child) { return std::ranges::find(hole.children, child) != hole.children.end(); });
        return hole_listings_[number] != nullptr;
    }

    // Takes a listing read from disk as a walk does: its stamp settled, its
    // counts added, and the subfolders that `known` does not tell of walked
    // as new. The listing as kept; nothing when the walk below it fails.
    template <typename Known>
    const PackedListing* add_read_listing(std::string path, PackedListing listing, const Known& known) {
        listing.stamp = settled_stamp(listing.stamp, now_);
        add_listing_counts(listing);
        for (const std::string_view child : listing.children()) {
            if (!known(child) && !walk_new(join_path(path, child))) return nullptr;
        }
        const auto inserted = result_.folders.emplace(std::move(path), WalkedFolder{std::move(listing), nullptr});
        return inserted.second ? &inserted.first->second.listing : nullptr;
    }

    void add_listing_counts(const PackedListing& listing) {
        ++result_.counts.folders;
        ++result_.counts.refreshed;
        result_.counts.files += listing.files().size();
    }

    // The subfolders the stored record holds, ascending.
    std::vector<std::string_view> children_of(const StoredFolder& folder) const {
        const StoredIndex& index = stored_.index();
        std::vector<std::string_view> children;
        visit_stored_names(index.table, index.text(), folder.children,
                           [&](std::string_view name) { children.push_back(name); });
        return children;
    }

    // Walks a folder the stored index does not know, and all below it.
    bool walk_new(std::string path) {
        IndexWalk walk{{}, {std::move(path)}, {}, {}};
        while (!walk.pending.empty()) {
            if (!keep_going_() || !visit_next_folder(walk, nullptr, fresh_reader_, clock_)) return false;
        }
        for (auto& [walked_path, folder] : walk.folders) {
            if (!result_.folders.emplace(walked_path, std::move(folder)).second) return false;
        }
        result_.counts.folders += walk.counts.folders;
        result_.counts.refreshed += walk.counts.refreshed;
        result_.counts.files += walk.counts.files;
        return true;
    }

    const StoredListings& stored_;
    const std::vector<StoredFolder>& folders_;
    const StoredTree& tree_;
    std::vector<std::optional<Stamp>> stamps_;
    FolderReaderInPlace reader_;
    FolderReaderInPlace fresh_reader_;
    IndexClock& clock_;
    StampTime now_;  // the wall time, read again every few records and after each visit
    const std::function<bool()>& keep_going_;
    std::vector<bool> reached_;
    // For each record read from disk: its listing now.
    std::vector<const PackedListing*> read_listings_;
    // For each hole: whether a walk visits it, and then its listing.
    std::vector<bool> hole_reached_;
    std::vector<const PackedListing*> hole_listings_;
    StoredRefresh result_;
};

}  // namespace

std::optional<StoredRefresh> refresh_from_stored(const StoredListings& stored, CheckedTree checked,
                                                 const BetweenStamps& between_stamps, IndexClock& clock,
                                                 const std::function<bool()>& keep_going) {
    return Refresh(stored, checked.tree, std::move(checked.stamps), between_stamps, clock, keep_going).run();
}

}  // namespace cinderwick
