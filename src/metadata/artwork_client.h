// The HTTPS client of one batch's artwork downloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

class CurlLibrary;
struct ArtworkUrl;

// Connection settings that only code in this process can choose; nothing in
// a request, a file or the environment reaches them. Tests use them to send
// the approved host names to a loopback server with its own authority.
struct ArtworkClientSettings {
    // Connect to `address` whenever `host`:`port` is requested.
    struct AddressOverride {
        std::string host;
        std::uint16_t port = 443;
        std::string address;
    };

    std::string ca_file;  // PEM roots trusted instead of the system's; empty: the system's
    std::vector<AddressOverride> address_overrides;
    std::chrono::milliseconds time_limit{30'000};  // per item: redirects, response and body
};

// One connection cache: consecutive requests to one host reuse one
// connection. Certificates are always verified, the system's proxy settings
// apply, and redirects are followed only by the rule of fetch_image.
// Move-only; used by one thread at a time.
class ArtworkClient {
public:
    ArtworkClient(ArtworkClient&& other) noexcept;
    ArtworkClient& operator=(ArtworkClient&& other) noexcept;
    ~ArtworkClient();

    // The libcurl this client runs on, for parsing URLs.
    const CurlLibrary& curl() const;

    // GETs `url` and returns the body of the final response. A redirect
    // (301, 302, 303, 307, 308 with a Location) whose target passes
    // check_artwork_url is followed, at most four in a row; any other
    // redirect response is itself the final response. The final response
    // must have a status outside 400-599, announce no more than 25 MB, carry
    // the media type `expected_type` and deliver no more than 25 MB; its body
    // is read only when all that holds. Blocks up to the time limit.
    //
    // Failures, as the user sees them: "Artwork download failed: " + the
    // client's description (connection, TLS, time limit, status, "too many
    // artwork redirects"); "The artwork exceeds the 25 MB limit."; "The
    // provider returned <type> instead of <expected>."; "Could not read
    // artwork: " + description.
    [[nodiscard]] std::expected<std::string, std::string> fetch_image(const ArtworkUrl& url,
                                                                      std::string_view expected_type);

private:
    struct Connection;
    explicit ArtworkClient(std::unique_ptr<Connection> connection);
    friend std::expected<ArtworkClient, std::string> prepare_artwork_client(const ArtworkClientSettings& settings);

    std::unique_ptr<Connection> connection_;
};

// "Could not initialize artwork download: " + `description`.
std::string artwork_initialization_failure(std::string_view description);

// Loads libcurl and makes a batch's client. Failure: "Could not initialize
// artwork download: " + the description of the problem.
[[nodiscard]] std::expected<ArtworkClient, std::string> prepare_artwork_client(
    const ArtworkClientSettings& settings = {});

}  // namespace cinderwick
