// The compact scan (compact_scan.h) over an index file read forward through
// a window of a few hundred kilobytes, for the lean load: a step that fails
// for want of bytes is run again with more of the file. Positions are
// offsets in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library_index/store/compact_scan.h"
#include "library_index/store/stored_index.h"

namespace cinderwick {

class WindowedScan {
public:
    // Over the open file `fd`, which must outlive the scan; seek() first.
    explicit WindowedScan(int fd);

    // Stands at `offset`; false on a read error.
    bool seek(std::uint64_t offset);
    std::uint64_t position() const { return base_ + at_; }

    // Runs `step` on a compact scan from the position, with more of the file
    // whenever it fails before the window reaches the end of the file; on
    // success the position follows what the step consumed.
    template <typename Step>
    bool scan(Step&& step) {
        for (;;) {
            CompactScan scan(text(), at_);
            if (step(scan)) {
                at_ = scan.at();
                return true;
            }
            if (at_end_ || !advance(at_)) return false;
            at_ = 0;
        }
    }

    // One folder member at the position (CompactScan::member), whose path
    // must follow `previous` when given. Its `files` span is then an offset
    // in the file, `member` its span there; its path and `children` (its
    // list of subfolders) are views of the window, good until the next step.
    bool member(StoredFolder& record, std::optional<std::string_view> previous, std::string_view& children,
                TextSpan& member);

    // The byte at the position; false at the end of the file.
    bool peek_byte(char& byte);
    // The same, the position then moving past it.
    bool take_byte(char& byte);
    // Moves to just after the next `pattern` (a few bytes long) at or after
    // the position; false when the file holds none.
    bool skip_past(std::string_view pattern);
    // What is left of the file is the record's closing brace and white-space.
    bool ending();

    // The window, bytes [base(), base() + size) of the file: a step that
    // just succeeded scanned bytes that are still in it, and the spans it
    // filled in are offsets in it.
    std::string_view text() const { return data_; }
    std::uint64_t base() const { return base_; }

private:
    // Drops the bytes before `keep` (relative to the window) and reads at
    // least as many again as are kept. False on a read error or past the
    // size limit of an index file.
    bool advance(std::size_t keep);

    int fd_;
    std::string data_;  // bytes [base_, base_ + size) of the file
    std::uint64_t base_ = 0;
    std::size_t at_ = 0;   // the position in the window
    bool at_end_ = false;  // the window reaches the end of the file
};

}  // namespace cinderwick
