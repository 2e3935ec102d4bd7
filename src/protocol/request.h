// The request records as the browser extension sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cinderwick {

struct RenameOperation {
    std::string id;
    std::string source_path;
    std::string original_name;
    std::string new_name;
    std::uint64_t size = 0;
    // Unset both when the key is missing and when it is null.
    std::optional<std::string> episode_nfo;
};

struct RemoteArtwork {
    std::string filename;
    std::string url;
};

// No key is required: an empty object gives a plan without show_nfo or artwork and with overwrite
// off.
struct MetadataPlan {
    std::optional<std::string> show_nfo;
    std::vector<RemoteArtwork> artwork;
    bool overwrite = false;
};

struct ExecuteRequest {
    std::uint32_t protocol = 0;
    std::string root_id;
    std::string show_name;
    std::vector<RenameOperation> operations;
    // Unset for a missing or null key, while an empty object still sets it.
    std::optional<MetadataPlan> metadata;
};

struct PingRequest {
    std::uint32_t protocol = 0;
};

struct ListRootsRequest {
    std::uint32_t protocol = 0;
    // Stays false when the key is missing; null is a fault here, unlike for remove_id below.
    bool prepare_index = false;
};

struct ChooseRootRequest {
    std::uint32_t protocol = 0;
    bool library = false;
    std::optional<std::string> remove_id;
};

// "execute" and "execute_stream": the same batch, with or without progress.
struct ExecuteCommand {
    ExecuteRequest request;
    // True just for the action "execute_stream"; it has no key of its own in the body.
    bool stream_progress = false;
};

using Request = std::variant<PingRequest, ListRootsRequest, ChooseRootRequest, ExecuteCommand>;

std::uint32_t request_protocol(const Request& request);

}  // namespace cinderwick
