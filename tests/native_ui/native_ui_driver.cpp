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
//   request SHOW BODY                    "request: yes" or "request: no"; the
//                                        window the engine shows for the
//                                        execute request in the file BODY
//                                        (as the fixture of a realistic
//                                        library writes them) run on the
//                                        show folder SHOW: a source given by
//                                        name only is the file of that name
//                                        under SHOW, outside hidden folders
//   undo-request SHOW BODY               "undo: yes" or "undo: no"; the undo
//                                        window once "request SHOW BODY" ran:
//                                        its files renamed back, the metadata
//                                        files it created removed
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
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "engine/batch_description.h"
#include "native_ui/native_ui.h"
#include "native_ui/ui_module.h"
#include "planning/companion_files.h"
#include "protocol/request_decoder.h"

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

// The engine's description of the execute request in `body_file` on the
// show folder `show`, or nothing when the file holds no execute request.
std::optional<cinderwick::BatchConfirmation> requested_batch(const std::string& show, const std::string& body_file) {
    std::ifstream in(body_file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto decoded = cinderwick::decode_request(body);
    if (!decoded || !std::holds_alternative<cinderwick::ExecuteCommand>(*decoded)) return std::nullopt;
    const cinderwick::ExecuteRequest& request = std::get<cinderwick::ExecuteCommand>(*decoded).request;
    std::vector<cinderwick::PlannedRename> plan;
    for (const cinderwick::RenameOperation& operation : request.operations) {
        std::filesystem::path source = std::filesystem::path(show) / operation.source_path;
        if (operation.source_path.find('/') == std::string::npos) {
            // As a library's index sees it: without a NAS's hidden folders
            // ("@eaDir", "#recycle").
            for (auto entry = std::filesystem::recursive_directory_iterator(show);
                 entry != std::filesystem::recursive_directory_iterator(); ++entry) {
                const std::string name = entry->path().filename().string();
                if (entry->is_directory() && (name.starts_with('@') || name.starts_with('#'))) {
                    entry.disable_recursion_pending();
                } else if (name == operation.source_path) {
                    source = entry->path();
                }
            }
        }
        plan.push_back({operation.id, source.string(), (source.parent_path() / operation.new_name).string(),
                        operation.episode_nfo, operation.size});
    }
    cinderwick::attach_companions(plan);
    return cinderwick::describe_batch(cinderwick::batch_folder(plan), request, plan, cinderwick::ShowFolder::at(show));
}

// The undo of `batch` once it ran, as the undo window asks it.
cinderwick::UndoQuestion undo_of(const cinderwick::BatchConfirmation& batch) {
    cinderwick::UndoQuestion question;
    question.folder_path = batch.folder_path;
    // The files that moved with their videos go back with them.
    for (std::size_t i = 0; i < batch.renames.size(); ++i) {
        question.renames.push_back({batch.renames[i].destination, batch.renames[i].source});
        if (i >= batch.companions.size()) continue;
        for (const cinderwick::FileRename& companion : batch.companions[i].moving) {
            question.renames.push_back({companion.destination, companion.source});
        }
    }
    question.text = "Give " + std::to_string(question.renames.size()) +
                    " file(s) renamed on 2026-12-30 at 21:14 their old names again, inside: " + batch.folder_path +
                    "\n\nThe metadata files and artwork listed below are taken back as shown.";
    for (const cinderwick::MetadataFileWrite& write : batch.writes) {
        using Action = cinderwick::MetadataTakeback::Action;
        if (write.effect == cinderwick::MetadataFileWrite::Effect::creates) {
            question.metadata.push_back({write.folder, write.name, Action::removes, ""});
        }
    }
    return question;
}

int usage() {
    std::cerr << "usage: cinderwick_native_ui_driver "
                 "[confirm FOLDER SHOW FILES METADATA | sample FILES | request SHOW BODY | undo-request SHOW BODY | "
                 "undo FOLDER FILES | choose TITLE | pump | "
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
        } else if (command == "request" && remaining >= 2) {
            const auto batch = requested_batch(argv[at + 1], argv[at + 2]);
            if (!batch) return usage();
            std::cout << "request: " << answered(cinderwick::confirm_batch(*batch)) << std::endl;
            at += 3;
        } else if (command == "undo-request" && remaining >= 2) {
            const auto batch = requested_batch(argv[at + 1], argv[at + 2]);
            if (!batch) return usage();
            std::cout << "undo: " << answered(cinderwick::confirm_undo(undo_of(*batch))) << std::endl;
            at += 3;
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
