// The File Index on disk: writing and loading a 100 MB index (400,000 file
// names in 40,000 folders) against nlohmann-json doing the same work, and
// the peak memory of a load against the file's size.
//
//   index_store_bench [rounds]          (default 5)
//   index_store_bench peak ours|tree <file>   (internal: one load, prints KiB)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "library_index/store/index_files.h"
#include "library_index/store/stored_index.h"

namespace {

using namespace cinderwick;
using cinderwick::bench::median_seconds;

// With kFilesPerFolder this gives 400,000 names. It is also the expected answer in measure_peak,
// where a load with any other folder count makes the child exit with 1.
constexpr std::size_t kFolders = 40'000;
constexpr std::size_t kFilesPerFolder = 10;

// Long, release-style names (the size an index of this many names reaches
// 100 MB with), with some non-ASCII text and the odd character to escape.
LibraryIndex synthetic_index() {
    LibraryIndex index;
    index.roots = {"/Volumes/Media Library/TV Shows", "/Volumes/Archive/Series"};
    for (std::size_t f = 0; f < kFolders; ++f) {
        // f / 10 picks the show and f % 10 + 1 the season, so each f has its own path and the
        // emplace below drops none. For f = 47 the path is "/Volumes/Archive/Series/Show Title
        // Number 4/Season 8". The accented suffix goes by f, not by show: f = 49 gives "Show Title
        // Number 4 (Café)" and Season 10.
        const std::string show = "Show Title Number " + std::to_string(f / 10) + (f % 7 == 0 ? " (Caf\xC3\xA9)" : "");
        const std::string path = index.roots[f % 2] + "/" + show + "/Season " + std::to_string(f % 10 + 1);
        // The remainder keeps the nanoseconds below one second. The largest product here is 39,999
        // * 7919 = 316,752,081, so it would first take effect with more than 126,000 folders.
        Folder folder{Stamp{StampTime{1'700'000'000 + f, static_cast<std::uint32_t>(f * 7919 % 1'000'000'000)}, 4096,
                            16'777'220, 9'000'000 + f},
                      {},
                      {}};
        for (std::size_t e = 0; e < kFilesPerFolder; ++e) {
            std::string name = show + " - S" + std::to_string(f % 10 + 1) + "E" + std::to_string(e + 1) +
                               " - The Rather Long Episode Title Of A Very Verbose Series Part " + std::to_string(e) +
                               " [Bluray-2160p Remux][HDR10+ Dolby Vision][TrueHD Atmos 7.1][HEVC]-ReleaseGroup"
                               "NameThatIsLongEnoughToMatterForTheBenchmarkRunNumber1";
            // One name in ten carries quotes and a backslash, which JSON must escape, so both
            // writers and parsers go through their escape handling.
            if (e == 3) name += " \"Director's Cut\" \\ Extended";
            name += ".mkv";
            folder.files.push_back(std::move(name));
        }
        // Byte order differs from the order of creation: "E10" sorts between "E1" and "E2".
        std::sort(folder.files.begin(), folder.files.end());
        index.folders.emplace(path, std::move(folder));
    }
    return index;
}

nlohmann::json to_tree(const LibraryIndex& index) {
    nlohmann::json folders = nlohmann::json::object();
    for (const auto& [path, folder] : index.folders) {
        const Stamp& stamp = folder.stamp;
        // A folder without a modification time is stored as null, otherwise as a pair such as
        // [1700000000, 0]. Both branches must be json values for the conditional to have one type.
        nlohmann::json modified = stamp.modified
                                      ? nlohmann::json::array({stamp.modified->seconds, stamp.modified->nanoseconds})
                                      : nlohmann::json(nullptr);
        // nlohmann-json turns a braced list into an object when every element is a pair that
        // starts with a string, which is how these nested braces become objects.
        folders[path] = {
            {"stamp",
             {{"modified", modified}, {"length", stamp.length}, {"device", stamp.device}, {"inode", stamp.inode}}},
            {"files", folder.files},
            {"children", folder.children}};
    }
    return {{"version", index.version}, {"roots", index.roots}, {"folders", std::move(folders)}};
}

// The benchmark runs this on the file written by save_library_index, not on the output of to_tree,
// so the keys and the layout of "modified" must match that file. A missing key makes at() throw.
LibraryIndex from_tree(const nlohmann::json& tree) {
    LibraryIndex index;
    index.version = tree.at("version").get<std::uint32_t>();
    index.roots = tree.at("roots").get<std::vector<std::string>>();
    for (const auto& [path, value] : tree.at("folders").items()) {
        const auto& stamp = value.at("stamp");
        Folder folder;
        // Null leaves the optional time empty, the reverse of to_tree. This at() also proves that
        // the key exists before operator[] is used on the const value, where a missing key would
        // be undefined behaviour.
        if (!stamp.at("modified").is_null()) {
            folder.stamp.modified =
                StampTime{stamp["modified"][0].get<std::uint64_t>(), stamp["modified"][1].get<std::uint32_t>()};
        }
        folder.stamp.length = stamp.at("length").get<std::uint64_t>();
        folder.stamp.device = stamp.at("device").get<std::uint64_t>();
        folder.stamp.inode = stamp.at("inode").get<std::uint64_t>();
        folder.files = value.at("files").get<std::vector<std::string>>();
        folder.children = value.at("children").get<std::vector<std::string>>();
        index.folders.emplace(path, std::move(folder));
    }
    return index;
}

// An unreadable file gives an empty string, which json::parse rejects with an exception. The
// stream's buffer and the returned copy exist together for a moment, and this counts towards the
// tree's peak.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

long peak_kib() {
    // ru_maxrss is a high-water mark that never falls, given in KiB on Linux.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Child mode: one load in a fresh process; prints the growth of the peak
// resident size in KiB.
int measure_peak(const std::string& mode, const std::string& file) {
    // Start-up memory is subtracted. The parent could not measure this itself, because building
    // the synthetic index has already raised its own peak.
    const long before = peak_kib();
    std::size_t folders = 0;
    if (mode == "ours") {
        folders = load_library_index(file)->folders.size();
    } else {
        folders = nlohmann::json::parse(read_all(file))["folders"].size();
    }
    // The loaded data is already freed here, but the peak still includes it.
    std::printf("%ld\n", peak_kib() - before);
    return folders == kFolders ? 0 : 1;
}

// Runs this program in peak mode and returns the KiB it printed.
long child_peak(const char* self, const char* mode, const std::string& file) {
    const std::string command = std::string(self) + " peak " + mode + " '" + file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    long kib = -1;
    // -1 means that the child did not start or printed no number. pclose then waits for the child
    // to end, so two peak runs never overlap.
    if (pipe == nullptr || std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
    if (pipe != nullptr) ::pclose(pipe);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    // This must come before synthetic_index, or the child's peak would already include a full
    // index.
    if (argc == 4 && std::string(argv[1]) == "peak") return measure_peak(argv[2], argv[3]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;

    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/cinderwick-index-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string file = folder + "/library-index.json";
    const std::string tree_file = folder + "/tree.json";

    const LibraryIndex index = synthetic_index();
    if (!save_library_index(file, index)) return 1;
    struct stat info{};
    ::stat(file.c_str(), &info);
    // Every MB/s figure uses this size, including the tree's write, whose own output file may
    // differ in length.
    const double megabytes = static_cast<double>(info.st_size) / 1e6;
    std::size_t files = 0;
    for (const auto& entry : index.folders) files += entry.second.files.size();
    std::printf("File Index of %zu folders, %zu file names: %.1f MB\n", index.folders.size(), files, megabytes);

    // Adding each result here keeps the timed work from being optimised away.
    std::size_t sink = 0;
    // Writing: records to a file on disk.
    const double our_write = median_seconds(rounds, [&] { sink += save_library_index(file, index).has_value(); });
    // Building the tree and dumping it are both timed, as is the final flush when the stream
    // closes at the end of the lambda.
    const double tree_write = median_seconds(rounds, [&] {
        std::ofstream out(tree_file, std::ios::binary | std::ios::trunc);
        out << to_tree(index).dump();
        sink += out.good();
    });
    // The ratio is the tree's time over ours: 200 ms against 50 ms prints 4.00x, and 50 ms for 100
    // MB is 2000 MB/s.
    std::printf("write  ours %7.1f ms (%6.0f MB/s)   nlohmann-json %7.1f ms (%6.0f MB/s)   %.2fx faster\n",
                our_write * 1e3, megabytes / our_write, tree_write * 1e3, megabytes / tree_write,
                tree_write / our_write);

    // Loading: a file on disk to records; nlohmann-json parsing the same
    // file into its tree, and into the records.
    const double our_load = median_seconds(rounds, [&] { sink += load_library_index(file)->folders.size(); });
    // Reading the file and destroying the tree fall inside the measured time.
    const double tree_parse =
        median_seconds(rounds, [&] { sink += nlohmann::json::parse(read_all(file))["folders"].size(); });
    const double tree_records =
        median_seconds(rounds, [&] { sink += from_tree(nlohmann::json::parse(read_all(file))).folders.size(); });
    std::printf("load   ours %7.1f ms (%6.0f MB/s)   nlohmann-json parse %7.1f ms (%6.0f MB/s)   %.2fx faster\n",
                our_load * 1e3, megabytes / our_load, tree_parse * 1e3, megabytes / tree_parse, tree_parse / our_load);
    std::printf("       nlohmann-json parse into the records %7.1f ms   %.2fx faster\n", tree_records * 1e3,
                tree_records / our_load);
    // What a refresh needs: the bytes and the table of folder records.
    const double table_load = median_seconds(rounds, [&] { sink += load_stored_index(file)->table.folders.size(); });
    std::printf("table  ours %7.1f ms (%6.0f MB/s)   %.2fx faster than nlohmann-json parse (goal >= 8x)\n",
                table_load * 1e3, megabytes / table_load, tree_parse / table_load);
    // This full comparison is outside the timings, and a difference only prints a warning without
    // changing the exit code.
    if (load_library_index(file) != index) std::printf("WARNING: the loaded index differs from the saved one\n");

    const long ours_kib = child_peak(argv[0], "ours", file);
    const long tree_kib = child_peak(argv[0], "tree", file);
    // The peaks are in KiB, so the file size is converted to KiB as well before the ratios are
    // taken.
    const double file_kib = static_cast<double>(info.st_size) / 1024.0;
    std::printf("peak memory of one load: ours %.0f MB (%.2fx the file)   nlohmann-json %.0f MB (%.2fx the file)\n",
                static_cast<double>(ours_kib) / 1024.0, static_cast<double>(ours_kib) / file_kib,
                static_cast<double>(tree_kib) / 1024.0, static_cast<double>(tree_kib) / file_kib);

    // rmdir removes only an empty folder, so both files go first.
    std::remove(file.c_str());
    std::remove(tree_file.c_str());
    ::rmdir(folder.c_str());
    return sink == 0 ? 1 : 0;
}
