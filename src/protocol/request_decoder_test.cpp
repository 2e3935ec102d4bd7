/*
 * Pins down decode_request from both sides: bodies it must refuse, with the exact fault text, and
 * bodies it must accept, with the decoded fields. The refused bodies are table cases that share
 * one test and fall into two suites, one for faults that carry a position and one for faults in
 * the variant's fields that carry none. The remaining tests cover the nesting limit, the small
 * variants, a full execute request and the difference between null and empty metadata.
 */
#include "protocol/request_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace cinderwick {
namespace {

// One refused body and the whole text expected for it. Columns count bytes from 1: in
// {"protocol":1} the closing brace is byte 14, which is where the missing "action" is reported.
struct FaultCase {
    std::string body;
    // The position is where the reader noticed the fault, not always where the bad byte stands. In
    // the case with \xFF inside "x", that byte is number 37, but column 39, the closing quote, is
    // reported.
    std::string fault;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its JSON body and
// not a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.body; }

// Shared by the Syntax and Fields suites, so a new case in either table needs no new test code.
class DecodeFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DecodeFault, ReportsExactText) {
    const auto decoded = decode_request(GetParam().body);
    // Stops the test if the body was accepted; calling error() on a result that holds a value is
    // undefined behaviour.
    ASSERT_FALSE(decoded.has_value());
    // Compares the whole text, so a change of wording, of quoting or of a single column fails the
    // case.
    EXPECT_EQ(decoded.error(), GetParam().fault);
}

// Ends right after the colon of "operations", so a case appends the list and whatever follows it.
// The text before it in the cases puts "action" first, which sends them through the decoding
// during the first stage.
const std::string kOps = R"("root_id":"r","show_name":"s","operations":)";
// A complete operation with its five required keys. Cases about metadata put it in the list so
// that the fault can come only from the metadata.
const std::string kOp = R"({"id":"1","source_path":"a","original_name":"a","new_name":"b","size":1})";

// First stage: faults while the top-level object is read carry a position.
INSTANTIATE_TEST_SUITE_P(
    Syntax, DecodeFault,
    ::testing::Values(
        FaultCase{R"({"action":"ping","protocol":1}x)", "trailing characters at line 1 column 31"},
        FaultCase{R"({"action":"rename","protocol":1})",
                  "unknown variant `rename`, expected one of `ping`, `list_roots`, `choose_root`, `execute`, "
                  "`execute_stream` at line 1 column 18"},
        FaultCase{R"({"action":"ping","protocol":1,"action":"ping"})", "duplicate field `action` at line 1 column 38"},
        FaultCase{R"({"protocol":1,"action":5})",
                  "invalid type: integer `5`, expected variant identifier at line 1 column 24"},
        FaultCase{R"({"protocol":1,"action":[1]})",
                  "invalid type: sequence, expected variant identifier at line 1 column 23"},
        FaultCase{"\"a\\ue32d\\u0085\\u001b\\u00e9\\ud83d\\ude00\"",
                  "invalid type: string \"a\xEE\x8C\xAD\\u{85}\\u{1b}\xC3\xA9\xF0\x9F\x98\x80\", expected internally "
                  "tagged enum Request at line 1 column 39"},
        FaultCase{R"("ping")",
                  "invalid type: string \"ping\", expected internally tagged enum Request at line 1 column 6"},
        FaultCase{"null", "invalid type: null, expected internally tagged enum Request at line 1 column 4"},
        FaultCase{"-1.5",
                  "invalid type: floating point `-1.5`, expected internally tagged enum Request at line 1 column 4"},
        FaultCase{R"({"action":"ping","protocol":1)", "EOF while parsing an object at line 1 column 29"},
        FaultCase{R"({"action" "ping"})", "expected `:` at line 1 column 11"},
        FaultCase{R"({"action":"ping","protocol":1,"x":tru})", "expected ident at line 1 column 38"},
        FaultCase{R"({"action":"ping","protocol":01})", "invalid number at line 1 column 30"},
        FaultCase{R"({"action":"ping","protocol":1e400})", "number out of range at line 1 column 33"},
        FaultCase{R"({"action":"ping","protocol":1,})", "trailing comma at line 1 column 31"},
        FaultCase{R"({"action":"ping","protocol":1,"x":"\ud800"})", "unexpected end of hex escape at line 1 column 42"},
        FaultCase{"{\"action\":\"ping\",\"protocol\":1,\"x\":\"a\xFF"
                  "b\"}",
                  "invalid unicode code point at line 1 column 39"},
        FaultCase{"\xEF\xBB\xBF{\"action\":\"ping\",\"protocol\":1}", "expected value at line 1 column 1"},
        FaultCase{R"({"protocol":1})", "missing field `action` at line 1 column 14"},
        FaultCase{"{\"protocol\":1,\n\"x\":[1,2}", "expected `,` or `]` at line 2 column 9"},
        FaultCase{R"({"action":"ping","x":[1,]})", "trailing comma at line 1 column 25"},
        FaultCase{R"({"action":"ping","x":[1)", "EOF while parsing a list at line 1 column 23"},
        FaultCase{R"({"action":"ping","x":"abc)", "EOF while parsing a string at line 1 column 25"},
        FaultCase{R"({"action":"ping","x":)", "EOF while parsing a value at line 1 column 21"},
        FaultCase{R"({"action":"ping","x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 29"},
        FaultCase{R"({"action":"ping","x":"\q"})", "invalid escape at line 1 column 24"},
        FaultCase{R"({"action":"ping","x":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 28"},
        FaultCase{R"({"action":"ping","x":"\ud800\u0041"})",
                  "lone leading surrogate in hex escape at line 1 column 34"},
        FaultCase{"{\"action\":\"ping\",\"x\":\"a\tb\"}",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 24"},
        FaultCase{R"({"action":"ping",1:2})", "key must be a string at line 1 column 18"},
        FaultCase{R"({"action":"ping","x":-})", "invalid number at line 1 column 23"},
        FaultCase{R"({"action":"ping","x":1.})", "invalid number at line 1 column 24"},
        FaultCase{R"({"action":"ping","x":1e})", "invalid number at line 1 column 24"},
        FaultCase{" ", "EOF while parsing a value at line 1 column 1"},
        FaultCase{"{\"action\":\"ping\",\"protocol\":1}\n\nx", "trailing characters at line 3 column 1"}));

// Second stage: faults in the variant's fields carry no position.
INSTANTIATE_TEST_SUITE_P(
    Fields, DecodeFault,
    ::testing::Values(
        FaultCase{R"({"action":"ping"})", "missing field `protocol`"},
        FaultCase{R"({"action":"list_roots","protocol":1,"prepare_index":null})",
                  "invalid type: null, expected a boolean"},
        FaultCase{R"({"action":"ping","protocol":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        FaultCase{R"({"action":"ping","protocol":-1})", "invalid value: integer `-1`, expected u32"},
        FaultCase{R"({"action":"ping","protocol":"1"})", "invalid type: string \"1\", expected u32"},
        FaultCase{R"({"action":"ping","protocol":1,"protocol":1})", "duplicate field `protocol`"},
        FaultCase{R"({"action":"choose_root","protocol":1,"remove_id":5})",
                  "invalid type: integer `5`, expected a string"},
        FaultCase{R"({"action":"execute","protocol":1,"root_id":"a","root_id":"b"})", "duplicate field `root_id`"},
        FaultCase{R"({"action":"execute","protocol":1,"root_id":"r","show_name":"s"})", "missing field `operations`"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + "{}}", "invalid type: map, expected a sequence"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps +
                      R"([{"id":"1","source_path":"a","original_name":"a","new_name":"b"}]})",
                  "missing field `size`"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps +
                      R"([{"id":"1","source_path":"a","original_name":"a","new_name":"b","size":-1}]})",
                  "invalid value: integer `-1`, expected u64"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps +
                      R"([{"id":"1","source_path":"a","original_name":"a","new_name":"b","size":12.0}]})",
                  "invalid type: floating point `12.0`, expected u64"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps +
                      R"([{"id":"1","source_path":"a","original_name":"a","new_name":"b","size":1e300}]})",
                  "invalid type: floating point `1e300`, expected u64"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + R"(["x\"\\\u001b"]})",
                  "invalid type: string \"x\\\"\\\\\\u{1b}\", expected struct RenameOperation"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + "[null]}",
                  "invalid type: null, expected struct RenameOperation"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + "[" + kOp + R"(],"metadata":true})",
                  "invalid type: boolean `true`, expected struct MetadataPlan"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + "[" + kOp + R"(],"metadata":{"artwork":null}})",
                  "invalid type: null, expected a sequence"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + "[" + kOp + R"(],"metadata":{"overwrite":null}})",
                  "invalid type: null, expected a boolean"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + "[" + kOp + R"(],"metadata":{"artwork":[7]}})",
                  "invalid type: integer `7`, expected struct RemoteArtwork"},
        FaultCase{
            R"({"action":"execute","protocol":1,)" + kOps + "[" + kOp + R"(],"metadata":{"artwork":[{"url":"u"}]}})",
            "missing field `filename`"},
        // Operations are decoded while they are read when "action" comes
        // first; faults must still come out in the two stages' order.
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + R"([{"id":5}],"x":tru})",
                  "expected ident at line 1 column 95"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + "[{\"x\":\"\xFF\"}]}",
                  "invalid unicode code point at line 1 column 85"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + R"([{"id":"1","id":"2"}]})", "duplicate field `id`"},
        FaultCase{R"({"action":"execute","protocol":1,)" + kOps + "[" + kOp + "],\"operations\":[]}",
                  "duplicate field `operations`"},
        FaultCase{R"({"action":"execute","protocol":1,"operations":[],"root_id":5,"show_name":"s"})",
                  "invalid type: integer `5`, expected a string"},
        // The second stage runs before the trailing bytes are looked at.
        FaultCase{R"({"action":"ping"}x)", "missing field `protocol`"}));

// Needs at least 2 levels. With 1 there would be no array and "x" would have no value, which is a
// syntax fault and not a shallow request.
std::string nested(int levels) {
    // The request object is the first level; "x" holds levels-1 arrays.
    return R"({"action":"ping","protocol":1,"x":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
}

// The text before the first bracket is 34 bytes long. nested(128) holds 127 arrays, so their
// opening brackets take columns 35 to 161, and the last of them, at 34 + 127 = 161, is the one too
// many. nested(127) has 126 arrays and just fits.
TEST(DecodeRequest, NestingLimit) {
    EXPECT_TRUE(decode_request(nested(127)).has_value());
    const auto too_deep = decode_request(nested(128));
    ASSERT_FALSE(too_deep.has_value());
    // The 128th level's bracket is the one reported.
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column " + std::to_string(34 + 127));
}

TEST(DecodeRequest, SmallVariants) {
    // The value of the unknown key is itself nested, which shows that a whole structure is passed
    // over and not just a single token.
    const auto ping = decode_request(R"({"action":"ping","protocol":1,"extra":[1,{"a":[]}]})");
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(std::get<PingRequest>(*ping).protocol, 1u);

    // "protocol" stands before "action" here, so it has to be kept until the variant is known.
    // Blanks before the object and blanks, tabs and line ends after it are accepted.
    const auto list = decode_request(" {\"protocol\":7,\"action\":\"list_roots\"} \t\r\n");
    ASSERT_TRUE(list.has_value());
    // The key was left out, so the default must come through.
    EXPECT_FALSE(std::get<ListRootsRequest>(*list).prepare_index);
    // The decoder hands on the number it was given and does not compare it with
    // kCompanionProtocol: 7 decodes as well as 1.
    EXPECT_EQ(request_protocol(*list), 7u);

    // Null is allowed for "remove_id" and leaves it unset, while "library" after it is still read.
    // The two keys use different slots, so neither counts as a duplicate of the other.
    const auto choose = decode_request(R"({"action":"choose_root","protocol":1,"remove_id":null,"library":true})");
    ASSERT_TRUE(choose.has_value());
    EXPECT_TRUE(std::get<ChooseRootRequest>(*choose).library);
    EXPECT_FALSE(std::get<ChooseRootRequest>(*choose).remove_id.has_value());

    const auto remove = decode_request(R"({"action":"choose_root","protocol":1,"remove_id":"a\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(remove.has_value());
    EXPECT_EQ(std::get<ChooseRootRequest>(*remove).remove_id, "a\xC3\xA9\xF0\x9F\x98\x80");

    // Keys of other variants are unknown keys here and ignored.
    EXPECT_TRUE(decode_request(R"({"action":"ping","protocol":1,"prepare_index":"x","remove_id":1})").has_value());
}

// "action" is the last key, so the operations cannot be decoded while the object is first read and
// go through the second stage. The keys of the first operation are also in reverse order, which
// must make no difference.
TEST(DecodeRequest, ExecuteFields) {
    const auto decoded = decode_request(
        R"({"operations":[{"size":18446744073709551615,"new_name":"n","original_name":"o","source_path":"p","id":"i","episode_nfo":"<a>\n"},)"
        R"({"id":"j","source_path":"q","original_name":"o2","new_name":"n2","size":0,"episode_nfo":null,"x":{}}],)"
        R"("show_name":"Show","root_id":"root","protocol":1,"action":"execute_stream",)"
        R"("metadata":{"show_nfo":"<tvshow/>","artwork":[{"filename":"poster.jpg","url":"https://x"}],"overwrite":true}})");
    // Prints the fault text on failure; the second part is evaluated only then, when error() may
    // be read.
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // A reference into decoded, which must stay alive for the checks below. std::get throws if
    // another variant was decoded.
    const auto& command = std::get<ExecuteCommand>(*decoded);
    // The two execute actions give the same record and differ only in this flag.
    EXPECT_TRUE(command.stream_progress);
    EXPECT_EQ(command.request.root_id, "root");
    EXPECT_EQ(command.request.show_name, "Show");
    // An assertion that ends the test, because the lines below index the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(command.request.operations.size(), 2u);
    // The largest unsigned 64-bit value. It would not survive a detour through a signed integer or
    // a double.
    EXPECT_EQ(command.request.operations[0].size, UINT64_MAX);
    // The body holds a backslash and an n inside a raw string; the decoded text must hold a real
    // line feed.
    EXPECT_EQ(command.request.operations[0].episode_nfo, "<a>\n");
    // The list keeps the order of the JSON array.
    EXPECT_EQ(command.request.operations[1].id, "j");
    // This operation gives the key as null, and the unknown "x" behind it must not disturb the
    // result.
    EXPECT_FALSE(command.request.operations[1].episode_nfo.has_value());
    ASSERT_TRUE(command.request.metadata.has_value());
    EXPECT_EQ(command.request.metadata->show_nfo, "<tvshow/>");
    ASSERT_EQ(command.request.metadata->artwork.size(), 1u);
    EXPECT_EQ(command.request.metadata->artwork[0].filename, "poster.jpg");
    EXPECT_TRUE(command.request.metadata->overwrite);
}

// Null must give no plan at all, whereas an empty object must give a plan whose fields are at
// their defaults. Code that tests whether metadata is set sees the two differently.
TEST(DecodeRequest, MetadataNullOrEmpty) {
    // Left open without the closing brace, so each case can add its "metadata" member and close
    // the object. The empty list of operations is accepted, although the key itself is required.
    const std::string head = R"({"action":"execute","protocol":1,"root_id":"r","show_name":"s","operations":[])";
    const auto absent = decode_request(head + R"(,"metadata":null})");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(std::get<ExecuteCommand>(*absent).request.metadata.has_value());
    // Plain "execute" must leave the flag off; the test above covers "execute_stream".
    EXPECT_FALSE(std::get<ExecuteCommand>(*absent).stream_progress);

    const auto empty = decode_request(head + R"(,"metadata":{}})");
    ASSERT_TRUE(empty.has_value());
    // A reference into empty, so it stays valid until the end of the test.
    const auto& plan = std::get<ExecuteCommand>(*empty).request.metadata;
    // Must hold before plan is dereferenced below, hence an assertion that ends the test.
    ASSERT_TRUE(plan.has_value());
    EXPECT_FALSE(plan->show_nfo.has_value());
    EXPECT_TRUE(plan->artwork.empty());
    EXPECT_FALSE(plan->overwrite);
}

}  // namespace
}  // namespace cinderwick
