// The documents made from the command table (command_table.h) when the host
// is built: the manual page and the shell completions, so that they list
// exactly what --help lists.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace cinderwick {

// `manual_template` (roff) with its line "@COMMANDS@" replaced by every
// command, its options and what it does. Fails when the template has no such
// line.
std::expected<std::string, std::string> manual_page(std::string_view manual_template);

// The completion script for "bash", "zsh" or "fish"; nothing for another
// shell.
std::expected<std::string, std::string> shell_completion(std::string_view shell);

}  // namespace cinderwick
