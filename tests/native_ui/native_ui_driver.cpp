// Drives native_ui.h from the command line so that window tests (and anyone
// checking the windows by hand) can work the real dialogs. Each command
// prints one line per answer on standard output:
//
//   confirm FOLDER SHOW FILES METADATA   "confirm: yes" or "confirm: no"; the
//                                        batch renames "eN.mkv" to "EN.mkv" in
//                                        FOLDER for N from 1 to FILES
//   choose TITLE                         "choose: " + path, or "choose: none"
//   pump                                 pumps on this thread and on another
//                                        one, then "pump: done"
//   state                                "window module: loaded" or "... not
//                                        loaded", then "numeric locale: " + name
//
// Commands run in order in one process: "confirm ... state" shows what the
// dialog left behind. A malformed command line exits with status 2.
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "native_ui/native_ui.h"
#include "native_ui/ui_module.h"

namespace {

bool parse_count(std::string_view text, std::uint64_t& count) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size();
}

bool window_module_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(CINDERWICK_UI_MODULE_FILE_NAME) != std::string::npos ||
            line.find("libgtk-3") != std::string::npos) {
            return true;
        }
    }
    return false;
}

int usage() {
    std::cerr << "usage: cinderwick_native_ui_driver "
                 "[confirm FOLDER SHOW FILES METADATA | choose TITLE | pump | state]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    for (int at = 1; at < argc;) {
        const std::string_view command = argv[at];
        const int remaining = argc - at - 1;
        if (command == "confirm" && remaining >= 4) {
            std::uint64_t files = 0;
            std::uint64_t metadata = 0;
            if (!parse_count(argv[at + 3], files) || !parse_count(argv[at + 4], metadata)) return usage();
            cinderwick::BatchConfirmation batch;
            batch.folder_path = argv[at + 1];
            batch.show_name = argv[at + 2];
            batch.metadata_files = metadata;
            for (std::uint64_t n = 1; n <= files; ++n) {
                const std::string folder = batch.folder_path + "/";
                batch.renames.push_back(
                    {folder + "e" + std::to_string(n) + ".mkv", folder + "E" + std::to_string(n) + ".mkv"});
            }
            const cinderwick::Answer answer = cinderwick::confirm_batch(batch);
            std::cout << "confirm: "
                      << (!answer   ? "not shown: " + answer.error()
                          : *answer ? "yes"
                                    : "no")
                      << std::endl;
            at += 5;
        } else if (command == "choose" && remaining >= 1) {
            const auto chosen = cinderwick::choose_folder(argv[at + 1]);
            std::cout << "choose: " << (chosen ? *chosen : std::string("none")) << std::endl;
            at += 2;
        } else if (command == "pump") {
            cinderwick::pump_native_events();
            std::thread([] { cinderwick::pump_native_events(); }).join();
            std::cout << "pump: done" << std::endl;
            at += 1;
        } else if (command == "state") {
            std::cout << "window module: " << (window_module_mapped() ? "loaded" : "not loaded") << "\n"
                      << "numeric locale: " << std::setlocale(LC_NUMERIC, nullptr) << std::endl;
            at += 1;
        } else {
            return usage();
        }
    }
    return 0;
}
