// Journal names that a kill left halfway through a move by linking (where
// the exclusive rename is refused): the next recovery leaves one name each.
#include "journal/journal_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "journal/batch_recovery.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::TemporaryFolder;

TEST(LiveJournals, ASecondNameThatAKillLeftIsRemoved) {
    const struct {
        const char* name;
        std::string linked_from;
        std::string linked_to;
        std::vector<std::string> left;
    } cases[] = {
        // Placed by linking: the draft name goes, and the journal is handled
        // as any (set aside here: it names no folder approved now).
        {"a draft beside its journal", ".0f8e.tmp", "0f8e.journal", {"0f8e.unapproved"}},
        // Set aside by linking: the mark stands, the journal's name goes.
        {"a journal beside its mark", "0f8e.journal", "0f8e.incomplete", {"0f8e.incomplete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder configuration;
        const std::string live = live_journal_folder(configuration.path());
        testing::make_folders(live);
        RenameJournal journal;
        journal.id = "0f8e";
        journal.folder = "/nowhere";
        journal.entries.push_back({"/nowhere/a.mkv", "/nowhere/b.mkv", std::nullopt, 1, 2, 3});
        testing::write_file(live + "/" + c.linked_from, render_journal(journal));
        ASSERT_EQ(::link((live + "/" + c.linked_from).c_str(), (live + "/" + c.linked_to).c_str()), 0);

        recover_dead_batches(configuration.path(), {});
        EXPECT_EQ(testing::folder_entries(live), c.left);
    }
}

}  // namespace
}  // namespace cinderwick
