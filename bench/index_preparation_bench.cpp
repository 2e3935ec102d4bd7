// File Index preparation on a synthetic library of about 300,000 empty files
// in about 27,000 folders (300 shows of 8 seasons with 12 episodes and
// extras, plus a second library ten times smaller), with warm caches:
//  - full preparation (no previous index) against `find ROOTS -type f | wc -l`
//    and against updatedb building a private database from scratch;
//  - unchanged refresh (bounded step, index ready, no index wanted back, as
//    for "list_roots") against updatedb's incremental run and against a
//    bare walk that only lstats every folder;
//  - loading the index (whole, and lean as that refresh holds it) against
//    a plain read of the file;
//  - one changed folder against the unchanged refresh;
//  - memory growth of a full preparation and of an unchanged refresh
//    against the index file's size;
//  - the unchanged refresh as a whole process (the host answering
//    "list_roots" with "prepare_index" over the same library) against the
//    floors of any refresh, two small C programs: every known folder
//    lstat'ed one after another (the sequential floor), and the same lstats
//    shared among one thread per core with nothing but the final join (the
//    parallel floor);
//  - each worker pool against no pool: the unchanged refresh (the stamp
//    check) and the full preparation (the parallel folder reader).
// Every figure names the processors it ran on (taskset -c 0,1 for two).
// The library is built once under /tmp and reused by later runs.
//
//   index_preparation_bench [rounds [scale]]   (default 5 rounds, medians shown;
//                                               scale 3: a library three times larger)
//   CINDERWICK_BENCH_FOLDER_READERS=N           (workers reading folders ahead;
//                                               0: one folder after another)
//   index_preparation_bench child <mode> ...   (internal, see run_child)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "approved_folders/grant_store.h"
#include "bench_support.h"
#include "library_index/preparation/index_preparation.h"
#include "library_index/store/index_files.h"
#include "library_index/store/stored_index.h"
#include "support/platform.h"

extern char** environ;

namespace {

using namespace cinderwick;
using Seconds = std::chrono::duration<double>;

// The library's size: 1 for the standard library, 3 for one three times
// larger (kept beside it). Set once by main.
int library_scale = 1;

std::string library() {
    const std::string standard = "/tmp/cinderwick-bench-library-v1";
    return library_scale == 1 ? standard : standard + "-x" + std::to_string(library_scale);
}
constexpr std::int64_t kLongAgo = 1'672'531'200;  // 2023-01-01: every stamp counts as settled

// --- The synthetic library ---------------------------------------------------

const char* const kExtras[] = {"Behind The Scenes", "Deleted Scenes", "Featurettes", "Interviews", "Scenes", "Shorts",
                               "Trailers",          "Other"};
const char* const kLanguages[] = {"en", "de", "fr", "es", "it", "nl"};

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
}

void folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) std::abort();
}

std::string two_digits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string show_title(int number) {
    return "Synthetic Show Title " + std::to_string(number) + " (" + std::to_string(1990 + number % 30) + ")";
}

// One show: 82 folders and 909 files.
void make_show(const std::string& root, int number) {
    const std::string title = show_title(number);
    const std::string show = root + "/" + title;
    folder(show);
    for (const char* art : {"tvshow.nfo", "poster.jpg", "fanart.jpg", "banner.jpg", "clearlogo.png"}) {
        touch(show + "/" + art);
    }
    folder(show + "/Extras");
    for (int season = 1; season <= 8; ++season) {
        const std::string season_folder = show + "/Season " + two_digits(season);
        folder(season_folder);
        folder(season_folder + "/Subs");
        touch(season_folder + "/season" + two_digits(season) + "-poster.jpg");
        for (int episode = 1; episode <= 12; ++episode) {
            const std::string base = title + " - S" + two_digits(season) + "E" + two_digits(episode) +
                                     " - Episode Title Number " + std::to_string(episode);
            touch(season_folder + "/" + base + ".mkv");
            touch(season_folder + "/" + base + ".nfo");
            touch(season_folder + "/" + base + "-thumb.jpg");
            for (const char* language : kLanguages) touch(season_folder + "/Subs/" + base + "." + language + ".srt");
        }
        for (int extra = 0; extra < 8; ++extra) {
            const std::string extras = season_folder + "/" + kExtras[extra];
            folder(extras);
            if (extra % 2 == 0) touch(extras + "/" + kExtras[extra] + " S" + two_digits(season) + ".mkv");
        }
    }
}

void date_every_folder(const std::string& root) {
    const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->is_directory()) ::utimensat(AT_FDCWD, it->path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    ::utimensat(AT_FDCWD, root.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> library_roots() { return {library() + "/Anime", library() + "/TV"}; }

void ensure_library() {
    const std::string marker = library() + "/.complete";
    struct stat info{};
    if (::stat(marker.c_str(), &info) == 0) return;
    std::printf("building the synthetic library in %s (once) ...\n", library().c_str());
    std::fflush(stdout);
    std::filesystem::remove_all(library());
    folder(library());
    const auto roots = library_roots();
    folder(roots[0]);
    folder(roots[1]);
    for (int show = 0; show < 30 * library_scale; ++show) make_show(roots[0], show);
    for (int show = 0; show < 300 * library_scale; ++show) make_show(roots[1], show);
    date_every_folder(roots[0]);
    date_every_folder(roots[1]);
    touch(marker);
}

// --- Child processes -----------------------------------------------------------

// Wall-clock and processor time (user and system) of one measurement. The
// processor time is the steadier figure on a machine shared with others.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double cpu_seconds(const rusage& usage) {
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time of this process so far.
double own_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpu_seconds(usage);
}

struct ChildRun {
    std::string output;
    Timing timing;  // the whole process, with everything it waited for
    long peak_kib = 0;
};

// `input`: a file for its standard input (else it inherits this one's);
// `home`: its HOME, in an environment of nothing else.
ChildRun spawn(const std::vector<std::string>& arguments, const char* input = nullptr, const char* home = nullptr) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (input != nullptr) posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    std::string home_variable = home != nullptr ? std::string("HOME=") + home : "";
    char* home_environment[] = {home_variable.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), home != nullptr ? home_environment : environ) !=
        0) {
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, std::size_t(got));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    run.timing = Timing{Seconds(std::chrono::steady_clock::now() - start).count(), cpu_seconds(usage)};
    run.peak_kib = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", arguments[0].c_str());
        std::exit(1);
    }
    return run;
}

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A child measures the part that matters itself and prints "wall cpu" first.
Timing timing_printed_by(const ChildRun& run) {
    Timing timing;
    if (std::sscanf(run.output.c_str(), "%lf %lf", &timing.wall, &timing.cpu) != 2) {
        std::fprintf(stderr, "unexpected child output: %s\n", run.output.c_str());
        std::exit(1);
    }
    return timing;
}

struct Prepared {
    Timing timing;
    Timing whole;  // the whole process, start and exit included
    unsigned long long folders = 0, refreshed = 0;
    bool paused = false;
    long peak_kib = 0;
    long anonymous_kib = 0;  // held at the end, with the result
};

// One preparation in a fresh process: "bounded" (the 2 s step) or "full"
// (no budget). The child times the call itself.
Prepared prepare(const std::string& index_path, const std::string& mode) {
    std::vector<std::string> arguments{self(), "child", "prepare", index_path, mode};
    for (const std::string& root : library_roots()) arguments.push_back(root);
    const ChildRun run = spawn(arguments);
    Prepared prepared;
    char state[16] = {};
    if (std::sscanf(run.output.c_str(), "%lf %lf %llu %llu %15s %ld", &prepared.timing.wall, &prepared.timing.cpu,
                    &prepared.folders, &prepared.refreshed, state, &prepared.anonymous_kib) != 6) {
        std::fprintf(stderr, "unexpected preparation output: %s\n", run.output.c_str());
        std::exit(1);
    }
    prepared.paused = std::string(state) == "paused";
    prepared.peak_kib = run.peak_kib;
    prepared.whole = run.timing;
    return prepared;
}

// The same with no worker pool: every folder read and every stamp taken
// by the calling thread.
Prepared prepare_without_pool(const std::string& index_path, const std::string& mode) {
    const char* const chosen = std::getenv("CINDERWICK_BENCH_FOLDER_READERS");
    const std::string kept = chosen != nullptr ? chosen : "";
    ::setenv("CINDERWICK_BENCH_FOLDER_READERS", "0", 1);
    Prepared prepared = prepare(index_path, mode);
    if (chosen != nullptr) {
        ::setenv("CINDERWICK_BENCH_FOLDER_READERS", kept.c_str(), 1);
    } else {
        ::unsetenv("CINDERWICK_BENCH_FOLDER_READERS");
    }
    return prepared;
}

// One lstat floor as a whole process over the folders listed in `list`.
Timing lstat_floor(const std::string& list, std::size_t threads) {
    return spawn({LSTAT_FLOOR, std::to_string(threads), list}).timing;
}

// Anonymous memory of this process now, in KiB (mapped file pages left out).
long anonymous_kib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

// Times `work` in this process and prints "wall cpu" and what it returns.
template <typename Work>
void print_timed(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = own_cpu_seconds();
    const std::string result = work();
    std::printf("%.6f %.6f %s\n", Seconds(std::chrono::steady_clock::now() - start).count(),
                own_cpu_seconds() - cpu_start, result.c_str());
}

int run_child(int argc, char** argv) {
    const std::string mode = argv[2];
    if (mode == "idle") {
        std::printf("%ld\n", anonymous_kib());
        return 0;
    }
    if (mode == "prepare" && argc >= 5) {
        const std::string index_path = argv[3];
        // As the host prepares for "list_roots".
        PreparationSettings settings;
        settings.index_unwanted = true;
        if (std::string(argv[4]) == "bounded") settings.budget = kPreparationStepBudget;
        // Workers reading folders ahead of the walk: as the host chooses
        // unless the variable sets a number (0: one folder after another).
        if (const char* readers = std::getenv("CINDERWICK_BENCH_FOLDER_READERS")) {
            settings.folder_readers = std::strtoul(readers, nullptr, 10);
        }
        const std::vector<std::string> roots(argv + 5, argv + argc);
        // The result outlives the timing: freeing it is not part of the work.
        std::expected<IndexPreparation, std::string> prepared;
        print_timed([&] {
            prepared = prepare_index(index_path, roots, settings);
            if (!prepared) return std::string("failed");
            return std::to_string(prepared->counts.folders) + " " + std::to_string(prepared->counts.refreshed) +
                   (prepared->finished ? " ready" : " paused");
        });
        std::printf("%ld\n", anonymous_kib());  // with the result still held
        if (!prepared) std::fprintf(stderr, "%s\n", prepared.error().c_str());
        return prepared ? 0 : 1;
    }
    if ((mode == "load" || mode == "lean-load") && argc == 4) {
        // What a refresh holds of the index: the bytes and the table of
        // folder records, or (lean, for "list_roots") only paths, stamps and
        // lists of subfolders.
        std::shared_ptr<const StoredIndex> index;
        print_timed([&] {
            index = mode == "load" ? load_stored_index(argv[3]) : load_lean_stored_index(argv[3]);
            return std::to_string(index ? index->table.folders.size() : 0);
        });
        return index ? 0 : 1;
    }
    if (mode == "read" && argc == 4) {
        // The floor of any load: the file's bytes, from the page cache, read
        // as the load reads them.
        std::optional<RecordBytes> bytes;
        print_timed([&] {
            bytes = RecordBytes::load(argv[3]);
            return std::to_string(bytes ? bytes->text().size() : 0);
        });
        return bytes ? 0 : 1;
    }
    if (mode == "folder-list" && argc == 5) {
        // The folders of the index, one a line, for the lstat floors.
        const auto index = load_stored_index(argv[3]);
        FILE* list = index ? std::fopen(argv[4], "w") : nullptr;
        if (list == nullptr) return 1;
        for (const StoredFolder& folder : index->table.folders)
            std::fprintf(list, "%s\n", std::string(folder.path).c_str());
        return std::fclose(list) == 0 ? 0 : 1;
    }
    if (mode == "lstat-walk" && argc == 4) {
        // The folders come from the index, read before the clock starts.
        const auto index = load_stored_index(argv[3]);
        if (!index) return 1;
        std::vector<std::string> folders;
        for (const StoredFolder& folder : index->table.folders) folders.emplace_back(folder.path);
        print_timed([&] {
            std::size_t found = 0;
            for (const std::string& path : folders) {
                struct stat info{};
                found += ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            return std::to_string(found);
        });
        return 0;
    }
    return 2;
}

// --- The host ------------------------------------------------------------------

// A home whose only approved folders are the library's two roots, both media
// libraries; returns the path of a file holding the "list_roots" request
// that refreshes their index.
std::string prepare_host_home(const std::string& home) {
    const std::string config = home + "/.local/share/Cinderwick";
    std::filesystem::create_directories(config);
    const auto roots = library_roots();
    const std::vector<RootGrant> grants{{"6f1c2d9e-8a7b-4c3d-9e0f-1a2b3c4d5e01", "Anime", roots[0], true},
                                        {"6f1c2d9e-8a7b-4c3d-9e0f-1a2b3c4d5e02", "TV", roots[1], true}};
    if (!save_grants(config + "/approved-roots.json", grants)) std::abort();
    const std::string request = home + "/list-roots-request";
    FILE* file = std::fopen(request.c_str(), "wb");
    const std::string frame = bench::frame(R"({"action":"list_roots","protocol":1,"prepare_index":true})");
    if (file == nullptr || std::fwrite(frame.data(), 1, frame.size(), file) != frame.size() || std::fclose(file) != 0) {
        std::abort();
    }
    return request;
}

// One "list_roots" refresh by the host, from its start to its exit.
Timing host_refresh(const std::string& home, const std::string& request) {
    const ChildRun run = spawn({CINDERWICK_EXECUTABLE}, request.c_str(), home.c_str());
    if (run.output.find(R"("ok":true)") == std::string::npos) {
        std::fprintf(stderr, "the host's refresh failed: %s\n", run.output.c_str());
        std::exit(1);
    }
    return run.timing;
}

// --- Measurements --------------------------------------------------------------

// Medians of the wall-clock and of the processor times, each on its own.
Timing median(std::vector<Timing> timings) {
    const auto middle = [&](auto field) {
        std::vector<double> values;
        for (const Timing& timing : timings) values.push_back(timing.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return Timing{middle(&Timing::wall), middle(&Timing::cpu)};
}

bool have_updatedb() { return std::system("command -v updatedb > /dev/null 2>&1") == 0; }

// updatedb with a private database of the library only; nothing pruned.
Timing updatedb(const std::string& database) {
    return spawn({"updatedb", "--require-visibility", "0", "--prunepaths", "", "--prunefs", "", "--prunenames", "",
                  "--prune-bind-mounts", "no", "--database-root", library(), "--output", database})
        .timing;
}

Timing find_files() {
    const std::string roots = "'" + library_roots()[0] + "' '" + library_roots()[1] + "'";
    return spawn({"sh", "-c", "find " + roots + " -type f | wc -l"}).timing;
}

// Writes everything back to disk and lets the file system's journal come
// to rest.
void settle() {
    ::sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void remove_index_files(const std::string& index_path) {
    for (const std::string& path : {index_path, status_file_path(index_path), preparation_file_path(index_path)}) {
        ::unlink(path.c_str());
    }
}

void print_time(const char* what, Timing timing, double folders) {
    std::printf("%-22s %7.3f s wall %7.3f s cpu %9.0f folders/s\n", what, timing.wall, timing.cpu,
                folders / timing.wall);
}

void print_ratio(const char* what, Timing mine, Timing other, double goal) {
    std::printf("ratio %-38s %5.2fx wall %5.2fx cpu (goal <= %.2fx)\n", what, mine.wall / other.wall,
                mine.cpu / other.cpu, goal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "child") return run_child(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    library_scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    ensure_library();

    char pattern[] = "/tmp/cinderwick-prepare-bench-XXXXXX";
    const std::string work = ::mkdtemp(pattern);
    const std::string index_path = work + "/library-index.json";
    const std::string database = work + "/updatedb.db";
    const bool updatedb_present = have_updatedb();
    const std::string changed_folder = library_roots()[1] + "/" + show_title(150) + "/Season 04";
    const std::string added_file = changed_folder + "/added episode.mkv";
    const timespec long_ago[2] = {{kLongAgo, 0}, {kLongAgo, 0}};

    // Warm the caches once; the host's first refresh prepares its index.
    find_files();
    prepare(index_path, "full");
    const std::string host_home = work + "/home";
    const std::string host_request = prepare_host_home(host_home);
    host_refresh(host_home, host_request);

    const std::size_t cores = available_cores();
    const std::string folder_list = work + "/folders.txt";
    std::vector<Timing> full, finds, update_full, update_again, unchanged, changed, lstat_walk, loads, lean_loads,
        reads, unchanged_whole, unchanged_host, sequential_floor, parallel_floor, unchanged_no_pool, full_no_pool;
    long peak_kib = 0, unchanged_peak_kib = 0, unchanged_anonymous_kib = 0;
    unsigned long long folders = 0;
    // Each timed run starts with nothing left to write back from the last
    // one, so that no run pays for another's disk writes (settle()).
    for (int round = 0; round < rounds; ++round) {
        remove_index_files(index_path);
        settle();
        const Prepared fresh = prepare(index_path, "full");
        full.push_back(fresh.timing);
        peak_kib = std::max(peak_kib, fresh.peak_kib);
        folders = fresh.folders;
        finds.push_back(find_files());
        if (updatedb_present) {
            ::unlink(database.c_str());
            settle();
            update_full.push_back(updatedb(database));
            settle();
            update_again.push_back(updatedb(database));
        }

        remove_index_files(index_path);
        settle();
        full_no_pool.push_back(prepare_without_pool(index_path, "full").timing);
        settle();
        const Prepared same = prepare(index_path, "bounded");
        if (same.refreshed != 0 || same.paused) {
            std::printf("note: unchanged refresh read %llu listings%s\n", same.refreshed,
                        same.paused ? ", paused" : "");
        }
        unchanged.push_back(same.timing);
        unchanged_whole.push_back(same.whole);
        unchanged_host.push_back(host_refresh(host_home, host_request));
        if (round == 0) spawn({self(), "child", "folder-list", index_path, folder_list});
        sequential_floor.push_back(lstat_floor(folder_list, 1));
        parallel_floor.push_back(lstat_floor(folder_list, cores));
        unchanged_no_pool.push_back(prepare_without_pool(index_path, "bounded").whole);
        unchanged_peak_kib = std::max(unchanged_peak_kib, same.peak_kib);
        unchanged_anonymous_kib = std::max(unchanged_anonymous_kib, same.anonymous_kib);
        lstat_walk.push_back(timing_printed_by(spawn({self(), "child", "lstat-walk", index_path})));
        loads.push_back(timing_printed_by(spawn({self(), "child", "load", index_path})));
        lean_loads.push_back(timing_printed_by(spawn({self(), "child", "lean-load", index_path})));
        reads.push_back(timing_printed_by(spawn({self(), "child", "read", index_path})));

        touch(added_file);
        settle();
        const Prepared one = prepare(index_path, "bounded");
        if (one.refreshed != 1) std::printf("note: one changed folder read %llu listings\n", one.refreshed);
        changed.push_back(one.timing);
        ::unlink(added_file.c_str());
        ::utimensat(AT_FDCWD, changed_folder.c_str(), long_ago, AT_SYMLINK_NOFOLLOW);
        prepare(index_path, "bounded");  // settle the folder again for the next round
    }
    const ChildRun idle = spawn({self(), "child", "idle"});
    const long idle_kib = idle.peak_kib;
    const long idle_anonymous_kib = std::atol(idle.output.c_str());
    const double index_mib = static_cast<double>(std::filesystem::file_size(index_path)) / (1024.0 * 1024.0);
    const double count = static_cast<double>(folders);

    std::printf("library: %llu folders, index file %.1f MiB; medians of %d rounds on %zu cores\n", folders, index_mib,
                rounds, cores);
    print_time("full preparation", median(full), count);
    print_time("find -type f | wc -l", median(finds), count);
    print_time("unchanged refresh", median(unchanged), count);
    print_time("  loading the index", median(loads), count);
    print_time("  loading it lean", median(lean_loads), count);
    print_time("  reading its bytes", median(reads), count);
    print_time("lstat-only walk", median(lstat_walk), count);
    print_time("one changed folder", median(changed), count);
    print_time("unchanged refresh, whole", median(unchanged_whole), count);
    print_time("  the same by the host", median(unchanged_host), count);
    print_time("  the same, no pool", median(unchanged_no_pool), count);
    print_time("sequential lstat floor", median(sequential_floor), count);
    print_time("parallel lstat floor", median(parallel_floor), count);
    print_time("full, no pool", median(full_no_pool), count);
    if (updatedb_present) {
        print_time("updatedb full", median(update_full), count);
        print_time("updatedb incremental", median(update_again), count);
    }
    std::printf("index load speed %.0f MB/s\n", index_mib * 1.048576 / median(loads).wall);
    print_ratio("full preparation / find", median(full), median(finds), cores > 2 ? 0.5 : 1.0);
    if (updatedb_present) {
        print_ratio("full preparation / updatedb full", median(full), median(update_full), cores > 2 ? 0.3 : 0.8);
        print_ratio("unchanged refresh / updatedb incremental", median(unchanged), median(update_again), 0.08);
    } else {
        std::printf("no updatedb here (Debian plocate has one): its ratios are skipped\n");
    }
    print_ratio("unchanged refresh / lstat-only walk", median(unchanged), median(lstat_walk), 1.0);
    // Whole processes against whole processes: the host's refresh against
    // the floors.
    const std::string parallel_floor_name = "host refresh / parallel floor, " + std::to_string(cores) + " thr";
    print_ratio(parallel_floor_name.c_str(), median(unchanged_host), median(parallel_floor), cores > 2 ? 1.5 : 1.2);
    print_ratio("host refresh / sequential floor", median(unchanged_host), median(sequential_floor), 0.5);
    print_ratio("unchanged refresh: pool / no pool", median(unchanged_whole), median(unchanged_no_pool), 1.0);
    print_ratio("full preparation: pool / no pool", median(full), median(full_no_pool), 1.0);
    print_ratio("index load / read of its bytes", median(loads), median(reads), 2.0);
    print_ratio("lean index load / read of its bytes", median(lean_loads), median(reads), 2.0);
    print_ratio("one changed folder / unchanged refresh", median(changed), median(unchanged), 1.15);
    // Growth over an idle process of this program, against the index file.
    const auto growth = [&](long kib) { return static_cast<double>(kib - idle_kib) / 1024.0 / index_mib; };
    std::printf(
        "memory growth of a full preparation %.1f MiB (an idle process %.1f MiB): %.2fx the index file "
        "(goal <= 1.2x)\n",
        static_cast<double>(peak_kib - idle_kib) / 1024.0, static_cast<double>(idle_kib) / 1024.0, growth(peak_kib));
    std::printf(
        "memory growth of an unchanged refresh %.1f MiB resident, %.1f MiB anonymous: %.2fx the index "
        "file (goal <= 0.5x, anonymous)\n",
        static_cast<double>(unchanged_peak_kib - idle_kib) / 1024.0,
        static_cast<double>(unchanged_anonymous_kib - idle_anonymous_kib) / 1024.0,
        static_cast<double>(unchanged_anonymous_kib - idle_anonymous_kib) / 1024.0 / index_mib);

    std::filesystem::remove_all(work);
    return 0;
}
