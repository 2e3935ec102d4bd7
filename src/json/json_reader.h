// Pull-style JSON reader that fills typed records directly, without a tree.
//
// Fault texts and positions are part of the wire contract, because they
// reach the browser extension verbatim:
//  - a syntax fault carries " at line L column C": the 1-based line and the
//    byte column of the byte the reader had just consumed, or had peeked at
//    for faults found by looking ahead; at the end of input, the last byte;
//  - a fault about a value's type, a missing or repeated key is made without
//    a position and gets the position where the reader stands when the
//    enclosing value gives up (see fix_position).
// A reader made with `positions = false` never attaches positions.
//
// Typed reads take an `expected` phrase ("a string", "u32", "struct Folder")
// used in "invalid type: <found>, expected <expected>" faults.
//
// Implementation: json_reader.cpp (structure, numbers, typed reads),
// json_reader_strings.cpp (strings), json_fault_text.cpp (fault texts).
//
// Inside read_object, the callback receives each key before its colon has
// been read; the next read on the reader consumes the colon first. A key the
// callback leaves unread is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace cinderwick {

struct JsonError {
    std::string message;
    std::size_t line = 0;  // 0 while the fault has no position
    std::size_t column = 0;

    // The message with " at line L column C" when it has a position.
    std::string text() const;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// A parsed JSON number, classified as the reader's typed visitors see it.
struct JsonNumber {
    enum class Kind { unsigned_integer, negative_integer, floating } kind;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
};

// Descriptions used in type faults ("integer `5`", "string \"x\"", ...).
std::string describe_number(const JsonNumber& number);
std::string describe_string(std::string_view text);
JsonError invalid_type(std::string_view found, std::string_view expected);
JsonError invalid_value(std::string_view found, std::string_view expected);
JsonError missing_field(std::string_view name);
JsonError duplicate_field(std::string_view name);

class JsonReader {
public:
    static constexpr int kDepthLimit = 128;  // a 128th nested level is a fault

    explicit JsonReader(std::string_view input, bool positions = true);

    // A reader over text that an earlier reader already validated (for
    // example with validate_value): faults carry no position and strings
    // are not checked for UTF-8 again.
    static JsonReader over_validated(std::string_view input);

    // --- Typed reads -----------------------------------------------------
    [[nodiscard]] JsonResult<std::string> read_string(std::string_view expected = "a string");
    [[nodiscard]] JsonResult<bool> read_bool(std::string_view expected = "a boolean");
    // An integer in 0..max; "invalid value" when out of range.
    [[nodiscard]] JsonResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
    // Consumes a null and returns true, or returns false leaving the value.
    [[nodiscard]] JsonResult<bool> read_null_if_present();

    // Reads an object; `on_key(std::string_view key) -> JsonResult<void>`
    // is called for every key in document order, `on_end() -> JsonResult<void>`
    // after the last one (for missing-field checks).
    template <typename OnKey, typename OnEnd>
    [[nodiscard]] JsonResult<void> read_object(std::string_view expected, OnKey&& on_key, OnEnd&& on_end);

    // Reads an array; `on_element() -> JsonResult<void>` reads each element.
    template <typename OnElement>
    [[nodiscard]] JsonResult<void> read_array(std::string_view expected, OnElement&& on_element);

    // Skips one value of any kind, checking its syntax but not the UTF-8 of
    // its strings, the range of its numbers or its depth.
    [[nodiscard]] JsonResult<void> skip_value();

    // Parses one value of any kind completely (strings checked for UTF-8,
    // numbers for range, nesting against the depth limit) without keeping it.
    [[nodiscard]] JsonResult<void> validate_value();

    // After the top-level value: only space, tab, line feed and carriage
    // return may follow ("trailing characters").
    [[nodiscard]] JsonResult<void> end();

    // A saved reading position, to read a value again another way.
    struct Checkpoint {
        std::size_t index;
        int remaining_depth;
    };
    Checkpoint checkpoint() const { return {index_, remaining_depth_}; }
    void restore(Checkpoint saved) {
        index_ = saved.index;
        remaining_depth_ = saved.remaining_depth;
        colon_pending_ = false;
    }

    // While set, skip_value checks what it skips as fully as validate_value.
    void set_strict_skipping(bool strict) { strict_skipping_ = strict; }

    // Byte offset of the next unread byte.
    std::size_t offset() const { return index_; }
    // Reads the colon owed after a key, if any, and skips whitespace; returns
    // the next byte without consuming it (nullopt at the end of input).
    [[nodiscard]] JsonResult<std::optional<char>> begin_value();
    // Attaches the current position to a fault made without one.
    JsonError fix_position(JsonError error) const;

private:
    enum class Syntax {
        eof_while_parsing_list,
        eof_while_parsing_object,
        eof_while_parsing_string,
        eof_while_parsing_value,
        expected_colon,
        expected_list_comma_or_end,
        expected_object_comma_or_end,
        expected_some_ident,
        expected_some_value,
        invalid_escape,
        invalid_number,
        number_out_of_range,
        invalid_unicode_code_point,
        control_character_while_parsing_string,
        key_must_be_a_string,
        lone_leading_surrogate_in_hex_escape,
        trailing_comma,
        trailing_characters,
        unexpected_end_of_hex_escape,
        recursion_limit_exceeded,
    };
    static std::string_view syntax_text(Syntax code);

    JsonError error_at(Syntax code, std::size_t consumed) const;
    JsonError error(Syntax code) const { return error_at(code, index_); }
    JsonError peek_error(Syntax code) const;

    bool at_end() const { return index_ >= input_.size(); }
    char peek_byte() const { return input_[index_]; }
    char peek_or_null() const { return at_end() ? '\0' : input_[index_]; }
    std::optional<char> parse_whitespace();

    [[nodiscard]] JsonResult<void> parse_ident(std::string_view rest);
    [[nodiscard]] JsonResult<void> parse_object_colon();
    [[nodiscard]] JsonResult<bool> has_next_key(bool& first);
    [[nodiscard]] JsonResult<bool> has_next_element(bool& first);
    [[nodiscard]] JsonResult<void> end_object();
    [[nodiscard]] JsonResult<void> end_array();
    [[nodiscard]] JsonResult<void> enter_nested();  // depth check before '[' or '{'
    void leave_nested() { ++remaining_depth_; }

    // After the opening quote: the decoded string (into `scratch` when it
    // has escapes, else a view of the input).
    [[nodiscard]] JsonResult<std::string_view> parse_string(std::string& scratch);
    // After the opening quote: checks the string through its closing quote
    // and reports whether it holds escapes; then `out` (when given) holds the
    // decoded text. Without `strict` (skipped values) neither UTF-8 nor
    // surrogate pairing is checked.
    [[nodiscard]] JsonResult<bool> scan_string(bool strict, std::string* out);
    // After a backslash: the escaped code point.
    [[nodiscard]] JsonResult<std::uint32_t> scan_escape(bool strict);
    [[nodiscard]] JsonResult<std::uint16_t> decode_hex_escape();
    [[nodiscard]] JsonResult<void> skip_string();
    [[nodiscard]] JsonResult<JsonNumber> parse_number(bool positive, std::size_t start);
    [[nodiscard]] JsonResult<void> skip_number();

    // The "found" description of the value ahead, consuming scalars.
    JsonError peek_invalid_type(std::string_view expected);

    std::string_view input_;
    std::size_t index_ = 0;
    int remaining_depth_ = kDepthLimit;
    bool positions_;
    bool validated_ = false;
    bool strict_skipping_ = false;
    bool colon_pending_ = false;
    std::string scratch_;
};

// --- Template members ----------------------------------------------------

template <typename OnKey, typename OnEnd>
[[nodiscard]] JsonResult<void> JsonReader::read_object(std::string_view expected, OnKey&& on_key, OnEnd&& on_end) {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (**peek != '{') return std::unexpected(peek_invalid_type(expected));

    if (auto entered = enter_nested(); !entered) return entered;
    ++index_;
    auto members = [&]() -> JsonResult<void> {
        bool first = true;
        for (;;) {
            auto more = has_next_key(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            ++index_;                 // opening quote of the key
            std::string key_storage;  // used only when the key has escapes
            auto key = parse_string(key_storage);
            if (!key) return std::unexpected(key.error());
            colon_pending_ = true;
            if (auto handled = on_key(*key); !handled) return handled;
            if (colon_pending_) {
                if (auto skipped = skip_value(); !skipped) return skipped;
            }
        }
        return on_end();
    }();
    auto closed = end_object();
    leave_nested();
    if (!members) return std::unexpected(fix_position(members.error()));
    return closed;
}

template <typename OnElement>
[[nodiscard]] JsonResult<void> JsonReader::read_array(std::string_view expected, OnElement&& on_element) {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (**peek != '[') return std::unexpected(peek_invalid_type(expected));

    if (auto entered = enter_nested(); !entered) return entered;
    ++index_;
    auto elements = [&]() -> JsonResult<void> {
        bool first = true;
        for (;;) {
            auto more = has_next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            if (auto element = on_element(); !element) return element;
        }
    }();
    auto closed = end_array();
    leave_nested();
    if (!elements) return std::unexpected(fix_position(elements.error()));
    return closed;
}

}  // namespace cinderwick
