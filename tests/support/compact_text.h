// The compact JSON text of a record, as the File Index's files hold it:
// what write_record renders for `record`, which must render without failure.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/json_writer.h"

namespace cinderwick::testing {

template <typename Record>
std::string compact_text(const Record& record) {
    std::string text;
    JsonWriter writer(text);
    write_record(writer, record);
    EXPECT_FALSE(writer.error().has_value());
    return text;
}

}  // namespace cinderwick::testing
