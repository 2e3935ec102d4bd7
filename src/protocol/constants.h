// Constants written into every response and progress event.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace cinderwick {

inline constexpr std::uint32_t kCompanionProtocol = 1;
inline constexpr std::string_view kCompanionVersion = "0.2.1";
inline constexpr std::string_view kCompanionBuild = "159";

// A "root_id" with exactly this value selects the media-library roots.
inline constexpr std::string_view kMediaLibrariesRootId = "__media_libraries__";

inline constexpr std::array<std::string_view, 8> kCapabilities = {
    "approved_roots",      "atomic_rename",      "metadata_write",  "allowlisted_artwork",
    "native_confirmation", "streaming_progress", "media_libraries", "persistent_library_index",
};

}  // namespace cinderwick
