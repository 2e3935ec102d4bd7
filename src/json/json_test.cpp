// The JSON writer's forms and the reader's typed path, as stored files use
// them (the request decoder's tests cover the fault texts in depth).
#include <gtest/gtest.h>

#include "json/json_reader.h"
#include "json/json_value.h"
#include "json/json_writer.h"

namespace cinderwick {
namespace {

// Covers both ways a level can close: a filled object or array puts its bracket on a new line at
// the parent's indent, while the untouched inner array closes directly behind its opening bracket
// as "[]".
TEST(JsonWriter, PrettyForm) {
    std::string out;
    JsonWriter writer(out, /*pretty=*/true);
    writer.begin_object();
    writer.key("roots");
    writer.begin_array();
    writer.begin_object();
    writer.key("id");
    writer.string("a\"b");
    writer.key("library");
    writer.boolean(false);
    writer.key("empty");
    writer.begin_array();
    writer.end_array();
    writer.end_object();
    writer.end_array();
    writer.end_object();
    EXPECT_EQ(out,
              "{\n  \"roots\": [\n    {\n      \"id\": \"a\\\"b\",\n      \"library\": false,\n"
              "      \"empty\": []\n    }\n  ]\n}");
    EXPECT_FALSE(writer.error().has_value());
}

TEST(JsonWriter, EscapesAndInvalidUtf8) {
    std::string out;
    JsonWriter writer(out);
    // The length 13 counts bytes, with \xC3\xA9 as two. Slash, 0x7f and that two-byte character
    // must come out unchanged; the other nine bytes are escaped.
    writer.string(std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 13));
    EXPECT_EQ(out, "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
    // Written only after the comparison above, because the invalid byte spoils the output; from
    // here on only the recorded failure matters.
    writer.string("\xFF");
    ASSERT_TRUE(writer.error().has_value());
    EXPECT_EQ(*writer.error(), "path contains invalid UTF-8 characters");
}

// Plain runs are skipped eight bytes at a time; every byte that needs an
// escape must still be found wherever it sits in a long string.
TEST(JsonWriter, EscapesAnywhereInLongStrings) {
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
        // Twenty-four bytes are three whole words, so the special byte visits each of the eight
        // positions in the first, middle and last word.
        for (std::size_t at = 0; at < 24; ++at) {
            std::string text(24, 'a');
            text[at] = special;
            // Space (0x20) and 0x7f sit at the edges of the unescaped ASCII range and must not be
            // taken for control characters. The offsets 7 and 13, modulo 24, keep them off the
            // special byte and off each other.
            text[(at + 7) % 24] = ' ';
            text[(at + 13) % 24] = '\x7f';
            std::string expected = "\"";
            for (const char c : text) {
                if (c == '"' || c == '\\')
                    expected += std::string("\\") + c;
                else if (c == '\n')
                    expected += "\\n";
                else if (c == '\x01')
                    expected += "\\u0001";
                else if (c == '\x1f')
                    expected += "\\u001f";
                else
                    expected += c;
            }
            expected += '"';
            std::string out;
            append_json_string(out, text);
            EXPECT_EQ(out, expected) << "byte " << int(special) << " at " << at;
            std::string written;
            // The writer first asks its plain-ASCII shortcut, so a special byte missed there would
            // show up here though the direct call above passed.
            JsonWriter writer(written);
            writer.string(text);
            EXPECT_EQ(written, expected) << "byte " << int(special) << " at " << at;
        }
    }
    // Bytes above ASCII take the checked path wherever they sit.
    for (std::size_t at = 0; at < 23; ++at) {
        // The loop stops at 22 because the replacement needs two bytes. At 7 and 15 the character
        // straddles two eight-byte words.
        std::string valid(24, 'a'), invalid(24, 'a');
        valid.replace(at, 2, "\xC3\xA9");
        invalid[at] = '\xFF';
        std::string out;
        JsonWriter writer(out);
        writer.string(valid);
        EXPECT_FALSE(writer.error().has_value()) << at;
        EXPECT_EQ(out, '"' + valid + '"');
        writer.key(invalid);
        EXPECT_TRUE(writer.error().has_value()) << at;
    }
}

TEST(JsonValue, ObjectsAreWrittenInByteOrder) {
    std::string out;
    JsonWriter writer(out);
    write_json_value(
        writer,
        JsonValue::Object{
            {"b", true}, {"a", JsonValue::Array{std::uint64_t{1}, JsonValue()}}, {"\xC3\xA9", "x"}, {"B", "y"}});
    // Keys sort by unsigned byte: B (0x42), a (0x61), b (0x62), then 0xC3. A signed comparison
    // would put the last one first.
    EXPECT_EQ(out, "{\"B\":\"y\",\"a\":[1,null],\"b\":true,\"\xC3\xA9\":\"x\"}");
}

// A record read through the typed path: {"name": string, "count": u64}.
JsonResult<std::pair<std::string, std::uint64_t>> read_pair(std::string_view text) {
    JsonReader reader(text);
    std::pair<std::string, std::uint64_t> value;
    // A flag is needed because an empty name is a legal value and could not be told from a missing
    // one.
    bool seen_name = false;
    auto done = reader.read_object(
        "struct Pair",
        [&](std::string_view key) -> JsonResult<void> {
            if (key == "name") {
                // Checked before the value is read, so the fault points at the repeated key:
                // column 18 in the table below is that key's closing quote.
                if (seen_name) return std::unexpected(duplicate_field("name"));
                seen_name = true;
                auto name = reader.read_string();
                if (!name) return std::unexpected(name.error());
                value.first = *name;
            } else if (key == "count") {
                // Only the name is required and tracked. A missing count leaves 0, and a repeated
                // one overwrites the earlier value.
                auto count = reader.read_unsigned(UINT64_MAX, "u64");
                if (!count) return std::unexpected(count.error());
                value.second = *count;
            }
            return {};
        },
        [&]() -> JsonResult<void> {
            if (!seen_name) return std::unexpected(missing_field("name"));
            return {};
        });
    if (!done) return std::unexpected(done.error());
    // The object reader stops behind the closing brace, so text after it is only noticed here.
    if (auto end = reader.end(); !end) return std::unexpected(end.error());
    return value;
}

TEST(JsonReader, TypedRecordFaultsCarryPositions) {
    // Puts the required key last, behind an unknown key with a nested value, to show that skipping
    // leaves the reader at the right place.
    const auto ok = read_pair("{\n  \"count\": 3,\n  \"x\": [1, {\"y\": null}],\n  \"name\": \"n\"\n}\n");
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
    EXPECT_EQ(ok->first, "n");
    EXPECT_EQ(ok->second, 3u);

    // Columns count the bytes consumed on the line. An unexpected `true` is reported at its end
    // (column 12), an unexpected `[` before it is consumed (column 20, the colon; column 0 at the
    // start of the text).
    const std::pair<std::string, std::string> faults[] = {
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\n  \"count\": 1\n}", "missing field `name` at line 3 column 1"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"name":"a","count":[]})", "invalid type: sequence, expected u64 at line 1 column 20"},
        {"[]", "invalid type: sequence, expected struct Pair at line 1 column 0"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
        // Skipped values are checked for syntax only.
        {R"({"name":"a","x":[1,]})", "expected value at line 1 column 20"},
        {R"({"name":"a","x":{"k":1,}})", "key must be a string at line 1 column 24"},
    };
    for (const auto& [text, fault] : faults) {
        const auto result = read_pair(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().text(), fault) << text;
    }
}

TEST(JsonReader, SkipsDeepNestingWithoutLimit) {
    // The brackets belong to an unknown key, so they go through the skipping path, which must
    // accept 10,000 open levels.
    const std::string deep = R"({"name":"a","x":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
    EXPECT_TRUE(read_pair(deep).has_value());
}

}  // namespace
}  // namespace cinderwick
