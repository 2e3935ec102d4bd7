/*
 * Builds JSON text in out_ from calls made in document order. Keys and values first pass through
 * before_value, which may drain out_ and then places the comma and indentation that the innermost
 * entry of levels_ calls for. Opening a container pushes a level and closing pops it, so each
 * close needs an earlier open. The first invalid UTF-8 text sets error_, and writing goes on.
 */
#include "support/json_writer.h"

#include <charconv>

#include "support/utf8.h"

namespace cinderwick {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare below 0x20; they stay in the
        // run that is copied unchanged.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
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
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::drain_into(std::function<void(std::string&)> drain, std::size_t threshold) {
    drain_ = std::move(drain);
    drain_threshold_ = threshold;
}

void JsonWriter::flush() {
    if (drain_ && !out_.empty()) drain_(out_);
}

void JsonWriter::before_value() {
    if (drain_ && out_.size() >= drain_threshold_) drain_(out_);
    // The key already placed the comma and indentation, so its value follows directly.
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
    // Read before the pop discards it. The line break comes after the pop, which puts the bracket
    // one level further out; an empty container stays on one line.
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
    if (!error_ && !is_valid_utf8(name)) error_ = std::string(kInvalidUtf8Text);
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    if (!error_ && !is_valid_utf8(text)) error_ = std::string(kInvalidUtf8Text);
    append_json_string(out_, text);
}

void JsonWriter::unsigned_number(std::uint64_t value) {
    before_value();
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

}  // namespace cinderwick
