// Building "execute" requests and approved folders for black-box tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approved_folders/grant_store.h"
#include "json/json_writer.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {

// One rename as it is written into a request. Tests fill it in by position, so the order of the
// fields is part of its use: inserting one in the middle would shift values in existing
// initialisers, several of which are strings and would still compile.
struct Operation {
    std::string id;
    std::string source_path;
    std::string original_name;
    std::string new_name;
    std::uint64_t size = 0;
    // Left unset, the key is omitted from the request; an empty string would be sent as an empty
    // value.
    std::optional<std::string> episode_nfo = {};
};

// The request's "metadata" object.
struct RequestMetadata {
    std::optional<std::string> show_nfo;
    bool overwrite = false;
};

// Writes the request without checking it, so tests can also build invalid ones, such as 501
// operations or an empty show name. The default asks for "execute_stream", whose answer has
// progress events before the response.
inline std::string execute_request(const std::vector<Operation>& operations, bool stream = true,
                                   const std::string& root_id = "root-1", const std::string& show_name = "Show",
                                   const std::optional<RequestMetadata>& metadata = std::nullopt) {
    std::string out;
    JsonWriter writer(out);
    writer.begin_object();
    writer.key("action");
    writer.string(stream ? "execute_stream" : "execute");
    writer.key("protocol");
    writer.unsigned_number(1);
    writer.key("root_id");
    writer.string(root_id);
    writer.key("show_name");
    writer.string(show_name);
    writer.key("operations");
    writer.begin_array();
    for (const Operation& operation : operations) {
        writer.begin_object();
        writer.key("id");
        writer.string(operation.id);
        writer.key("source_path");
        writer.string(operation.source_path);
        writer.key("original_name");
        writer.string(operation.original_name);
        writer.key("new_name");
        writer.string(operation.new_name);
        writer.key("size");
        writer.unsigned_number(operation.size);
        if (operation.episode_nfo) {
            writer.key("episode_nfo");
            writer.string(*operation.episode_nfo);
        }
        writer.end_object();
    }
    writer.end_array();
    // No metadata leaves the key out altogether, while a default RequestMetadata still sends an
    // object with "overwrite" set to false. The two are different requests.
    if (metadata) {
        writer.key("metadata");
        writer.begin_object();
        if (metadata->show_nfo) {
            writer.key("show_nfo");
            writer.string(*metadata->show_nfo);
        }
        writer.key("overwrite");
        writer.boolean(metadata->overwrite);
        writer.end_object();
    }
    writer.end_object();
    return out;
}

// The body of a progress event around `data`.
inline std::string progress_frame(const std::string& data) {
    // The data goes in as it stands and must already be valid JSON. Frames are compared as text,
    // so key order counts: here "event" comes first, while the two responses below have their keys
    // in alphabetical order. The version and build are repeated in all three helpers and have to
    // change together.
    return R"({"event":"progress","protocol":1,"version":"0.2.1","build":"159","data":)" + data + "}";
}

// Takes plain text and does the JSON quoting itself, unlike the success helper, which expects
// finished JSON.
inline std::string error_response(const std::string& message) {
    std::string quoted;
    append_json_string(quoted, message);
    return R"({"build":"159","error":)" + quoted + R"(,"ok":false,"protocol":1,"version":"0.2.1"})";
}

inline std::string success_response(const std::string& data) {
    return R"({"build":"159","data":)" + data + R"(,"ok":true,"protocol":1,"version":"0.2.1"})";
}

// An execute response ("ok" true) is whole: a batch that ran lists every
// operation once in "succeeded" and nothing in "failed"; one that did not
// run lists no succeeded id and only failures, none twice. Identifiers are
// compared as written, so they must need no escapes.
inline void expect_whole_outcome(const std::string& response, const std::vector<Operation>& operations) {
    if (response.find(R"("ok":true)") == std::string::npos) return;
    const std::size_t failed = response.find(R"("failed":[)");
    // Searching from "failed" finds the outer "metadata" key, and cutting there keeps the second
    // "failed" list, nested inside the metadata object, out of the part examined.
    const std::size_t metadata = response.find(R"(,"metadata":)", failed);
    const std::size_t succeeded = response.find(R"("succeeded":[)");
    // Stops here when a part is missing, since the substr calls below would throw on a position
    // that was not found.
    ASSERT_TRUE(failed != std::string::npos && metadata != std::string::npos && succeeded != std::string::npos)
        << response;
    const std::string failed_part = response.substr(failed, metadata - failed);
    const std::string succeeded_part = response.substr(succeeded, response.find(']', succeeded) - succeeded + 1);
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t found = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
        return found;
    };
    // An empty "failed" list is what marks a batch that ran.
    const bool ran = failed_part == R"("failed":[])";
    if (!ran) {
        EXPECT_EQ(succeeded_part, R"("succeeded":[])") << response;
    }
    for (const Operation& operation : operations) {
        // An id is followed by a comma, or by the bracket when it is last. In ["id1","id2"] the
        // first form finds id1 and the second finds id2, one match each. Ids must be unique within
        // the batch, or the count would be 2.
        const std::size_t succeeded_count =
            count(succeeded_part, "\"" + operation.id + "\",") + count(succeeded_part, "\"" + operation.id + "\"]");
        EXPECT_EQ(succeeded_count, ran ? 1u : 0u) << operation.id << " in " << response;
        EXPECT_LE(count(failed_part, R"({"id":")" + operation.id + R"(",)"), 1u) << operation.id << " in " << response;
    }
}

// A temporary home whose only approved folder, "root-1", is `show` inside it
// (a folder with the episodes e1.mkv ... eN.mkv in "Season 1", each holding
// its own name).
class ApprovedHome {
public:
    // Creates the files first and then records the grant for the show folder. A failed save is
    // reported with EXPECT, as ASSERT cannot be used in a constructor, so the test goes on without
    // its grant.
    explicit ApprovedHome(int episodes = 5) {
        make_folders(season());
        for (int i = 1; i <= episodes; ++i) write_file(source(i), "e" + std::to_string(i));
        const auto saved = save_grants(configuration() + "/approved-roots.json", {{"root-1", "Show", show(), false}});
        EXPECT_TRUE(saved.has_value()) << saved.error();
    }

    std::string configuration() const { return home.at(".local/share/Cinderwick"); }
    std::string timing_log() const { return configuration() + "/rename-diagnostics.jsonl"; }
    std::string show() const { return home.at("show"); }
    std::string season() const { return home.at("show/Season 1"); }
    std::string source(int i) const { return season() + "/e" + std::to_string(i) + ".mkv"; }
    // The zero is fixed, so the name has its usual form up to episode 9; episode 10 gives
    // "S01E010". It must stay in step with the new name built in episodes().
    std::string destination(int i) const { return season() + "/Show - S01E0" + std::to_string(i) + ".mkv"; }

    // Operations renaming e1 ... eN to "Show - S01E0i.mkv".
    std::vector<Operation> episodes(int count) const {
        std::vector<Operation> operations;
        for (int i = 1; i <= count; ++i) {
            const std::string name = "e" + std::to_string(i) + ".mkv";
            // The source path is relative to the approved folder. The size 2 is that of contents
            // such as "e1" and holds up to e9; from e10 on the files have three bytes or more, and
            // a test using them has to set the size itself.
            operations.push_back(
                {"id" + std::to_string(i), "Season 1/" + name, name, "Show - S01E0" + std::to_string(i) + ".mkv", 2});
        }
        return operations;
    }

    TemporaryFolder home;
};

}  // namespace cinderwick::testing
