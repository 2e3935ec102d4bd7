/*
 * Turns a JSON body into a Request in two stages. The first walks the top-level object, settles
 * the action and keeps the other members as views into the body; the second feeds those members,
 * in document order, to the field decoder of the chosen variant. The field decoders share one
 * shape: field takes one key, and finish reports keys that are missing. A list of operations that
 * follows its action is decoded during the first stage already, with the result waiting in
 * execute_fields. Trailing bytes are checked last.
 */
#include "protocol/request_decoder.h"

#include <array>
#include <optional>
#include <vector>

#include "json/json_reader.h"
#include "json/json_record.h"

namespace cinderwick {
namespace {

// The type names that number faults end with, as in "expected u32".
constexpr std::string_view kU32 = "u32";
constexpr std::string_view kU64 = "u64";

// Null gives an empty optional, the same result as leaving the key out. Any other value must be a
// string.
JsonResult<std::optional<std::string>> read_optional_string(JsonReader& reader) {
    auto is_null = reader.read_null_if_present();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<std::string>{};
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// Record decoders for read_record (json/json_record.h).

class RemoteArtworkFields {
public:
    // A name's position here is the index used in field and finish, so reordering the list means
    // changing both of them too.
    static constexpr std::array<std::string_view, 2> kNames = {"filename", "url"};
    static constexpr std::string_view kExpected = "struct RemoteArtwork";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        // find gives the size of the list for an unknown name. Success is returned with the value
        // still unread, so that unknown keys are ignored and not refused.
        if (index == kNames.size()) return {};
        // Marked before the value is read, so a repeated key is reported as a duplicate whatever
        // its second value holds.
        if (auto marked = seen_.mark(index); !marked) return marked;
        return assign(index == 0 ? value.filename : value.url, reader.read_string());
    }
    JsonResult<void> finish() const { return seen_.require({0, 1}); }

    RemoteArtwork value;

private:
    SeenFields<2> seen_{kNames};
};

class RenameOperationFields {
public:
    static constexpr std::array<std::string_view, 6> kNames = {"id",       "source_path", "original_name",
                                                               "new_name", "size",        "episode_nfo"};
    static constexpr std::string_view kExpected = "struct RenameOperation";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        if (index == kNames.size()) return {};
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                return assign(value.id, reader.read_string());
            case 1:
                return assign(value.source_path, reader.read_string());
            case 2:
                return assign(value.original_name, reader.read_string());
            case 3:
                return assign(value.new_name, reader.read_string());
            case 4:
                // The full unsigned 64-bit range is accepted; -1 and 12.0 are faults.
                return assign(value.size, reader.read_unsigned(UINT64_MAX, kU64));
            default:
                return assign(value.episode_nfo, read_optional_string(reader));
        }
    }
    // Index 5, episode_nfo, is left out because it is optional.
    JsonResult<void> finish() const { return seen_.require({0, 1, 2, 3, 4}); }

    RenameOperation value;

private:
    SeenFields<6> seen_{kNames};
};

class MetadataPlanFields {
public:
    static constexpr std::array<std::string_view, 3> kNames = {"show_nfo", "artwork", "overwrite"};
    static constexpr std::string_view kExpected = "struct MetadataPlan";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        if (index == kNames.size()) return {};
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                return assign(value.show_nfo, read_optional_string(reader));
            case 1:
                return read_record_list<RemoteArtworkFields>(reader, value.artwork);
            // Index 2, overwrite. It takes a plain boolean, so null is a fault, whereas show_nfo
            // accepts null.
            default:
                return assign(value.overwrite, reader.read_bool());
        }
    }
    // All three keys are optional, so there is nothing to require and an empty object is a valid
    // plan.
    JsonResult<void> finish() const { return {}; }

    MetadataPlan value;

private:
    SeenFields<3> seen_{kNames};
};

class ExecuteRequestFields {
public:
    static constexpr std::array<std::string_view, 5> kNames = {"protocol", "root_id", "show_name", "operations",
                                                               "metadata"};

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        if (index == kNames.size()) return {};
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                return assign(value.protocol, read_protocol(reader));
            case 1:
                return assign(value.root_id, reader.read_string());
            case 2:
                return assign(value.show_name, reader.read_string());
            case 3:
                return read_operations(reader);
            default: {
                // Index 4, metadata. Null leaves value.metadata unset, as if the key were missing,
                // while an empty object sets it to a plan of defaults.
                auto is_null = reader.read_null_if_present();
                if (!is_null) return std::unexpected(is_null.error());
                if (*is_null) return {};
                auto plan = read_record<MetadataPlanFields>(reader);
                if (!plan) return std::unexpected(plan.error());
                value.metadata = std::move(*plan);
                return {};
            }
        }
    }
    JsonResult<void> finish() const { return seen_.require({0, 1, 2, 3}); }

    // "operations" read ahead of the second stage (see decode_request);
    // field_read_ahead() then only records that the key was seen.
    JsonResult<void> read_operations(JsonReader& reader) {
        // An earlier attempt that failed partway, or an earlier "operations" key, may have left
        // entries behind. Without this they would stand in front of the new ones.
        value.operations.clear();
        return read_record_list<RenameOperationFields>(reader, value.operations);
    }
    // Marking still matters when the value is already decoded: it lets finish see the key as
    // present and makes a second "operations" key a duplicate.
    JsonResult<void> field_read_ahead(std::string_view key) { return seen_.mark(seen_.find(key)); }

    // Static, so that SmallVariantFields can use it without an ExecuteRequestFields object. The
    // limit of UINT32_MAX makes the cast below lossless.
    static JsonResult<std::uint32_t> read_protocol(JsonReader& reader) {
        auto protocol = reader.read_unsigned(UINT32_MAX, kU32);
        if (!protocol) return std::unexpected(protocol.error());
        return static_cast<std::uint32_t>(*protocol);
    }

    ExecuteRequest value;

private:
    SeenFields<5> seen_{kNames};
};

// The three small variants share one decoder: "protocol" plus at most two
// optional fields.
class SmallVariantFields {
public:
    explicit SmallVariantFields(std::string_view action) : action_(action) {}

    // Slot 0 of seen_ is "protocol", slot 1 the flag and slot 2 "remove_id". The two flag keys can
    // share a slot and flag_ because one object serves one action. A key that belongs to another
    // action falls through to the end and is ignored, so "prepare_index" in a ping may hold any
    // valid JSON.
    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        if (key == "protocol") {
            if (auto marked = mark(0, key); !marked) return marked;
            return assign(protocol_, ExecuteRequestFields::read_protocol(reader));
        }
        if (action_ == "list_roots" && key == "prepare_index") {
            if (auto marked = mark(1, key); !marked) return marked;
            return assign(flag_, reader.read_bool());
        }
        if (action_ == "choose_root" && key == "library") {
            if (auto marked = mark(1, key); !marked) return marked;
            return assign(flag_, reader.read_bool());
        }
        if (action_ == "choose_root" && key == "remove_id") {
            if (auto marked = mark(2, key); !marked) return marked;
            return assign(remove_id_, read_optional_string(reader));
        }
        return {};
    }
    JsonResult<void> finish() const {
        if (!seen_[0]) return std::unexpected(missing_field("protocol"));
        return {};
    }

    // Call it after finish has succeeded; before that, protocol_ may still be its default 0. An
    // action other than the first two is taken to be "choose_root", so a new small action needs
    // its own line here.
    Request value() const {
        if (action_ == "ping") return PingRequest{protocol_};
        if (action_ == "list_roots") return ListRootsRequest{protocol_, flag_};
        return ChooseRootRequest{protocol_, flag_, remove_id_};
    }

private:
    JsonResult<void> mark(std::size_t index, std::string_view key) {
        if (seen_[index]) return std::unexpected(duplicate_field(key));
        seen_[index] = true;
        return {};
    }

    // A view, not a copy: it points at an entry of kActions, which lives as long as the program.
    std::string_view action_;
    std::array<bool, 3> seen_{};
    std::uint32_t protocol_ = 0;
    bool flag_ = false;
    std::optional<std::string> remove_id_;
};

constexpr std::array<std::string_view, 5> kActions = {"ping", "list_roots", "choose_root", "execute", "execute_stream"};

struct KeptMember {
    std::string key;
    // Valid only while the body passed to decode_request is.
    std::string_view value;   // the value's bytes within the body
    bool read_ahead = false;  // already decoded during the first stage
};

// Second stage: the variant's fields from the kept members, in order.
template <typename Fields>
JsonResult<void> decode_members(Fields& fields, const std::vector<KeptMember>& members) {
    // The first faulty member in document order decides the fault, and a missing key is reported
    // only once the present members have all passed.
    for (const KeptMember& member : members) {
        // Only ExecuteRequestFields has field_read_ahead. For SmallVariantFields this block is
        // dropped at compile time, and no member of those variants is ever read ahead.
        if constexpr (requires { fields.field_read_ahead(member.key); }) {
            if (member.read_ahead) {
                if (auto done = fields.field_read_ahead(member.key); !done) return done;
                continue;
            }
        }
        // Each kept value gets a reader of its own over its slice of the body. The first stage has
        // already checked the syntax, which over_validated relies on.
        JsonReader reader = JsonReader::over_validated(member.value);
        if (auto done = fields.field(reader, member.key); !done) return done;
    }
    return fields.finish();
}

}  // namespace

std::uint32_t request_protocol(const Request& request) {
    return std::visit(
        [](const auto& variant) {
            // ExecuteCommand holds its protocol one level down, inside request; the other variants
            // hold it directly.
            if constexpr (requires { variant.request; }) {
                return variant.request.protocol;
            } else {
                return variant.protocol;
            }
        },
        request);
}

std::expected<Request, std::string> decode_request(std::string_view body) {
    JsonReader reader(body);
    std::optional<std::string_view> action;
    std::vector<KeptMember> members;
    // Created before the action is known, because the first stage may already decode operations
    // into it. It goes unused for the small variants.
    ExecuteRequestFields execute_fields;

    auto top = reader.read_object(
        "internally tagged enum Request",
        [&](std::string_view key) -> JsonResult<void> {
            if (key == "action") {
                if (action) return std::unexpected(duplicate_field("action"));
                auto name = reader.read_string("variant identifier");
                if (!name) return std::unexpected(name.error());
                for (std::string_view known : kActions) {
                    // Keeps the view of the table entry rather than of name, which is destroyed
                    // when this callback returns.
                    if (*name == known) action = known;
                }
                if (!action) {
                    return std::unexpected(reader.fix_position(JsonError{
                        "unknown variant `" + *name +
                        "`, expected one of `ping`, `list_roots`, `choose_root`, `execute`, `execute_stream`"}));
                }
                return {};
            }
            auto start = reader.begin_value();
            if (!start) return std::unexpected(start.error());
            // Taken after begin_value, so the kept slice starts at the value itself and ends where
            // the reader stands after it.
            const std::size_t value_start = reader.offset();
            // The operations make up nearly all of a large request. When the
            // action is already known, decode them while checking them, in one
            // pass; if that meets any fault, check the value the plain way and
            // leave its decoding (and the fault) to the second stage.
            if (key == "operations" && (action == "execute" || action == "execute_stream")) {
                // Lets the plain check below start again at the first byte of the value after a
                // failed attempt.
                const JsonReader::Checkpoint saved = reader.checkpoint();
                // A list decoded here is not validated again, so values under unknown keys inside
                // it must be fully checked while they are skipped. The switch goes back off before
                // anything else is read.
                reader.set_strict_skipping(true);
                const bool decoded = execute_fields.read_operations(reader).has_value();
                reader.set_strict_skipping(false);
                if (decoded) {
                    // The member is still listed, flagged as read ahead, so that duplicates and
                    // faults in other members come out in document order.
                    members.push_back(
                        {std::string(key), body.substr(value_start, reader.offset() - value_start), true});
                    return {};
                }
                reader.restore(saved);
            }
            if (auto valid = reader.validate_value(); !valid) return valid;
            members.push_back({std::string(key), body.substr(value_start, reader.offset() - value_start)});
            return {};
        },
        [&]() -> JsonResult<void> {
            // Runs when the object has been read, so "action" may stand anywhere in it. If it
            // comes after "operations", the list is only validated here and decoded in the second
            // stage.
            if (!action) return std::unexpected(missing_field("action"));
            return {};
        });
    if (!top) return std::unexpected(top.error().text());

    std::optional<Request> request;
    if (*action == "execute" || *action == "execute_stream") {
        if (auto done = decode_members(execute_fields, members); !done) return std::unexpected(done.error().text());
        request = ExecuteCommand{std::move(execute_fields.value), *action == "execute_stream"};
    } else {
        SmallVariantFields fields(*action);
        if (auto done = decode_members(fields, members); !done) return std::unexpected(done.error().text());
        request = fields.value();
    }

    // Checked after the second stage, so a ping without "protocol" that is followed by stray bytes
    // reports the missing field.
    if (auto end = reader.end(); !end) return std::unexpected(end.error().text());
    return std::move(*request);
}

}  // namespace cinderwick
