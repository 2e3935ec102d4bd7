// The folder members of a large index file scanned in pieces at once for
// the lean load, each piece on a thread of its own from a guessed start,
// while the load scans the file in order from its beginning.
//
// A piece's start is guessed: the first place at or after an offset where
// one member seems to end and the next to begin. A piece counts only where
// the scan in order reaches its start exactly and it scanned every member
// up to the next piece; the scan then takes its records and goes on after
// them. Anything else (a guess inside a name, a piece that failed) the scan
// in order reads itself, so the table, and what an early check is told,
// are those of one scan from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library_index/store/stored_index.h"

namespace cinderwick {

// One piece's members, as the lean load keeps them.
struct LeanPiece {
    std::uint64_t from = 0;              // where the piece is guessed to lie
    std::uint64_t until = 0;             // its members start before this offset
    std::optional<std::uint64_t> start;  // its first member, as guessed
    std::uint64_t stop = 0;              // just after its last member
    bool whole = false;                  // every member from start to until
    // The records with their paths and lists of subfolders in `kept`:
    // `paths` gives each path there, the records' own paths are empty and
    // their `children` spans are offsets in `kept`. Their `files` and
    // `members` spans are offsets in the file, as the lean load has them.
    std::vector<StoredFolder> records;
    std::vector<TextSpan> paths;
    std::vector<TextSpan> members;
    std::string kept;
};

class LeanPieces {
public:
    // Starts scanning the members of the open file `fd` (`length` bytes)
    // in `count` pieces, the first left to the scan in order: no thread at
    // all for a count below 2. A piece whose thread does not start is left
    // to the scan in order.
    LeanPieces(int fd, std::uint64_t length, std::size_t count);
    LeanPieces(const LeanPieces&) = delete;
    LeanPieces& operator=(const LeanPieces&) = delete;
    // Joins every thread still scanning.
    ~LeanPieces();

    // The piece that starts exactly at `at`, where the scan in order stands
    // at a member's start, once it is scanned whole; nothing otherwise.
    // Waits for the pieces whose guessed place the scan has reached, and
    // drops those it has passed.
    const LeanPiece* reached(std::uint64_t at);

    // How many pieces the members of a file of `length` bytes are best
    // scanned in here: 1 (no thread) for a small file or few processors.
    static std::size_t count_for(std::uint64_t length);

private:
    std::vector<LeanPiece> pieces_;  // the first is the scan in order's
    std::vector<std::thread> threads_;
    std::size_t next_ = 1;  // the first piece not yet reached or dropped
};

}  // namespace cinderwick
