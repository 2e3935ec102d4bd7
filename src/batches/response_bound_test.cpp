// The largest response of a planned batch: never below a response the batch
// can really produce, and the limit a browser sets.
#include "batches/response_bound.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/os_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// Fixed file names keep the paths short, so a test makes a response large through the id or the
// folder alone. Companions stay empty unless a test adds them.
PlannedRename entry(std::string id, const std::string& folder = "/media/Show",
                    std::optional<std::string> episode_nfo = std::nullopt) {
    return PlannedRename{std::move(id), folder + "/video.mkv", folder + "/renamed.mkv", std::move(episode_nfo), 1};
}

ExecuteRequest request_with(std::optional<MetadataPlan> metadata = std::nullopt) {
    ExecuteRequest request;
    request.show_name = "Show";
    request.metadata = std::move(metadata);
    return request;
}

// Encodes a real response to measure the bound against. The bound is computed from lengths, so the
// two agree only if the structure and escapes are counted correctly.
std::uint64_t response_size(std::vector<std::string> succeeded, std::vector<MetadataFailure> metadata_failed = {},
                            std::vector<OperationFailure> failed = {}) {
    ExecuteOutcome outcome;
    outcome.succeeded = std::move(succeeded);
    outcome.metadata.failed = std::move(metadata_failed);
    outcome.failed = std::move(failed);
    return encode_response(Response::success(std::move(outcome))).size();
}

MetadataPlan artwork_plan() {
    MetadataPlan plan;
    plan.artwork.push_back({"poster.jpg", "https://image.tmdb.org/p.jpg"});
    return plan;
}

MetadataPlan show_nfo_plan() {
    MetadataPlan plan;
    plan.show_nfo = "<tvshow/>";
    return plan;
}

const ShowFolder kShowFolder = ShowFolder::at("/media/Show");
// 512 bytes that take 6 * 512 = 3072 bytes in the response, the widest escape per byte.
const std::string kControls(512, '\x01');  // each escaped as \u0001

TEST(BatchResponseBound, WithFailuresIsTheResponseListingExactlyThem) {
    const std::vector<OperationFailure> failures{{kControls, "The operation identifier is invalid."},
                                                 {"b\"", "b.mkv was not found in the approved folder."}};
    // The 300 quotes in the second id must not show up in the result: with failures present, the
    // plan is ignored.
    const std::vector<PlannedRename> plan{entry("a"), entry(std::string(300, '"'))};
    // {"build":...,"data":{"failed":[{"id":"\u0001...","message":"..."},...
    const std::uint64_t expected =
        std::string_view(R"({"build":"159","data":{"failed":[)").size() +
        std::string_view(R"({"id":"","message":"The operation identifier is invalid."},)").size() +
        6 * kControls.size() +
        std::string_view(R"({"id":"b\"","message":"b.mkv was not found in the approved folder."}],)").size() +
        std::string_view(R"("metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]},)").size() +
        std::string_view(R"("ok":true,"protocol":1,"version":"0.2.1"})").size();
    EXPECT_EQ(largest_batch_response(plan, failures, request_with(), kShowFolder), expected);
    EXPECT_EQ(expected, response_size({}, {}, failures));
}

TEST(BatchResponseBound, CountsEveryIdAsEscapedWithLittleToSpare) {
    std::vector<PlannedRename> plan;
    std::vector<std::string> ids;
    // Three kinds of text: control characters at six bytes each, quotes at two (600 for 300), and
    // a two-byte UTF-8 letter that passes unescaped beside a tab. The short folder "/m" keeps the
    // failed-rename bound below the one for a batch that ran, which is the one under test.
    for (const std::string& id : {kControls, std::string(300, '"'), std::string("\xC3\xA9\t")}) {
        plan.push_back(entry(id, "/m"));
        ids.push_back(id);
    }
    const std::uint64_t succeeded = response_size(ids);
    const std::uint64_t bound = largest_batch_response(plan, {}, request_with(), kShowFolder);
    EXPECT_GE(bound, succeeded);
    // Only the counts at their widest and a comma per id are added.
    EXPECT_LE(bound, succeeded + 38U + ids.size());  // two counts of up to 19 more digits
}

TEST(BatchResponseBound, FiveHundredPlainIdsFitButEscapedOnesDoNot) {
    std::vector<PlannedRename> plain;
    std::vector<PlannedRename> escaped;
    // The number in front keeps the ids distinct. Plain ids come to about 257,000 bytes with
    // quotes and commas; the escaped ones, of the same raw length, to about 1.53 million. The
    // browser limit has to lie between the two.
    for (int i = 0; i < 500; ++i) {
        plain.push_back(entry(std::to_string(i) + std::string(508, 'a')));
        escaped.push_back(entry(std::to_string(i) + kControls.substr(0, 508)));
    }
    EXPECT_TRUE(check_batch_response_size(plain, {}, request_with(), kShowFolder));
    const auto refused = check_batch_response_size(escaped, {}, request_with(), kShowFolder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The batch's operation identifiers and file names are too long for one browser message.");
}

// Adding a metadata file to the plan adds at least its real failure entry
// with the longest text of its kind. (The long id makes the response of a
// batch that ran larger than that of a failed rename.)
TEST(BatchResponseBound, CountsEachMetadataFileWithItsLongestFailure) {
    const std::string os_error = os_error_text(EILSEQ);  // glibc's longest text
    // The two plans differ only in the episode NFO, so subtracting their bounds leaves just what
    // that one file adds.
    const std::vector<PlannedRename> without_nfo{entry(kControls)};
    const std::vector<PlannedRename> with_nfo{entry(kControls, "/media/Show", "<episodedetails/>")};
    const auto bound = [](std::span<const PlannedRename> plan, std::optional<MetadataPlan> metadata,
                          const ShowFolder& show_folder = kShowFolder) {
        return largest_batch_response(plan, {}, request_with(std::move(metadata)), show_folder);
    };
    // Subtracting the empty response leaves one failure's braces, keys and escaped texts, without
    // a comma. The bound counts a comma as well, hence the "at least" comparisons below.
    const auto entry_size = [](MetadataFailure failure) {
        return response_size({}, {std::move(failure)}) - response_size({});
    };

    // The NFO takes its name from the rename's destination: renamed.mkv gives renamed.nfo.
    EXPECT_GE(bound(with_nfo, MetadataPlan{}) - bound(without_nfo, MetadataPlan{}),
              entry_size({"renamed.nfo", "Could not replace the existing metadata file: " + os_error}));
    EXPECT_EQ(bound(with_nfo, std::nullopt), bound(without_nfo, std::nullopt));  // no metadata run

    // Quotes double when escaped, so this type alone takes 510 bytes of the message.
    const std::string long_type(255, '"');
    EXPECT_GE(bound(without_nfo, artwork_plan()) - bound(without_nfo, MetadataPlan{}),
              entry_size({"poster.jpg", "The provider returned " + long_type + " instead of image/jpeg."}));

    // When the show folder is unavailable, its reason replaces the longest NFO failure. The
    // backslashes double to 8000 bytes, so the check fails if the reason is counted raw or left
    // out.
    const std::string reason(4000, '\\');
    EXPECT_GE(bound(without_nfo, show_nfo_plan(), ShowFolder::unavailable(reason)) -
                  bound(without_nfo, MetadataPlan{}, ShowFolder::unavailable(reason)),
              entry_size({"tvshow.nfo", reason}));
}

// A failed rename whose undo failed for every earlier file, with paths of
// invalid UTF-8 and control characters.
TEST(BatchResponseBound, CoversAFailedRenameWithEveryUndoFailing) {
    std::vector<PlannedRename> plan;
    plan.reserve(40);
    // Short ids keep the success response small, so the failed rename decides the bound. In each
    // path the invalid byte becomes the three bytes of U+FFFD, the control character takes six,
    // and the 900 newlines take two each.
    for (int i = 0; i < 40; ++i) plan.push_back(entry(std::to_string(i), "/media/\xFF\x01" + std::string(900, '\n')));
    const std::string failure =
        "Could not start a file-operation worker: " + os_error_text(EILSEQ) + ". Check the files before retrying.";
    // The worst case is the last rename failing, since all 39 before it then have to be undone.
    std::string message = "Could not rename " + plan.back().source + ": " + failure + ". Rollback also failed: ";
    // Lists the undo failures from the newest rename to the oldest, index 38 down to 0. The bound
    // counts all 40 destinations, including the failed one, so it stays above this message.
    for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
        message += (i == 0 ? "" : "; ") + plan[plan.size() - 2 - i].destination + ": " + failure;
    }
    const std::uint64_t real = encode_response(Response::failure(lossy_utf8(message))).size();
    // The message is made valid UTF-8 before encoding, as the bound does when it measures each
    // path.
    EXPECT_GE(largest_batch_response(plan, {}, request_with(), kShowFolder), real);
}

// Companions are put back with their videos, and a swap passes through a
// temporary name: each adds a rollback failure.
TEST(BatchResponseBound, CountsCompanionsAndTemporaryNamesInTheRollback) {
    // Both entries start with the same fixed paths, so sources and destinations are replaced to
    // give two independent renames as the baseline.
    std::vector<PlannedRename> plan = {entry("1", "/media"), entry("2", "/media")};
    plan[0].source = "/media/a.mkv";
    plan[0].destination = "/media/A.mkv";
    plan[1].source = "/media/b.mkv";
    plan[1].destination = "/media/B.mkv";
    const std::uint64_t plain = largest_batch_response(plan, {}, request_with(), kShowFolder);
    // The long name is the companion's destination because the rollback message names
    // destinations; its 300 characters must all appear in the bound.
    plan[0].companions.push_back({"/media/a.en.srt", "/media/" + std::string(300, 'x') + ".en.srt"});
    const std::uint64_t with_companion = largest_batch_response(plan, {}, request_with(), kShowFolder);
    EXPECT_GE(with_companion, plain + 300);
    // The two videos now trade names. All path lengths stay as they were, so any growth comes from
    // the extra step onto a temporary name.
    plan[0].destination = "/media/b.mkv";
    plan[1].destination = "/media/a.mkv";
    const std::uint64_t swapped = largest_batch_response(plan, {}, request_with(), kShowFolder);
    // The temporary path is the folder, the fixed prefix and suffix, and 36 characters between
    // them: 23 + 36 = 59 bytes.
    EXPECT_GE(swapped, with_companion + std::string("/media/.cinderwick-.tmp").size() + 36);
}

}  // namespace
}  // namespace cinderwick
