// One request and response of an artwork fetch, as libcurl delivers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/artwork_url.h"

namespace cinderwick {

class CurlLibrary;

// Reads the response's header lines, decides at their end whether to follow
// a redirect, refuse the response, or read its body, and collects the body.
// A refusal stops the transfer before any body byte is taken. Lives for one
// transfer; the callbacks get it as their context pointer.
class ArtworkExchange {
public:
    enum class Next {
        waiting,    // the final header line has not arrived
        follow,     // an approved redirect: the body is dropped, redirect_target() is next
        read_body,  // the final response passed the checks: its body is collected
        refused,    // failure() says why; the transfer was stopped
    };

    // `visited` counts the URLs requested so far in this fetch, `url` included.
    ArtworkExchange(const CurlLibrary& curl, const ArtworkUrl& url, std::size_t visited,
                    std::string_view expected_type);

    // libcurl's CURLOPT_HEADERFUNCTION and CURLOPT_WRITEFUNCTION.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* exchange);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* exchange);

    // The same, for one line (with or without its CR LF) or one piece of
    // body; false stops the transfer.
    bool take_header_line(std::string_view line);
    bool take_body(std::string_view bytes);

    Next next() const { return next_; }
    const std::string& failure() const { return failure_; }
    const std::optional<ArtworkUrl>& redirect_target() const { return redirect_target_; }
    std::string& body() { return body_; }

private:
    bool decide();
    void start_response(std::string_view status_line);

    const CurlLibrary& curl_;
    const ArtworkUrl& url_;
    std::size_t visited_;
    std::string_view expected_type_;

    int status_ = 0;
    std::optional<std::string> content_type_;
    std::optional<std::string> location_;
    std::optional<std::uint64_t> content_length_;

    Next next_ = Next::waiting;
    std::string failure_;
    std::optional<ArtworkUrl> redirect_target_;
    std::string body_;
};

}  // namespace cinderwick
