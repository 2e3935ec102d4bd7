/*
 * Pins the exact JSON text of responses and progress events, byte for byte, so a change in key
 * order, spacing, escaping or version constants shows up here. The Response tests go through
 * encode_response, which always yields a body, while the Progress tests go through
 * encode_progress_event, which returns either text or an error.
 */
#include "protocol/response.h"

#include <gtest/gtest.h>

#include "protocol/progress.h"

namespace cinderwick {
namespace {

// PingData has no fields, so the whole body comes from constants. A change to the capability list,
// build or version has to be matched here, in the length below as well.
TEST(Response, PingIsTheFixedBody) {
    const std::string body = encode_response(Response::success(PingData{}));
    EXPECT_EQ(body, R"({"build":"159","data":{"capabilities":["approved_roots","atomic_rename","metadata_write",)"
                    R"("allowlisted_artwork","native_confirmation","streaming_progress","media_libraries",)"
                    R"("persistent_library_index"]},"ok":true,"protocol":1,"version":"0.2.1"})");
    EXPECT_EQ(body.size(), 242u);
}

TEST(Response, ErrorEnvelope) {
    const std::string body = encode_response(Response::failure("Folder selection was canceled."));
    EXPECT_EQ(body,
              R"({"build":"159","error":"Folder selection was canceled.","ok":false,"protocol":1,"version":"0.2.1"})");
    EXPECT_EQ(body.size(), 98u);
}

TEST(Response, RootEntriesSortKeysAtEveryDepth) {
    // The fields are set by position: id, label, available, library, index. The first two entries
    // use opposite values for the two adjacent flags, so mixing up "available" and "library" would
    // show.
    RootEntry plain{"id-1", "Shows", true, false, std::nullopt};
    RootEntry indexed{"id-2", "Lib", false, true, IndexSummary{10, 2, false, std::string("Boom")}};
    RootEntry indexed_ok{"id-3", "Lib2", true, true, IndexSummary{0, 0, true, std::nullopt}};
    // An empty list must come out as [], not as null or a missing "data" key.
    EXPECT_EQ(encode_response(Response::success(std::vector<RootEntry>{})),
              R"({"build":"159","data":[],"ok":true,"protocol":1,"version":"0.2.1"})");
    EXPECT_EQ(
        encode_response(Response::success(std::vector<RootEntry>{plain, indexed, indexed_ok})),
        R"({"build":"159","data":[{"available":true,"id":"id-1","label":"Shows","library":false},)"
        R"({"available":false,"id":"id-2","index":{"error":"Boom","files":10,"folders":2,"ready":false},)"
        R"("label":"Lib","library":true},)"
        R"({"available":true,"id":"id-3","index":{"files":0,"folders":0,"ready":true},"label":"Lib2","library":true}],)"
        R"("ok":true,"protocol":1,"version":"0.2.1"})");
    // A single RootEntry is its own payload alternative and yields a bare object, not an array of
    // one.
    EXPECT_EQ(encode_response(Response::success(plain)),
              R"({"build":"159","data":{"available":true,"id":"id-1","label":"Shows","library":false},)"
              R"("ok":true,"protocol":1,"version":"0.2.1"})");
}

TEST(Response, ExecuteOutcome) {
    EXPECT_EQ(encode_response(Response::success(ExecuteOutcome{})),
              R"({"build":"159","data":{"failed":[],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]},)"
              R"("ok":true,"protocol":1,"version":"0.2.1"})");
    ExecuteOutcome outcome;
    outcome.failed.push_back({"b", "Could not \"find\"\\ it\t\x1b/é"});
    outcome.succeeded = {"a", "c"};
    // The failure is given as name, then message, but "message" comes first in the output because
    // keys are sorted. Skipped is 1 and written is 2, so swapped counters would be noticed.
    outcome.metadata = MetadataOutcome{{{"tvshow.nfo", "Exists."}}, 1, 2};
    EXPECT_EQ(encode_response(Response::success(outcome)),
              R"({"build":"159","data":{"failed":[{"id":"b","message":"Could not \"find\"\\ it\t\u001b/é"}],)"
              R"("metadata":{"failed":[{"message":"Exists.","name":"tvshow.nfo"}],"skipped":1,"written":2},)"
              R"("succeeded":["a","c"]},"ok":true,"protocol":1,"version":"0.2.1"})");
}

TEST(Response, InvalidUtf8FallsBackToTheFixedError) {
    // Byte 0xFF cannot occur in UTF-8. The input is already a failure response, yet its own
    // message is lost and the fixed one takes its place.
    EXPECT_EQ(encode_response(Response::failure("bad \xFF byte")),
              R"({"build":"159","error":"The companion could not serialize its response.","ok":false,)"
              R"("protocol":1,"version":"0.2.1"})");
}

// Unlike responses, progress events keep a declared key order, with "event" first and "build"
// after "version". Fields left unset in `minimal` produce no key.
TEST(Progress, DeclaredOrderWithAndWithoutOptionalKeys) {
    Progress minimal;
    minimal.phase = "checking";
    minimal.filename = "a.mkv";
    minimal.current = 1;
    minimal.total = 3;
    // The result is dereferenced without a check, so the inputs here must be valid UTF-8.
    EXPECT_EQ(*encode_progress_event(minimal),
              R"({"event":"progress","protocol":1,"version":"0.2.1","build":"159",)"
              R"("data":{"phase":"checking","filename":"a.mkv","current":1,"total":3}})");

    Progress full = minimal;
    full.phase = "renaming";
    full.target_id = "op\"1";
    full.filename = "b\n.mkv";
    full.current = 2;
    full.total = 5;
    full.detail = "waiting";
    full.elapsed_ms = 1001;
    full.file_step = 3;
    full.file_step_total = 4;
    full.completed = 1;
    EXPECT_EQ(*encode_progress_event(full),
              R"({"event":"progress","protocol":1,"version":"0.2.1","build":"159",)"
              R"("data":{"phase":"renaming","target_id":"op\"1","filename":"b\n.mkv","current":2,"total":5,)"
              R"("detail":"waiting","elapsed_ms":1001,"file_step":3,"file_step_total":4,"completed":1}})");
}

TEST(Progress, InvalidUtf8IsAnEncodingFailure) {
    Progress bad;
    bad.phase = "checking";
    // 0xC3 opens a two-byte sequence, but "(" is not a continuation byte.
    bad.filename = "\xC3(";
    const auto encoded = encode_progress_event(bad);
    // ASSERT rather than EXPECT, because error() may only be read when there is no value.
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error(), "Could not serialize the native response: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace cinderwick
