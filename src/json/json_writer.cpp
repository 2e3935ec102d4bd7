/*
 * Builds JSON text in a caller's string, placing commas, line breaks and indentation from a stack
 * of open levels. Each value or key passes through before_value(), which writes the separator due
 * and, when streaming, first hands a full buffer to the drain. Strings take a fast route when they
 * are plain ASCII; otherwise they are checked as UTF-8 and escaped. The first failure is kept
 * while writing goes on, so callers look at error() at the end and flush() what is left.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "support/utf8.h"

namespace cinderwick {

namespace {

// False only when none of the eight bytes of `word` is a control character,
// '"' or '\\' (it may also be true when none is).
bool may_need_escape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // The subtraction sets a zero byte's high bit, and ~x drops bytes that had it already. A
    // borrow can also mark the byte above a match, so the result tells whether there is a match,
    // not where.
    const auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // The same trick with 0x20: 0x1f wraps to 0xff and is marked, while a space becomes 0 and is
    // not.
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return (below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) != 0;
}

// True when `text` is ASCII without anything to escape, checked eight
// bytes at a time: valid UTF-8 that is written as it stands.
bool is_plain_ascii(std::string_view text) {
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        std::uint64_t word;
        // memcpy reads a word from an unaligned address legally; byte order is irrelevant because
        // only the presence of a match counts.
        std::memcpy(&word, text.data() + at, 8);
        if ((word & highs) != 0 || may_need_escape(word)) return false;
    }
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Appends `text` as a JSON string; records an invalid UTF-8 failure in
// `error` (when it holds none yet).
void append_checked_string(std::string& out, std::string_view text, std::optional<std::string>& error) {
    if (is_plain_ascii(text)) {
        out += '"';
        out.append(text);
        out += '"';
        return;
    }
    // Once a failure is recorded the check is skipped. The text is appended even if it fails, so
    // the output is usable only while `error` is empty.
    if (!error && !is_valid_utf8(text)) error = std::string(kInvalidUtf8Text);
    append_json_string(out, text);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the bytes not yet copied. For ab"c, the quote at 2 copies "ab", moves this to 3,
    // and the final append adds "c".
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Names and paths rarely need escapes: skip eight plain bytes at once.
        while (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (may_need_escape(word)) break;
            i += 8;
        }
        // Skipping whole words can land exactly on the end, where text[i] would be out of range.
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0f];
        }
    }
    out.append(text.substr(run_start));
    out += '"';
}

void JsonWriter::newline_and_indent() {
    // Indents by the current depth, so close() must pop its level before calling this.
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::drain_into(std::function<void(std::string_view)> drain, std::size_t threshold) {
    drain_ = std::move(drain);
    drain_threshold_ = threshold;
}

void JsonWriter::drain() {
    drain_(out_);
    out_.clear();
}

void JsonWriter::flush() {
    if (drain_ && !out_.empty()) drain();
}

void JsonWriter::before_value() {
    // Draining comes before the separator, so a comma always travels with the value it precedes.
    if (drain_ && out_.size() >= drain_threshold_) drain();
    // The key has already written the comma and indentation for this member.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    if (pretty_) newline_and_indent();
}

void JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    levels_.push_back(Level{});
}

void JsonWriter::close(char bracket) {
    // Needs an open level, so each end call must match a begin call; the flag is read before the
    // pop discards it.
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (pretty_ && !empty) newline_and_indent();
    out_ += bracket;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
    before_value();
    append_checked_string(out_, name, error_);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_checked_string(out_, text, error_);
}

void JsonWriter::unsigned_number(std::uint64_t value) {
    before_value();
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::raw_value(std::string_view json) {
    before_value();
    out_.append(json);
}

void JsonWriter::raw_members(std::string_view json) {
    // One separator serves the whole run, which brings its own inner commas; raw_more() adds none.
    before_value();
    raw_more(json);
}

void JsonWriter::raw_more(std::string_view json) {
    if (drain_ && out_.size() + json.size() >= drain_threshold_) {
        // Buffered text must go out first, or the long text would overtake it.
        if (!out_.empty()) drain();
        drain_(json);
        return;
    }
    out_.append(json);
}

void JsonWriter::fail(std::string message) {
    if (!error_) error_ = std::move(message);
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

}  // namespace cinderwick
