/*
 * Prepares one libcurl handle with the options that a whole batch shares, then runs an image fetch
 * on it as a loop of single transfers. In the loop a fresh ArtworkExchange receives headers and
 * body through the callbacks, and its verdict decides between failing, returning the body and
 * going round again with the redirect target. One deadline spans the loop, and the options that
 * differ per transfer are set anew before performing.
 */
#include "metadata/artwork_client.h"

#include <utility>

#include "metadata/artwork_exchange.h"
#include "metadata/artwork_url.h"
#include "metadata/curl_library.h"

namespace cinderwick {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string artwork_initialization_failure(std::string_view description) {
    return "Could not initialize artwork download: " + std::string(description);
}

// Held behind a unique_ptr so that its address stays fixed when the client moves: libcurl keeps a
// raw pointer to error_text.
struct ArtworkClient::Connection {
    explicit Connection(CurlLibrary library) : curl(std::move(library)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        // The handle goes first because libcurl does not copy the CURLOPT_RESOLVE list, which must
        // outlive its use. The curl member is destroyed after this body, so its functions still
        // work here.
        if (easy != nullptr) curl.api().easy_cleanup(easy);
        if (address_overrides != nullptr) curl.api().slist_free_all(address_overrides);
    }

    // The description of a failed transfer: libcurl's detailed text when it
    // left one, else the text of its code.
    std::string describe(CURLcode code) const {
        return error_text[0] != '\0' ? std::string(error_text) : std::string(curl.api().easy_strerror(code));
    }

    CurlLibrary curl;
    CURL* easy = nullptr;
    curl_slist* address_overrides = nullptr;
    std::chrono::milliseconds time_limit{};
    char error_text[CURL_ERROR_SIZE] = {};
};

std::expected<ArtworkClient, std::string> prepare_artwork_client(const ArtworkClientSettings& settings) {
    auto library = CurlLibrary::load();
    if (!library) return std::unexpected(artwork_initialization_failure(library.error()));
    auto connection = std::make_unique<ArtworkClient::Connection>(std::move(*library));
    const CurlApi& api = connection->curl.api();
    connection->time_limit = settings.time_limit;
    connection->easy = api.easy_init();
    if (connection->easy == nullptr)
        return std::unexpected(artwork_initialization_failure("libcurl could not make a transfer handle"));

    for (const auto& entry : settings.address_overrides) {
        const std::string line = entry.host + ":" + std::to_string(entry.port) + ":" + entry.address;
        // A failed append returns null and leaves the old list intact, so the stored pointer is
        // replaced only on success and the destructor can still free the list.
        curl_slist* extended = api.slist_append(connection->address_overrides, line.c_str());
        if (extended == nullptr) return std::unexpected(artwork_initialization_failure("out of memory"));
        connection->address_overrides = extended;
    }

    CURL* easy = connection->easy;
    CURLcode code = CURLE_OK;
    // The first failure sticks in code and turns later calls into no-ops, so the single check at
    // the end reports it.
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = api.easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, connection->error_text);
    set(CURLOPT_HTTPGET, 1L);
    // Redirects are decided by our own rule, one exchange at a time.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // No signals: libcurl runs inside a host with threads of its own.
    set(CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT answer is not the server's response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &ArtworkExchange::on_header);
    set(CURLOPT_WRITEFUNCTION, &ArtworkExchange::on_body);
    // Clearing the directory too stops a default certificate directory from adding roots beside
    // the given file.
    if (!settings.ca_file.empty()) {
        set(CURLOPT_CAINFO, settings.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (connection->address_overrides != nullptr) set(CURLOPT_RESOLVE, connection->address_overrides);
    if (code != CURLE_OK) return std::unexpected(artwork_initialization_failure(api.easy_strerror(code)));
    return ArtworkClient(std::move(connection));
}

ArtworkClient::ArtworkClient(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
// Defaulted here because unique_ptr needs the complete Connection to delete it. A moved-from
// client holds null and must not be asked for curl() or fetch_image.
ArtworkClient::ArtworkClient(ArtworkClient&& other) noexcept = default;
ArtworkClient& ArtworkClient::operator=(ArtworkClient&& other) noexcept = default;
ArtworkClient::~ArtworkClient() = default;

const CurlLibrary& ArtworkClient::curl() const { return connection_->curl; }

std::expected<std::string, std::string> ArtworkClient::fetch_image(const ArtworkUrl& url,
                                                                   std::string_view expected_type) {
    Connection& connection = *connection_;
    const CurlApi& api = connection.curl.api();
    const Clock::time_point deadline = Clock::now() + connection.time_limit;
    ArtworkUrl current = url;
    // Needs no bound of its own: with visited at 5 the exchange refuses a redirect instead of
    // answering follow.
    for (std::size_t visited = 1;; ++visited) {
        // With a 30,000 ms limit and 12,000 ms spent on a first redirect, the next transfer gets
        // 18,000 ms. Rounding up makes 0.4 ms count as 1, and the check below keeps out 0, which
        // CURLOPT_TIMEOUT_MS takes as no limit.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) {
            return std::unexpected("Artwork download failed: " +
                                   std::string(api.easy_strerror(CURLE_OPERATION_TIMEDOUT)));
        }
        ArtworkExchange exchange(connection.curl, current, visited, expected_type);
        CURLcode code = api.easy_setopt(connection.easy, CURLOPT_URL, current.text.c_str());
        if (code == CURLE_OK)
            code = api.easy_setopt(connection.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        if (code == CURLE_OK) code = api.easy_setopt(connection.easy, CURLOPT_HEADERDATA, &exchange);
        if (code == CURLE_OK) code = api.easy_setopt(connection.easy, CURLOPT_WRITEDATA, &exchange);
        // Cleared so that describe() cannot return the text of an earlier transfer.
        connection.error_text[0] = '\0';
        if (code == CURLE_OK) code = api.easy_perform(connection.easy);

        // Comes before the code check: a refusal makes the callback return 0, which libcurl
        // reports as a generic write error that would hide the real reason.
        if (exchange.next() == ArtworkExchange::Next::refused) return std::unexpected(exchange.failure());
        if (code != CURLE_OK) {
            // Once the body is being read, a broken transfer is a failed read.
            const bool reading = exchange.next() == ArtworkExchange::Next::read_body;
            return std::unexpected((reading ? "Could not read artwork: " : "Artwork download failed: ") +
                                   connection.describe(code));
        }
        if (exchange.next() == ArtworkExchange::Next::read_body) return std::move(exchange.body());
        // Only waiting is left here, as when the transfer ended without a final response's closing
        // header line.
        if (exchange.next() != ArtworkExchange::Next::follow) {
            return std::unexpected(std::string("Artwork download failed: the server sent no complete response"));
        }
        // The exchange refers to current, so this assignment has to stay after its last use.
        current = *exchange.redirect_target();
    }
}

}  // namespace cinderwick
