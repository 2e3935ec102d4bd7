// The fast scan over the writer's compact form of a LibraryIndex record
// (keys in order, no white-space, strings without escapes), looking at 16
// bytes at a time inside strings. Every method consumes what it recognises
// and returns false at the first byte that differs from that form (or at
// the end of the text); the scan then gives up as a whole. Spans and paths
// in what it fills are those of the scanned text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "library_index/store/stored_index.h"

namespace cinderwick {

class ScanObserver;

class CompactScan {
public:
    // A guess that keeps the table from growing and moving while it is
    // filled: a folder record with a few names takes a few hundred bytes,
    // one with a season's episodes about a kilobyte. The part of the
    // reservation left unused is never touched, so it costs address space
    // rather than memory.
    static constexpr std::size_t kBytesPerFolder = 256;
    // The fewest bytes a folder member and the comma after it can take:
    // "":{"stamp":{"modified":null,"length":0,"device":0,"inode":0},"files":[],"children":[]},
    static constexpr std::size_t kSmallestMember = 88;

    // Scans `text` from `at`.
    explicit CompactScan(std::string_view text, std::size_t at = 0) : text_(text), at_(at) {}
    std::size_t at() const { return at_; }

    // The whole text as one table (canonical, with its members). `early`,
    // when given, is handed each record as it is made, the table reserved
    // so that its records stay in place; it is abandoned when the scan
    // gives up.
    std::optional<IndexTable> index(ScanObserver* early = nullptr);

    // {"version":N,"roots":[...],"folders":{ with the version and roots.
    bool header(IndexTable& table);
    // One folder member, "path":{"stamp":{...},"files":[...],"children":[...]},
    // whose path must follow `previous` when given (strictly ascending; the
    // general reader settles repeats).
    bool member(StoredFolder& record, std::optional<std::string_view> previous);
    bool byte(char expected);
    // What follows the folders object: the record's closing brace, then
    // white-space only to the end of the text.
    bool ending();

private:
    // `single`: every name is one ordinary component and, for `folders`,
    // none is a system folder (which a walk re-reads its parent to drop).
    bool names(TextSpan& span, std::uint64_t& count, bool& single, bool folders);
    bool string(std::string_view& content, bool* slash = nullptr);
    bool number(std::uint64_t max, std::uint64_t& value);
    // `expected` is a string literal: its length is known here, so the
    // comparison compiles to a few loads instead of a call.
    template <std::size_t N>
    bool literal(const char (&expected)[N]) {
        constexpr std::size_t length = N - 1;
        if (text_.size() - at_ < length || __builtin_memcmp(text_.data() + at_, expected, length) != 0) return false;
        at_ += length;
        return true;
    }
    void skip_whitespace();

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace cinderwick
