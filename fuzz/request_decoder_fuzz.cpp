// Any byte string fed to the request decoder yields a request or a fault
// text, never a crash. Fault texts quote only decoded (valid UTF-8) text, so
// the error response carrying one must never need the serialization fallback.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/request_decoder.h"
#include "protocol/response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    static const std::string fallback =
        cinderwick::encode_response(cinderwick::Response::failure("\xFF"));  // needs the fallback
    auto decoded = cinderwick::decode_request(body);
    if (!decoded) {
        const std::string response = cinderwick::encode_response(cinderwick::Response::failure(decoded.error()));
        if (response == fallback) __builtin_trap();
    }
    return 0;
}
