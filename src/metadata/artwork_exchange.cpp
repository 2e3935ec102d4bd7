/*
 * Turns libcurl's header and body callbacks into a verdict on one response. Header lines fill the
 * status and three fields, the blank line after a final response triggers the decision, and body
 * bytes are then collected, dropped or rejected according to it. A false result travels back
 * through the callbacks as a zero count, which makes libcurl stop the transfer.
 */
#include "metadata/artwork_exchange.h"

#include <algorithm>
#include <charconv>

#include "metadata/artwork_rules.h"

namespace cinderwick {

namespace {

constexpr std::size_t kLargestRedirectChain = 5;  // URLs visited: the first and four redirect targets

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The wanted name must be given in lower case, since only the received one is converted.
bool header_name_is(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && lowercase_ascii(name) == wanted;
}

// The whole text must be digits that fit 64 bits: "12x", "-1" and an empty value give nullopt. The
// length then counts as unannounced, and take_body still enforces the limit.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

ArtworkExchange::ArtworkExchange(const CurlLibrary& curl, const ArtworkUrl& url, std::size_t visited,
                                 std::string_view expected_type)
    : curl_(curl), url_(url), visited_(visited), expected_type_(expected_type) {}

std::size_t ArtworkExchange::on_header(char* data, std::size_t size, std::size_t count, void* exchange) {
    const std::size_t length = size * count;
    return static_cast<ArtworkExchange*>(exchange)->take_header_line({data, length}) ? length : 0;
}

std::size_t ArtworkExchange::on_body(char* data, std::size_t size, std::size_t count, void* exchange) {
    const std::size_t length = size * count;
    return static_cast<ArtworkExchange*>(exchange)->take_body({data, length}) ? length : 0;
}

bool ArtworkExchange::take_header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a new response, so fields of an informational response do not leak into
    // the final one.
    if (line.starts_with("HTTP/")) {
        start_response(line);
        return true;
    }
    if (line.empty()) {
        // Informational (1xx) responses are followed by the real one.
        return status_ < 200 || decide();
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    // The first of repeated fields counts, as in any header map lookup.
    if (header_name_is(name, "content-type") && !content_type_) content_type_ = std::string(value);
    if (header_name_is(name, "location") && !location_) location_ = std::string(value);
    if (header_name_is(name, "content-length") && !content_length_) content_length_ = parse_length(value);
    return true;
}

void ArtworkExchange::start_response(std::string_view status_line) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first space.
    status_ = 0;
    content_type_.reset();
    location_.reset();
    content_length_.reset();
    const std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos) return;
    // In "HTTP/1.1 404 Not Found" the space is at index 8, so this takes "404". Text that is not a
    // number leaves the status at 0, for which decide() is not called.
    const std::string_view code = status_line.substr(space + 1, 3);
    std::from_chars(code.data(), code.data() + code.size(), status_);
}

// Runs the checks in a fixed order: redirect, status, announced length, media type. Only when they
// pass does next_ become read_body, which take_body requires before it stores bytes.
bool ArtworkExchange::decide() {
    const auto refuse = [this](std::string message) {
        next_ = Next::refused;
        failure_ = std::move(message);
        return false;
    };
    if (is_redirect_status(status_) && location_) {
        // visited_ is 4 when the fourth redirect arrives, which may still be followed; the fifth
        // arrives with 5 and is refused before its target is examined.
        if (visited_ >= kLargestRedirectChain) return refuse("Artwork download failed: too many artwork redirects");
        auto target = resolve_artwork_redirect(curl_, url_, *location_);
        if (target && check_artwork_url(*target)) {
            redirect_target_ = std::move(target);
            next_ = Next::follow;
            return true;
        }
        // A redirect we may not follow is the answer itself.
    }
    if (status_ >= 400 && status_ <= 599) {
        return refuse("Artwork download failed: the server answered with HTTP status " + std::to_string(status_));
    }
    if (content_length_ && *content_length_ > kLargestArtworkBytes) {
        return refuse("The artwork exceeds the 25 MB limit.");
    }
    if (auto type = check_artwork_type(content_type_, expected_type_); !type) return refuse(type.error());
    next_ = Next::read_body;
    // Reserving after the length check keeps a huge announced length from causing a huge
    // allocation.
    if (content_length_) body_.reserve(static_cast<std::size_t>(*content_length_));
    return true;
}

bool ArtworkExchange::take_body(std::string_view bytes) {
    if (next_ == Next::follow) return true;  // a followed redirect's body is read and dropped
    if (next_ != Next::read_body) return false;
    // Subtracting from the limit cannot wrap, because body_ never grows past it. With 10 bytes of
    // room left, a piece of 10 is accepted and one of 11 refused.
    if (bytes.size() > kLargestArtworkBytes - body_.size()) {
        next_ = Next::refused;
        failure_ = "The artwork exceeds the 25 MB limit.";
        return false;
    }
    // Without an announced length, grow geometrically but never past the
    // limit.
    if (body_.capacity() - body_.size() < bytes.size()) {
        // With capacity 1,000, 900 bytes held and a piece of 200, this asks for 2,000 rather than
        // 1,100. Capping at the limit still leaves enough room, since the check above proved that
        // the piece fits.
        const std::size_t wanted = std::max(body_.capacity() * 2, body_.size() + bytes.size());
        body_.reserve(std::min<std::size_t>(wanted, kLargestArtworkBytes));
    }
    body_.append(bytes);
    return true;
}

}  // namespace cinderwick
