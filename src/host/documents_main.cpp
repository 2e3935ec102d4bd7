// Writes a document made from the command table, at build time:
//   cinderwick-documents manual TEMPLATE OUTPUT
//   cinderwick-documents completion bash|zsh|fish OUTPUT
#include <fstream>
#include <iostream>
#include <string_view>

#include "host/command_documents.h"
#include "support/file_io.h"

// Makes the whole document in memory before opening the output, so a template that cannot be read
// leaves an existing output file untouched. The document starts out as an error, which stands when
// the kind is neither "manual" nor "completion". The stream is flushed before it is tested,
// because a buffered write may fail only then; a failed open shows up at the same test.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: cinderwick-documents manual TEMPLATE OUTPUT | completion SHELL OUTPUT\n";
        return 2;
    }
    const std::string_view kind = argv[1];
    std::expected<std::string, std::string> document = std::unexpected("unknown document " + std::string(kind));
    if (kind == "manual") {
        const auto manual_template = cinderwick::read_whole_file(argv[2]);
        document = manual_template ? cinderwick::manual_page(*manual_template)
                                   : std::unexpected(std::string("cannot read ") + argv[2]);
    } else if (kind == "completion") {
        document = cinderwick::shell_completion(argv[2]);
    }
    if (!document) {
        std::cerr << "cinderwick-documents: " << document.error() << "\n";
        return 1;
    }
    std::ofstream output(argv[3], std::ios::binary | std::ios::trunc);
    output << *document;
    if (!output.flush()) {
        std::cerr << "cinderwick-documents: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
