// The approved-folders reader on arbitrary bytes: never a crash, and a
// document it accepts is written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "approved_folders/grant_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto grants = cinderwick::parse_grant_file(text);
    if (!grants) return 0;
    std::string written;
    cinderwick::JsonWriter writer(written, /*pretty=*/true);
    cinderwick::write_grant_file(writer, *grants);
    if (writer.error()) __builtin_trap();  // everything read is valid UTF-8
    auto again = cinderwick::parse_grant_file(written);
    if (!again || *again != *grants) __builtin_trap();
    return 0;
}
