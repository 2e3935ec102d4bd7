/*
 * Reads JSON from a view with a single forward cursor, index_, and returns each fault as a value.
 * Typed reads start with begin_value, which takes a pending colon and skips whitespace, then parse
 * the value or describe what stands there instead. Objects and arrays are walked with has_next_key
 * or has_next_element, which leave the closing bracket for end_object or end_array to consume.
 * Unwanted values go through skip_value, which is lenient and iterative, or through
 * validate_value, which checks them fully. After the top-level value, end makes sure that nothing
 * but whitespace follows.
 */
#include "json/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace cinderwick {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// --- Positions ---------------------------------------------------------------

JsonReader::JsonReader(std::string_view input, bool positions) : input_(input), positions_(positions) {}

// Faults from this reader carry no line or column, because positions are off.
JsonReader JsonReader::over_validated(std::string_view input) {
    JsonReader reader(input, /*positions=*/false);
    reader.validated_ = true;
    return reader;
}

// The texts go into the fault messages word for word. The switch has no default, so a compiler can
// warn when a new code lacks its text.
std::string_view JsonReader::syntax_text(Syntax code) {
    switch (code) {
        case Syntax::eof_while_parsing_list:
            return "EOF while parsing a list";
        case Syntax::eof_while_parsing_object:
            return "EOF while parsing an object";
        case Syntax::eof_while_parsing_string:
            return "EOF while parsing a string";
        case Syntax::eof_while_parsing_value:
            return "EOF while parsing a value";
        case Syntax::expected_colon:
            return "expected `:`";
        case Syntax::expected_list_comma_or_end:
            return "expected `,` or `]`";
        case Syntax::expected_object_comma_or_end:
            return "expected `,` or `}`";
        case Syntax::expected_some_ident:
            return "expected ident";
        case Syntax::expected_some_value:
            return "expected value";
        case Syntax::invalid_escape:
            return "invalid escape";
        case Syntax::invalid_number:
            return "invalid number";
        case Syntax::number_out_of_range:
            return "number out of range";
        case Syntax::invalid_unicode_code_point:
            return "invalid unicode code point";
        case Syntax::control_character_while_parsing_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::key_must_be_a_string:
            return "key must be a string";
        case Syntax::lone_leading_surrogate_in_hex_escape:
            return "lone leading surrogate in hex escape";
        case Syntax::trailing_comma:
            return "trailing comma";
        case Syntax::trailing_characters:
            return "trailing characters";
        case Syntax::unexpected_end_of_hex_escape:
            return "unexpected end of hex escape";
        case Syntax::recursion_limit_exceeded:
            return "recursion limit exceeded";
    }
    return {};
}

JsonError JsonReader::error_at(Syntax code, std::size_t consumed) const {
    JsonError result{std::string(syntax_text(code))};
    if (!positions_) return result;
    // Line and column of the last of the first `consumed` bytes; a line
    // feed itself starts the next line at column 0.
    result.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed && i < input_.size(); ++i) {
        if (input_[i] == '\n') {
            ++result.line;
            line_start = i + 1;
        }
    }
    result.column = std::min(consumed, input_.size()) - line_start;
    return result;
}

// Points at the byte under the cursor, which has not been consumed yet, hence the one added. At
// the end of input it stays on the last byte.
JsonError JsonReader::peek_error(Syntax code) const { return error_at(code, std::min(input_.size(), index_ + 1)); }

JsonError JsonReader::fix_position(JsonError fault) const {
    // A position that is already set is closer to the cause and is kept.
    if (fault.line != 0 || !positions_) return fault;
    // The code is only a filler here: just the line and column of the result are used.
    const JsonError located = error_at(Syntax::trailing_characters, index_);
    fault.line = located.line;
    fault.column = located.column;
    return fault;
}

// --- Low-level scanning ----------------------------------------------------

std::optional<char> JsonReader::parse_whitespace() {
    // Returns the first other byte without consuming it, so callers can test it and still report
    // it with peek_error. Nothing means the end of input.
    while (!at_end()) {
        const char c = peek_byte();
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++index_;
    }
    return std::nullopt;
}

JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_value));
        // Consumes the byte before comparing it, so that index_ already counts the wrong byte when
        // the fault is made. The caller has consumed the first letter: for null, rest is "ull".
        const char next = input_[index_++];
        if (next != expected) return std::unexpected(error(Syntax::expected_some_ident));
    }
    return {};
}

JsonResult<void> JsonReader::parse_object_colon() {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_object));
    if (*peek != ':') return std::unexpected(peek_error(Syntax::expected_colon));
    ++index_;
    return {};
}

// The colon after a key is taken here, when the value is read, and not together with the key. The
// flag is cleared first, so the colon is asked for once. The end of input is not a fault at this
// point; the callers decide what it means.
JsonResult<std::optional<char>> JsonReader::begin_value() {
    if (colon_pending_) {
        colon_pending_ = false;
        if (auto colon = parse_object_colon(); !colon) return std::unexpected(colon.error());
    }
    return parse_whitespace();
}

// Tells whether another key follows and stops in front of its quote. first must be true for a new
// object and is cleared here: it makes the difference between expecting a key at once and
// expecting a comma before it.
JsonResult<bool> JsonReader::has_next_key(bool& first) {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_object));
    // The brace stays unread, so a further call gives the same answer until end_object takes it.
    if (*peek == '}') return false;
    if (first) {
        first = false;
        if (*peek == '"') return true;
        return std::unexpected(peek_error(Syntax::key_must_be_a_string));
    }
    if (*peek != ',') return std::unexpected(peek_error(Syntax::expected_object_comma_or_end));
    ++index_;
    const auto next = parse_whitespace();
    if (!next) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (*next == '"') return true;
    // A comma was consumed just before, so a closing brace here is the case {"a":1,}.
    if (*next == '}') return std::unexpected(peek_error(Syntax::trailing_comma));
    return std::unexpected(peek_error(Syntax::key_must_be_a_string));
}

// The same scheme as has_next_key, but after the comma anything except a closing bracket is
// accepted; whether it starts a value is left to the read that follows.
JsonResult<bool> JsonReader::has_next_element(bool& first) {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_list));
    if (*peek == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*peek != ',') return std::unexpected(peek_error(Syntax::expected_list_comma_or_end));
    ++index_;
    const auto next = parse_whitespace();
    if (!next) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (*next == ']') return std::unexpected(peek_error(Syntax::trailing_comma));
    return true;
}

// Takes the closing brace that has_next_key left. Any other byte means the caller stopped before
// the object was finished.
JsonResult<void> JsonReader::end_object() {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_object));
    if (*peek == '}') {
        ++index_;
        return {};
    }
    if (*peek == ',') return std::unexpected(peek_error(Syntax::trailing_comma));
    return std::unexpected(peek_error(Syntax::trailing_characters));
}

JsonResult<void> JsonReader::end_array() {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_list));
    if (*peek == ']') {
        ++index_;
        return {};
    }
    if (*peek == ',') {
        // Looks one step past the comma to tell [1,] from an array with more elements than the
        // caller read: the first is a trailing comma, the second trailing characters.
        ++index_;
        const auto next = parse_whitespace();
        if (next && *next == ']') return std::unexpected(peek_error(Syntax::trailing_comma));
    }
    return std::unexpected(peek_error(Syntax::trailing_characters));
}

JsonResult<void> JsonReader::enter_nested() {
    // Counts down before the test, so a counter of 1 on entry already fails: a start value of n
    // allows n - 1 nested levels.
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(Syntax::recursion_limit_exceeded));
    return {};
}

// --- Numbers -----------------------------------------------------------------

JsonResult<JsonNumber> JsonReader::parse_number(bool positive, std::size_t start) {
    // The cursor stands on the first digit, behind any minus sign, while start is the index of the
    // sign if there is one. Both are needed: the digits are checked from the cursor, the value is
    // converted from start.
    if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_value));
    const char lead = input_[index_++];
    if (lead == '0') {
        // JSON allows no leading zeros, so 01 is a fault at the 1, while 0, 0.5 and 0e1 go on.
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(Syntax::invalid_number));
    } else if (lead >= '1' && lead <= '9') {
        while (is_digit(peek_or_null())) ++index_;
    } else {
        return std::unexpected(error(Syntax::invalid_number));
    }
    // Marks the end of the whole digits, which is where the integer conversion below stops.
    const std::size_t integer_end = index_;
    bool floating = false;
    if (peek_or_null() == '.') {
        floating = true;
        ++index_;
        if (!is_digit(peek_or_null())) {
            // Input that ends after the point could still have become a number and counts as an
            // early end; any other byte makes the number invalid.
            return std::unexpected(peek_error(at_end() ? Syntax::eof_while_parsing_value : Syntax::invalid_number));
        }
        while (is_digit(peek_or_null())) ++index_;
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
        floating = true;
        ++index_;
        if (peek_or_null() == '+' || peek_or_null() == '-') ++index_;
        if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_value));
        if (!is_digit(input_[index_++])) return std::unexpected(error(Syntax::invalid_number));
        while (is_digit(peek_or_null())) ++index_;
    }

    const std::size_t digits_start = positive ? start : start + 1;
    if (!floating) {
        // The magnitude is converted without its sign, so one unsigned conversion serves both
        // signs.
        std::uint64_t magnitude = 0;
        const auto parsed = std::from_chars(input_.data() + digits_start, input_.data() + integer_end, magnitude);
        // The range holds digits only, so a failure means a value above 2^64 - 1. Such an integer
        // falls through to the floating conversion.
        if (parsed.ec == std::errc{}) {
            if (positive) return JsonNumber{JsonNumber::Kind::unsigned_integer, magnitude};
            // -0 and magnitudes beyond i64 count as floats in fault texts.
            if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                JsonNumber number{JsonNumber::Kind::negative_integer};
                // Subtracting in unsigned arithmetic avoids a signed overflow: for the magnitude
                // 2^63 the result is the smallest 64-bit integer, which has no positive
                // counterpart.
                number.negative_value = static_cast<std::int64_t>(0 - magnitude);
                return number;
            }
            JsonNumber number{JsonNumber::Kind::floating};
            number.float_value = -static_cast<double>(magnitude);
            return number;
        }
    }
    // strtod needs a terminated string, and the view may run on with more JSON, so the number is
    // copied out. The copy begins at start and thus includes the sign.
    const std::string text(input_.substr(start, index_ - start));
    JsonNumber number{JsonNumber::Kind::floating};
    number.float_value = std::strtod(text.c_str(), nullptr);
    // 1e999 overflows to infinity and is rejected. A value too small for a double, such as 1e-999,
    // becomes zero and is accepted.
    if (std::isinf(number.float_value)) return std::unexpected(error(Syntax::number_out_of_range));
    return number;
}

// Checks the shape of a number without converting it, so 1e999 passes here though parse_number
// refuses it. An end of input inside the number is reported as an invalid number, not as an early
// end. The minus sign has to be consumed by the caller.
JsonResult<void> JsonReader::skip_number() {
    const char lead = at_end() ? '\0' : input_[index_++];
    if (lead == '0') {
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(Syntax::invalid_number));
    } else if (lead >= '1' && lead <= '9') {
        while (is_digit(peek_or_null())) ++index_;
    } else {
        return std::unexpected(error(Syntax::invalid_number));
    }
    if (peek_or_null() == '.') {
        ++index_;
        if (!is_digit(peek_or_null())) return std::unexpected(peek_error(Syntax::invalid_number));
        while (is_digit(peek_or_null())) ++index_;
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
        ++index_;
        if (peek_or_null() == '+' || peek_or_null() == '-') ++index_;
        const char next = at_end() ? '\0' : input_[index_++];
        if (!is_digit(next)) return std::unexpected(error(Syntax::invalid_number));
        while (is_digit(peek_or_null())) ++index_;
    }
    return {};
}

// --- Typed reads ---------------------------------------------------------------

JsonError JsonReader::peek_invalid_type(std::string_view expected) {
    // Called with the cursor on the first byte of a value of the wrong type. Scalars are read to
    // their end so that the text can name them, and a syntax fault inside one takes precedence
    // over the type fault.
    const char peek = peek_or_null();
    JsonError fault;
    switch (peek) {
        case 'n':
            ++index_;
            if (auto ident = parse_ident("ull"); !ident) return ident.error();
            fault = invalid_type("null", expected);
            break;
        case 't':
            ++index_;
            if (auto ident = parse_ident("rue"); !ident) return ident.error();
            fault = invalid_type("boolean `true`", expected);
            break;
        case 'f':
            ++index_;
            if (auto ident = parse_ident("alse"); !ident) return ident.error();
            fault = invalid_type("boolean `false`", expected);
            break;
        case '"': {
            ++index_;
            auto text = parse_string(scratch_);
            if (!text) return text.error();
            fault = invalid_type(describe_string(*text), expected);
            break;
        }
        case '[':
            // Arrays and objects are named without being read, so the position comes from the
            // bytes in front of the bracket.
            fault = invalid_type("sequence", expected);
            break;
        case '{':
            fault = invalid_type("map", expected);
            break;
        default:
            if (peek == '-' || is_digit(peek)) {
                const std::size_t start = index_;
                if (peek == '-') ++index_;
                auto number = parse_number(peek != '-', start);
                if (!number) return number.error();
                fault = invalid_type(describe_number(*number), expected);
                break;
            }
            return peek_error(Syntax::expected_some_value);
    }
    // Added last, after the scalar was consumed, so the position is the end of that value.
    return fix_position(std::move(fault));
}

JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (**peek != '"') return std::unexpected(peek_invalid_type(expected));
    ++index_;
    std::string result;
    auto text = parse_string(result);
    if (!text) return std::unexpected(text.error());
    // parse_string returns a view that need not lie in the buffer it was given. The text is copied
    // only when it lies elsewhere; otherwise result already holds it.
    if (text->data() != result.data()) result.assign(*text);
    return result;
}

JsonResult<bool> JsonReader::read_bool(std::string_view expected) {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (**peek == 't' || **peek == 'f') {
        // The first letter settles which word must follow; parse_ident then checks the rest, so
        // "tru" or "fals" is a syntax fault and not a type fault.
        const bool value = **peek == 't';
        ++index_;
        if (auto ident = parse_ident(value ? "rue" : "alse"); !ident) return std::unexpected(ident.error());
        return value;
    }
    return std::unexpected(peek_invalid_type(expected));
}

// A number of the right kind but out of range is an invalid value, one of another kind an invalid
// type. With max 255, 300 and -1 are invalid values, while 1.0 and -0 are described as floating
// point and fail by type, even though they are whole.
JsonResult<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view expected) {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    const char c = **peek;
    if (c != '-' && !is_digit(c)) return std::unexpected(peek_invalid_type(expected));
    const std::size_t start = index_;
    if (c == '-') ++index_;
    auto number = parse_number(c != '-', start);
    if (!number) return std::unexpected(number.error());
    switch (number->kind) {
        case JsonNumber::Kind::unsigned_integer:
            if (number->unsigned_value <= max) return number->unsigned_value;
            return std::unexpected(fix_position(invalid_value(describe_number(*number), expected)));
        case JsonNumber::Kind::negative_integer:
            return std::unexpected(fix_position(invalid_value(describe_number(*number), expected)));
        case JsonNumber::Kind::floating:
            break;
    }
    return std::unexpected(fix_position(invalid_type(describe_number(*number), expected)));
}

// Lets a caller treat null as absent. On false nothing but whitespace and a pending colon has been
// consumed, so a typed read can follow directly; that read also reports the end of input, which is
// not a fault here.
JsonResult<bool> JsonReader::read_null_if_present() {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek || **peek != 'n') return false;
    ++index_;
    if (auto ident = parse_ident("ull"); !ident) return std::unexpected(ident.error());
    return true;
}

// --- Whole values --------------------------------------------------------------

JsonResult<void> JsonReader::skip_value() {
    if (strict_skipping_) return validate_value();
    // Iterative, so hostile nesting cannot exhaust the stack; `open` holds
    // the brackets of the containers entered so far.
    auto first = begin_value();
    // Called for the pending colon; the byte it found is looked up again at the top of the loop.
    if (!first) return std::unexpected(first.error());
    std::string open;
    for (;;) {
        const auto peek = parse_whitespace();
        if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
        bool entered = false;
        switch (*peek) {
            case 'n':
                ++index_;
                if (auto r = parse_ident("ull"); !r) return r;
                break;
            case 't':
                ++index_;
                if (auto r = parse_ident("rue"); !r) return r;
                break;
            case 'f':
                ++index_;
                if (auto r = parse_ident("alse"); !r) return r;
                break;
            case '-':
                ++index_;
                if (auto r = skip_number(); !r) return r;
                break;
            case '"':
                ++index_;
                if (auto r = skip_string(); !r) return r;
                break;
            case '[':
            case '{':
                // open works as a stack, its last character being the innermost container. It
                // takes one byte a level on the heap, where recursion would take a stack frame.
                open += *peek;
                ++index_;
                entered = true;
                break;
            default:
                if (is_digit(*peek)) {
                    if (auto r = skip_number(); !r) return r;
                    break;
                }
                return std::unexpected(peek_error(Syntax::expected_some_value));
        }
        // After a value (or an opening bracket): close finished containers
        // and find where the next value starts.
        bool accept_comma = !entered;
        // A scalar outside any container was the whole value. Past this line open is not empty,
        // which the calls of open.back() below rely on.
        if (!entered && open.empty()) return {};
        for (;;) {
            const auto next = parse_whitespace();
            if (!next) {
                return std::unexpected(
                    peek_error(open.back() == '[' ? Syntax::eof_while_parsing_list : Syntax::eof_while_parsing_object));
            }
            // Directly after an opening bracket no comma is accepted, so "[," leaves this loop and
            // fails at the top as a missing value.
            if (*next == ',' && accept_comma) {
                ++index_;
                break;
            }
            const bool closes = (*next == ']' && open.back() == '[') || (*next == '}' && open.back() == '{');
            if (!closes) {
                if (accept_comma) {
                    return std::unexpected(peek_error(open.back() == '[' ? Syntax::expected_list_comma_or_end
                                                                         : Syntax::expected_object_comma_or_end));
                }
                // The container was just opened and is not empty, so its first element or key
                // starts here.
                break;
            }
            ++index_;
            open.pop_back();
            if (open.empty()) return {};
            // A closed container is itself a finished value of the one around it. In {"a":[1]} the
            // bracket pops to "{", then the brace empties the stack and ends the skip.
            accept_comma = true;
        }
        // The next value in an object is preceded by its key and colon, which are consumed here so
        // that the loop starts on a value in both kinds of container. After the comma in {"a":1,}
        // the brace is reported as a key that is not a string.
        if (open.back() == '{') {
            const auto quote = parse_whitespace();
            if (!quote) return std::unexpected(peek_error(Syntax::eof_while_parsing_object));
            if (*quote != '"') return std::unexpected(peek_error(Syntax::key_must_be_a_string));
            ++index_;
            if (auto key = skip_string(); !key) return key;
            if (auto colon = parse_object_colon(); !colon) return colon;
        }
    }
}

// The strict counterpart of the loop in skip_value, used when strict_skipping_ is set: strings are
// scanned in strict mode and numbers are converted, so one that is out of range fails. It recurses
// through read_array and read_object, which call it for each element or member value.
JsonResult<void> JsonReader::validate_value() {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    switch (**peek) {
        case 'n':
            ++index_;
            return parse_ident("ull");
        case 't':
            ++index_;
            return parse_ident("rue");
        case 'f':
            ++index_;
            return parse_ident("alse");
        case '"': {
            ++index_;
            auto text = scan_string(/*strict=*/true, nullptr);
            if (!text) return std::unexpected(text.error());
            return {};
        }
        case '[':
            return read_array("", [&] { return validate_value(); });
        case '{':
            // Any key is accepted, and the last callback has nothing to check once the object is
            // complete.
            return read_object(
                "", [&](std::string_view) { return validate_value(); }, [] { return JsonResult<void>{}; });
        default:
            if (**peek == '-' || is_digit(**peek)) {
                const std::size_t start = index_;
                if (**peek == '-') ++index_;
                auto number = parse_number(**peek != '-', start);
                if (!number) return std::unexpected(number.error());
                return {};
            }
            return std::unexpected(peek_error(Syntax::expected_some_value));
    }
}

// To be called after the top-level value: whitespace may follow it, but any other byte is a fault,
// as the 2 in "1 2".
JsonResult<void> JsonReader::end() {
    if (parse_whitespace()) return std::unexpected(peek_error(Syntax::trailing_characters));
    return {};
}

}  // namespace cinderwick
