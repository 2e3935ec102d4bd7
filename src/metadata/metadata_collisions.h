// Metadata that would land on a file of its own batch: an episode NFO named
// like a video of the batch (before or after its rename), like another
// episode's NFO or like the show NFO or an artwork file the batch writes,
// or "tvshow.nfo" or an artwork file named like a video of the batch. Writing it would replace a renamed video or lose
// an NFO, so such a batch is refused before anything is shown or renamed.
#pragma once

#include <vector>

#include "planning/planned_rename.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

// One failure per operation involved, in plan order: "Another file of this
// batch already uses the NFO name <name>." for the operations whose episode
// NFO collides (also with "tvshow.nfo" or an artwork file of the batch);
// "The metadata file <name> would replace a file of this
// batch." for the operations whose video a show-level file would replace.
// Names are compared as destination names are (ignoring letter case).
std::vector<OperationFailure> metadata_collisions(const std::vector<PlannedRename>& plan, const MetadataPlan& metadata,
                                                  const ShowFolder& show_folder);

}  // namespace cinderwick
