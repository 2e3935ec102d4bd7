// What a batch is told about each of its metadata files just before the
// file takes its name, so that an undo can take it back later.
#pragma once

#include <span>
#include <string>

namespace cinderwick {

// One metadata file whose contents are on stable storage, about to be
// renamed into place.
struct MetadataPlacement {
    int folder;        // the open folder it goes in, or AT_FDCWD: `name` is a path
    std::string name;  // its name in `folder`
    std::string path;  // its full path
    int contents;      // the open temporary file that becomes it (same device, inode and size)
    bool overwrite;    // an existing regular file at `name` is replaced
};

class MetadataLedger {
public:
    MetadataLedger() = default;
    MetadataLedger(const MetadataLedger&) = delete;
    MetadataLedger& operator=(const MetadataLedger&) = delete;
    virtual ~MetadataLedger() = default;

    // Called with each group of files before any of them is renamed into
    // place; returns once what the undo needs of them is on stable storage.
    // Never fails the files: trouble is the ledger's to report. Blocks on the
    // file system.
    virtual void before_publishing(std::span<const MetadataPlacement> files) = 0;
};

}  // namespace cinderwick
