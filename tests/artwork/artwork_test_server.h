// A loopback HTTPS server that plays the approved artwork hosts, for tests
// and benchmarks: a test authority and server certificate made with
// openssl, and artwork_server.py answering as its URL asks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "metadata/artwork_client.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {

class ArtworkTestServer {
public:
    // Makes the certificates in `folder` (which must exist) and starts the
    // server. Fails with a description; `tools_missing` is set when python3
    // or openssl cannot be found, so that callers can skip instead.
    [[nodiscard]] static std::expected<ArtworkTestServer, std::string> start(const std::string& folder,
                                                                             bool& tools_missing);

    ArtworkTestServer(ArtworkTestServer&& other) noexcept;
    ArtworkTestServer& operator=(ArtworkTestServer&&) = delete;
    ArtworkTestServer(const ArtworkTestServer&) = delete;
    ~ArtworkTestServer();

    std::uint16_t port() const { return port_; }

    // "https://<host>:<port><path>"
    std::string url(const std::string& host, const std::string& path) const;

    // Client settings that trust the test authority and send every approved
    // host name to this server.
    ArtworkClientSettings client_settings() const;

    // Every request so far, as "<connection> <path>" lines.
    std::vector<std::string> requests() const;
    // The number of distinct connections among them.
    std::size_t connections() const;

private:
    ArtworkTestServer() = default;

    pid_t process_ = -1;
    std::uint16_t port_ = 0;
    std::string ca_file_;
    std::string log_file_;
};

// One server for the tests of a suite: start() in SetUpTestSuite, stop() in
// TearDownTestSuite. A test skips when tools_missing() and fails with
// failure() when no server runs.
class SharedArtworkServer {
public:
    void start();
    void stop();

    bool tools_missing() const { return tools_missing_; }
    const std::string& failure() const { return failure_; }
    explicit operator bool() const { return server_ != nullptr; }
    const ArtworkTestServer* operator->() const { return server_.get(); }

private:
    std::unique_ptr<TemporaryFolder> folder_;
    std::unique_ptr<ArtworkTestServer> server_;
    bool tools_missing_ = false;
    std::string failure_;
};

// The body that artwork_server.py sends for size=`size`.
std::string artwork_test_body(std::size_t size);

}  // namespace cinderwick::testing
