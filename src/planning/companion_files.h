// The files that lie beside a video under its name and move with it:
// subtitles ("<stem>.en.srt", "<stem>.eng.forced.srt", "<stem>.idx"), an
// old episode NFO ("<stem>.nfo"), a thumbnail ("<stem>-thumb.jpg"),
// trick-play files ("<stem>-320-10.bif").
//
// The rule, with the stem a video's name without its extension (exact
// bytes): a companion is a regular file (not a link, not a folder) in the
// video's folder, not itself a video file, named the stem followed either
// by "." and at least one byte more, or by "-" and a rest that ends in an
// image extension or ".bif". A name that fits several videos of the folder
// belongs to the one with the longest stem; a batch's own sources are never
// companions. Its new name is the new video name's stem followed by the
// same suffix.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "planning/planned_rename.h"

namespace cinderwick {

// True for a name whose extension (ignoring ASCII letter case) is that of
// a video file: mkv, mp4, m4v, avi, mov, wmv, ts, m2ts, mts, webm, mpg,
// mpeg, flv, ogv, 3gp.
bool is_video_file_name(std::string_view name);

// The video stem of a name with a video extension ("Show.S01E01" for
// "Show.S01E01.mkv"); nothing for any other name.
std::optional<std::string_view> video_stem(std::string_view name);

// The suffix that makes `name` a companion of a video with `stem`
// (".en.srt", "-thumb.jpg"); nothing when it is none (a video file itself,
// a near miss such as "<stem>2.srt"). Only the names are judged.
std::optional<std::string_view> companion_suffix(std::string_view name, std::string_view stem);

// Reads the folder of each planned video once and fills `companions` and
// `staying_companions` of every entry that changes its name. A companion
// whose new name is taken by a file that does not move away in this batch,
// whose new name another companion of the batch takes first, or whose new
// name is no valid file name keeps its old name (then listed as staying,
// with why); so does one whose new name is held by a companion that stays.
// A folder that cannot be read has no companions. Blocks on the file
// system; changes nothing.
void attach_companions(std::vector<PlannedRename>& plan);

}  // namespace cinderwick
