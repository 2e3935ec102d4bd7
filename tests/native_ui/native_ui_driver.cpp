// Drives native_ui.h from the command line so that window tests (and anyone
// checking the windows by hand) can work the real dialogs. Each command
// prints one line per answer on standard output:
//
//   confirm FOLDER SHOW FILES METADATA   "confirm: yes" or "confirm: no"; the
//                                        batch renames "eN.mkv" to "EN.mkv" in
//                                        FOLDER for N from 1 to FILES
//   sample FILES                         "sample: yes" or "sample: no"; a batch of
//                                        FILES renames of long names across the
//                                        seasons of a show, with the metadata
//                                        files it writes, replaces and refuses
//   undo FOLDER FILES                    "undo: yes" or "undo: no"; the undo of
//                                        "confirm FOLDER ... FILES"
//   choose TITLE                         "choose: " + path, or "choose: none"
//   pump                                 pumps on this thread and on another
//                                        one, then "pump: done"
//   state                                "window module: loaded" or "... not
//                                        loaded", then "numeric locale: " + name
//
// Commands run in order in one process: "confirm ... state" shows what the
// dialog left behind. A malformed command line exits with status 2.
#include <link.h>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "native_ui/native_ui.h"
#include "native_ui/ui_module.h"

namespace {

bool parse_count(std::string_view text, std::uint64_t& count) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size();
}

std::string answered(const cinderwick::Answer& answer) {
    return !answer ? "not shown: " + answer.error() : *answer ? "yes" : "no";
}

// FOLDER/<from>N.mkv to FOLDER/<to>N.mkv for N from 1 to `files`.
std::vector<cinderwick::FileRename> numbered_renames(const std::string& folder, std::uint64_t files,
                                                     const std::string& from, const std::string& to) {
    std::vector<cinderwick::FileRename> renames;
    for (std::uint64_t n = 1; n <= files; ++n) {
        const std::string number = std::to_string(n);
        renames.push_back({folder + "/" + from + number + ".mkv", folder + "/" + to + number + ".mkv"});
    }
    return renames;
}

// Season folders of ten episodes each, under a show folder.
cinderwick::BatchConfirmation sample_batch(std::uint64_t files) {
    using Effect = cinderwick::MetadataFileWrite::Effect;
    cinderwick::BatchConfirmation batch;
    batch.folder_path = "/media/TV/The Expanse";
    batch.show_name = "The Expanse";
    batch.writes.push_back({batch.folder_path, "tvshow.nfo", Effect::replaces, ""});
    batch.writes.push_back({batch.folder_path, "poster.jpg", Effect::creates, ""});
    for (std::uint64_t n = 0; n < files; ++n) {
        const std::string season = std::to_string(n / 10 + 1);
        const std::string episode = (n % 10 < 9 ? "0" : "") + std::to_string(n % 10 + 1);
        const std::string folder = batch.folder_path + "/Season " + season;
        const std::string code = "S0" + season + "E" + episode;
        batch.renames.push_back({folder + "/the.expanse." + code + ".1080p.bluray.x264-release.group.mkv",
                                 folder + "/The Expanse - " + code + " - Episode " + std::to_string(n + 1) + ".mkv"});
        batch.writes.push_back(
            {folder, "The Expanse - " + code + " - Episode " + std::to_string(n + 1) + ".nfo", Effect::creates, ""});
    }
    batch.writes.push_back({batch.folder_path, "banner.jpg", Effect::refused, "the artwork host is not approved"});
    batch.writes.push_back({batch.folder_path, "../../x.sh", Effect::refused, "the artwork filename is not approved"});
    batch.metadata_files = batch.writes.size() - 2;
    return batch;
}

// Asks the dynamic loader, which needs no /proc.
bool window_module_mapped() {
    bool mapped = false;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find(CINDERWICK_UI_MODULE_FILE_NAME) != std::string_view::npos ||
                name.find("libgtk-3") != std::string_view::npos) {
                *static_cast<bool*>(found) = true;
            }
            return 0;
        },
        &mapped);
    return mapped;
}

int usage() {
    std::cerr << "usage: cinderwick_native_ui_driver "
                 "[confirm FOLDER SHOW FILES METADATA | sample FILES | undo FOLDER FILES | choose TITLE | pump | "
                 "state]...\n";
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
            batch.renames = numbered_renames(batch.folder_path, files, "e", "E");
            std::cout << "confirm: " << answered(cinderwick::confirm_batch(batch)) << std::endl;
            at += 5;
        } else if (command == "sample" && remaining >= 1) {
            std::uint64_t files = 0;
            if (!parse_count(argv[at + 1], files)) return usage();
            std::cout << "sample: " << answered(cinderwick::confirm_batch(sample_batch(files))) << std::endl;
            at += 2;
        } else if (command == "undo" && remaining >= 2) {
            std::uint64_t files = 0;
            if (!parse_count(argv[at + 2], files)) return usage();
            cinderwick::UndoQuestion question;
            question.folder_path = argv[at + 1];
            question.text = "Give " + std::to_string(files) +
                            " file(s) their old names again, inside: " + question.folder_path +
                            "\n\nMetadata files and artwork written by that batch are not removed.";
            question.renames = numbered_renames(question.folder_path, files, "E", "e");
            std::cout << "undo: " << answered(cinderwick::confirm_undo(question)) << std::endl;
            at += 3;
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
