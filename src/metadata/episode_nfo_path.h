// Where an episode's NFO file goes and the name it is reported under.
#pragma once

#include <string>
#include <string_view>

namespace cinderwick {

// The video's path with the extension of its file name replaced by "nfo":
// the part after the last dot is replaced, a name without a dot gets ".nfo"
// appended, and a name that begins with its only dot counts as having no
// extension (".hidden" -> ".hidden.nfo").
std::string episode_nfo_path(std::string_view video_path);

// The final component of `nfo_path` for the tally and progress events, or
// "episode.nfo" when it is not valid UTF-8.
std::string episode_nfo_display_name(std::string_view nfo_path);

}  // namespace cinderwick
