/*
 * Derives an episode's NFO path by text alone, without touching the disk, and the name shown for
 * it.
 */
#include "metadata/episode_nfo_path.h"

#include "support/byte_path.h"
#include "support/utf8.h"

namespace cinderwick {

std::string episode_nfo_path(std::string_view video_path) {
    const std::string_view name = final_component(video_path);
    // The name is a view into video_path, so the pointer difference is the folder's length with
    // its slash: 9 for "/tv/Show/a.mkv".
    const std::string_view folder = video_path.substr(0, static_cast<std::size_t>(name.data() - video_path.data()));
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    std::string nfo(folder);
    nfo.append(stem);
    nfo.append(".nfo");
    return nfo;
}

std::string episode_nfo_display_name(std::string_view nfo_path) {
    const std::string_view name = final_component(nfo_path);
    return is_valid_utf8(name) ? std::string(name) : std::string("episode.nfo");
}

}  // namespace cinderwick
