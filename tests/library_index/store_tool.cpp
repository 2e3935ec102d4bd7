// Drives the stores from the command line so that tests can run them in a
// process of their own: under the fault-injection shim, or killed at random
// moments. Prints "ok" or the failure message on standard output.
//
//   store_tool save-grants <approved file> <count>
//   store_tool save-grants-forever <approved file>   (prints "." after each save)
//   store_tool replace-index <index file> <folders> <times>
//   store_tool replace-index-forever <index file>   (prints "." after each save)
//   store_tool choose <approved file> <library 0|1> <chosen path>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "approved_folders/grant_store.h"
#include "approved_folders/root_choice.h"
#include "library_index/store/index_files.h"
#include "store_samples.h"

namespace {

using namespace cinderwick;

int report(const std::expected<void, std::string>& result) {
    std::fputs(result ? "ok" : result.error().c_str(), stdout);
    return 0;
}

// Tells a watching test that one more save is complete.
void tick() {
    std::fputc('.', stdout);
    std::fflush(stdout);
}

int usage() {
    std::fputs("usage: store_tool <command> <arguments>\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    const std::string path = argv[2];
    const auto number = [&](int at) { return argc > at ? std::strtoul(argv[at], nullptr, 10) : 0; };

    if (command == "save-grants") return report(save_grants(path, testing::sample_grants(number(3))));
    if (command == "save-grants-forever") {
        for (std::size_t round = 0;; ++round) {
            (void)save_grants(path,
                              testing::sample_grants(round % 2 == 0 ? testing::kSmallSample : testing::kLargeSample));
            tick();
        }
    }
    if (command == "replace-index") {
        std::expected<void, std::string> result;  // the last one counts
        for (unsigned long i = 0; i < number(4); ++i) {
            result = save_library_index(path, testing::sample_index(number(3)));
        }
        return report(result);
    }
    if (command == "replace-index-forever") {
        for (std::size_t round = 0;; ++round) {
            (void)save_library_index(
                path, testing::sample_index(round % 2 == 0 ? testing::kSmallSample : testing::kLargeSample));
            tick();
        }
    }
    if (command == "choose" && argc == 5) {
        std::string chosen = argv[4];
        auto entry = choose_root_folder(path, number(3) != 0, [&](std::string_view) { return chosen; });
        if (!entry) return report(std::unexpected(entry.error()));
        return report(entry->has_value() ? std::expected<void, std::string>{} : std::unexpected("canceled"));
    }
    return usage();
}
