// Streaming JSON writer, compact or pretty-printed, appending to a string.
//
// Strings are escaped with \" \\ \b \t \n \f \r and \u00XX (lower-case hex)
// for the other control characters; everything else, '/' and non-ASCII
// included, is written as its UTF-8 bytes. A string that is not valid UTF-8
// is not written: the writer remembers the failure (see error()) and the
// caller must discard the output.
//
// The pretty form indents by two spaces per level, puts every member and
// element on its own line, writes ": " between key and value and writes an
// empty object or array as "{}" or "[]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

// The writer's description of a string that is not valid UTF-8.
inline constexpr std::string_view kInvalidUtf8Text = "path contains invalid UTF-8 characters";

class JsonWriter {
public:
    explicit JsonWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void string(std::string_view text);
    void unsigned_number(std::uint64_t value);
    void boolean(bool value);
    void null();
    // A value that is already JSON text in this writer's form, written as it
    // stands (neither checked nor re-indented).
    void raw_value(std::string_view json);
    // One or more members (or elements) of the open object (or array),
    // already in the compact form and separated by commas, written as they
    // stand. A streaming writer hands a long text to its drain directly
    // instead of copying it.
    void raw_members(std::string_view json);
    // More of the text of the last raw_members call, written as it stands.
    void raw_more(std::string_view json);

    // The first failure, if any (kInvalidUtf8Text, or one given to fail).
    const std::optional<std::string>& error() const { return error_; }
    // Records a failure of whatever produces the text, unless one is
    // recorded already.
    void fail(std::string message);

    // Streaming: once the output holds at least `threshold` bytes, `drain`
    // is called with it before the next value is written, and the output is
    // emptied. flush() hands over whatever is left.
    void drain_into(std::function<void(std::string_view)> drain, std::size_t threshold);
    void flush();

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_and_indent();

    struct Level {
        bool empty = true;
    };
    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<Level> levels_;
    std::optional<std::string> error_;
    void drain();

    std::function<void(std::string_view)> drain_;
    std::size_t drain_threshold_ = 0;
};

// Appends `text` as a quoted, escaped JSON string. Does not check UTF-8.
void append_json_string(std::string& out, std::string_view text);

}  // namespace cinderwick
