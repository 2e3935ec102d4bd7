/*
 * Writes a JsonValue tree by turning the alternative its variant holds into the matching
 * JsonWriter call. Arrays and objects recurse, so call depth follows the nesting of the value.
 */
#include "json/json_value.h"

namespace cinderwick {

void write_json_value(JsonWriter& writer, const JsonValue& value) {
    struct Visitor {
        JsonWriter& writer;
        void operator()(std::nullptr_t) const { writer.null(); }
        void operator()(bool flag) const { writer.boolean(flag); }
        void operator()(std::uint64_t number) const { writer.unsigned_number(number); }
        void operator()(const std::string& text) const { writer.string(text); }
        void operator()(const JsonValue::Array& items) const {
            writer.begin_array();
            for (const JsonValue& item : items) write_json_value(writer, item);
            writer.end_array();
        }
        void operator()(const JsonValue::Object& members) const {
            writer.begin_object();
            // key() must come directly before its member's value: it sets the flag that keeps the
            // value from adding a comma of its own.
            for (const auto& [key, member] : members) {
                writer.key(key);
                write_json_value(writer, member);
            }
            writer.end_object();
        }
    };
    std::visit(Visitor{writer}, value.value);
}

}  // namespace cinderwick
