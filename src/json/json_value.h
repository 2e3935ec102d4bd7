// A generic JSON value whose objects are maps sorted by key (byte order).
// Used where a record must be written with sorted keys at every depth.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "json/json_writer.h"

namespace cinderwick {

struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;  // std::string orders bytes as unsigned

    std::variant<std::nullptr_t, bool, std::uint64_t, std::string, Array, Object> value;

    JsonValue() : value(nullptr) {}
    JsonValue(bool flag) : value(flag) {}
    JsonValue(std::uint64_t number) : value(number) {}
    JsonValue(std::string text) : value(std::move(text)) {}
    JsonValue(const char* text) : value(std::string(text)) {}
    JsonValue(Array items) : value(std::move(items)) {}
    JsonValue(Object members) : value(std::move(members)) {}
};

// Writes `value` through `writer` (objects in key order).
void write_json_value(JsonWriter& writer, const JsonValue& value);

}  // namespace cinderwick
