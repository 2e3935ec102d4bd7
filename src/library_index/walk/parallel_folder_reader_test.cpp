#include "library_index/walk/parallel_folder_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library_index/preparation/index_preparation.h"
#include "library_index/store/index_files.h"
#include "library_index_prepare/synthetic_library.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::make_folders;
using testing::read_file;
using testing::SteppingClock;
using testing::TemporaryFolder;

namespace fs = std::filesystem;

// Permission bits bind this thread, and the threads it starts, while the
// guard lives, also when the tests run as root: the two capabilities that
// override them leave the effective set.
class PermissionBitsBind {
public:
    PermissionBitsBind() {
        if (::geteuid() != 0) return;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct bound[2] = {saved_[0], saved_[1]};
        bound[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, bound) == 0;
    }
    ~PermissionBitsBind() {
        if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    PermissionBitsBind(const PermissionBitsBind&) = delete;
    PermissionBitsBind& operator=(const PermissionBitsBind&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// Everything one preparation leaves behind.
struct Outcome {
    std::string error;  // empty on success
    IndexProgress counts;
    std::string index_file;
    std::string status_file;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "error: " << outcome.error << "\ncounts: " << outcome.counts.files << " files, " << outcome.counts.folders
         << " folders, " << outcome.counts.refreshed << " refreshed\nindex: " << outcome.index_file
         << "\nstatus: " << outcome.status_file;
}

std::string contents(const std::string& path) { return exists(path) ? read_file(path) : "(none)"; }

// One index in a folder of its own, prepared by one kind of reader.
class Preparer {
public:
    // `from_stored`: refreshes start from the stored folders where they can;
    // `lean`: no index is wanted back, so the stored one is held lean.
    Preparer(const std::string& folder, std::size_t readers, std::optional<std::chrono::nanoseconds> budget,
             bool from_stored = true, bool lean = false)
        : index_path_(folder + "/library-index.json"),
          readers_(readers),
          budget_(budget),
          from_stored_(from_stored),
          lean_(lean) {
        make_folders(folder);
        // Every change the tests make is long settled by then.
        clock_.wall = StampTime{static_cast<std::uint64_t>(::time(nullptr)) + 86'400, 0};
    }

    // Steps until the index is ready or the walk fails.
    Outcome prepare(const std::vector<std::string>& roots) {
        PreparationSettings settings;
        settings.clock = &clock_;
        settings.budget = budget_;
        settings.folder_readers = readers_;
        settings.refresh_from_stored = from_stored_;
        settings.index_unwanted = lean_;
        Outcome outcome;
        for (int step = 0;; ++step) {
            ::testing::internal::CaptureStderr();
            auto prepared = prepare_index(index_path_, roots, settings);
            (void)::testing::internal::GetCapturedStderr();
            if (!prepared) {
                outcome.error = prepared.error();
                outcome.counts = {};
                break;
            }
            outcome.counts = prepared->counts;
            if (prepared->finished) break;
            EXPECT_LT(step, 10'000) << "the walk does not end";
            if (step >= 10'000) break;
        }
        outcome.index_file = contents(index_path_);
        outcome.status_file = contents(status_file_path(index_path_));
        EXPECT_FALSE(exists(preparation_file_path(index_path_)));
        return outcome;
    }

private:
    std::string index_path_;
    std::size_t readers_;
    std::optional<std::chrono::nanoseconds> budget_;
    bool from_stored_;
    bool lean_;
    SteppingClock clock_{1ms};
};

// Changes that may meet a folder this process cannot enter; they then
// change nothing.
bool taken(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}
bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }
void put_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// A library of random folders and files, changed at random.
class RandomLibrary {
public:
    RandomLibrary(std::string root, unsigned seed) : root_(std::move(root)), random_(seed) {
        make_folders(root_);
        grow(root_, 0);
    }

    // A few changes anywhere below the root (the root stays).
    void change() {
        const int changes = pick(1, 4);
        for (int i = 0; i < changes; ++i) change_once();
    }

    // Every folder readable again.
    void unlock() const {
        for (const auto& entry :
             fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied)) {
            if (entry.is_directory(ignored_) && !entry.is_symlink(ignored_)) ::chmod(entry.path().c_str(), 0755);
        }
    }

    // A new folder in the root that cannot be read: the next walk must read
    // it, and fails.
    void lock_new_folder() const {
        const std::string folder = root_ + "/Locked";
        ASSERT_TRUE(make_folder(folder));
        ::chmod(folder.c_str(), 0);
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string name() {
        // Names that sort in telling ways, and one that is not UTF-8.
        static const char* const kNames[] = {"a",        "A",      "a b",      "Season 1",          "Season 10",
                                             "Season 2", "Show",   "show.nfo", "\xC3\xA9t\xC3\xA9", "z",
                                             "Extras",   "bad\xFF"};
        const std::string chosen = kNames[pick(0, static_cast<int>(std::size(kNames)) - 1)];
        return pick(0, 2) == 0 ? chosen : chosen + std::to_string(pick(1, 9));
    }

    void grow(const std::string& folder, int depth) {
        const int files = pick(0, 3);
        for (int i = 0; i < files; ++i) put_file(folder + "/" + name() + ".mkv");
        if (depth >= 4) return;
        const int folders = pick(0, depth == 0 ? 5 : 3);
        for (int i = 0; i < folders; ++i) {
            const std::string child = folder + "/" + name();
            if (!taken(child) && make_folder(child)) grow(child, depth + 1);
        }
    }

    // The folders below the root (not the root), and its files, that this
    // process can reach.
    std::vector<std::string> entries(bool folders) const {
        std::vector<std::string> found;
        for (const auto& entry :
             fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied)) {
            const bool folder = entry.is_directory(ignored_) && !entry.is_symlink(ignored_);
            if (folder == folders && (folders || entry.is_regular_file(ignored_))) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string any(const std::vector<std::string>& paths) {
        return paths[static_cast<std::size_t>(pick(0, static_cast<int>(paths.size()) - 1))];
    }

    void change_once() {
        const std::vector<std::string> folders = entries(true);
        const std::vector<std::string> files = entries(false);
        std::vector<std::string> places = folders;
        places.push_back(root_);
        switch (pick(0, 8)) {
            case 0:  // a new file
                put_file(any(places) + "/" + name() + ".mkv");
                break;
            case 1:  // a file removed or renamed
            case 2:
                if (!files.empty()) {
                    const std::string file = any(files);
                    if (pick(0, 1) == 0) {
                        fs::remove(file, ignored_);
                    } else {
                        fs::rename(file, fs::path(file).parent_path() / (name() + ".mkv"), ignored_);
                    }
                }
                break;
            case 3:  // a new folder, maybe with more in it
                if (const std::string folder = any(places) + "/" + name(); !taken(folder) && make_folder(folder)) {
                    if (pick(0, 1) == 0) grow(folder, 3);
                }
                break;
            case 4:  // a folder removed or renamed
                if (!folders.empty()) {
                    const std::string folder = any(folders);
                    if (pick(0, 1) == 0) {
                        fs::remove_all(folder, ignored_);
                    } else {
                        fs::rename(folder, fs::path(folder).parent_path() / name(), ignored_);
                    }
                }
                break;
            case 5:  // a folder replaced by a file of its name
                if (!folders.empty()) {
                    const std::string folder = any(folders);
                    fs::remove_all(folder, ignored_);
                    put_file(folder);
                }
                break;
            case 6:  // a link to a folder, which the index leaves out
                (void)::symlink(any(places).c_str(), (any(places) + "/" + name()).c_str());
                break;
            case 7:  // a folder that cannot be read or searched
                if (!folders.empty()) {
                    const std::string folder = any(folders);
                    ::chmod(folder.c_str(), pick(0, 1) == 0 ? 0 : 0311);
                }
                break;
            default:  // every folder readable again
                unlock();
                break;
        }
    }

    std::string root_;
    std::mt19937 random_;
    mutable std::error_code ignored_;
};

// Random libraries, changed at random between preparations: with workers
// reading ahead, refreshing from the stored folders (also held lean), and
// stepping through small budgets, a preparation leaves exactly the bytes and
// texts of one walk reading each folder in turn.
class ReadAhead : public ::testing::TestWithParam<unsigned> {
protected:
    void TearDown() override { library.unlock(); }

    TemporaryFolder home;
    std::vector<std::string> roots{home.at("media/Films"), home.at("media/TV")};
    RandomLibrary library{roots[1], GetParam()};
    PermissionBitsBind permissions;
};

TEST_P(ReadAhead, LeavesTheBytesAndTextsOfAWalkInPlace) {
    make_folders(roots[0] + "/Film");
    Preparer in_place(home.at("in place"), 0, std::nullopt, false);
    Preparer ahead(home.at("ahead"), 4, std::nullopt, false);
    Preparer from_stored(home.at("from stored"), 0, std::nullopt);
    Preparer from_stored_ahead(home.at("from stored ahead"), 4, std::nullopt);
    Preparer lean(home.at("lean"), 2, std::nullopt, true, true);
    Preparer stepping_lean(home.at("stepping lean"), 0, 3ms, true, true);
    Preparer stepping_ahead(home.at("stepping ahead"), 3, 4ms);
    Preparer stepping(home.at("stepping"), 0, 3ms);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) library.change();
        // Every seed compares at least one failure.
        if (round == 6) library.lock_new_folder();
        const Outcome expected = in_place.prepare(roots);
        if (round == 6) {
            EXPECT_NE(expected.error, "");
        }
        ASSERT_EQ(ahead.prepare(roots), expected);
        ASSERT_EQ(from_stored.prepare(roots), expected);
        ASSERT_EQ(from_stored_ahead.prepare(roots), expected);
        ASSERT_EQ(lean.prepare(roots), expected);
        ASSERT_EQ(stepping_lean.prepare(roots), expected);
        ASSERT_EQ(stepping_ahead.prepare(roots), expected);
        ASSERT_EQ(stepping.prepare(roots), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReadAhead, ::testing::Range(1U, 13U));

}  // namespace
}  // namespace cinderwick
