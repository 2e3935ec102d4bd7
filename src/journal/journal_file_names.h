// The endings of a journal's file name: a live or finished journal, and
// the marks that keep one out of automatic recovery (journal_store.h). The
// metadata record of a finished batch is named after its journal without
// them.
#pragma once

#include <string_view>

namespace cinderwick {

inline constexpr std::string_view kJournalSuffix = ".journal";
inline constexpr std::string_view kIncompleteSuffix = ".incomplete";
inline constexpr std::string_view kUnreadableSuffix = ".unreadable";
inline constexpr std::string_view kUnapprovedSuffix = ".unapproved";
// An undone batch's journal in the history, dated when it was undone.
inline constexpr std::string_view kUndoneSuffix = ".undone";

}  // namespace cinderwick
