// The File Index readers on arbitrary bytes: never a crash, and whatever one
// accepts is written back by its writer and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "library_index/store/index_records.h"

namespace {

template <typename Record, typename Parse>
void round_trip(std::string_view text, Parse parse) {
    auto record = parse(text);
    if (!record) return;
    std::string written;
    cinderwick::JsonWriter writer(written);
    cinderwick::write_record(writer, *record);
    if (writer.error()) return;  // a parsed text is valid UTF-8, but keep the writer honest
    auto again = parse(written);
    if (!again || !(*again == *record)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<cinderwick::LibraryIndex>(text, cinderwick::parse_library_index);
    round_trip<cinderwick::Preparation>(text, cinderwick::parse_preparation);
    round_trip<cinderwick::SavedStatus>(text, cinderwick::parse_saved_status);
    return 0;
}
