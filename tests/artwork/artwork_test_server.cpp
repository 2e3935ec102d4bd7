/*
 * Runs a Python HTTPS server on loopback with certificates made by openssl, so artwork code can be
 * driven end to end under the approved host names. ArtworkTestServer::start finds both tools,
 * makes the certificates, spawns the script and waits for the port it prints. The returned object
 * owns the process, and clients reach it through url() together with client_settings().
 * Certificates and request log lie in the caller's folder, which must therefore outlive the
 * server. SharedArtworkServer keeps folder and server together for a suite.
 */
#include "artwork/artwork_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "metadata/artwork_url.h"

namespace cinderwick::testing {

namespace {

// The full path of `program` on PATH, or "" when it is not there.
std::string find_program(const std::string& program) {
    // getenv gives null when PATH is unset; the empty stream then yields no folder and the result
    // is "".
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Forks and executes arguments[0], which must be a full path because execv does not search PATH.
// Input and errors go to /dev/null, and so does output unless stdout_fd is 0 or more. Returns -1
// when fork fails; a failed execv shows only later, as exit status 127.
pid_t spawn(const std::vector<std::string>& arguments, int stdout_fd) {
    std::vector<char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, 0);
        ::dup2(stdout_fd >= 0 ? stdout_fd : quiet, 1);
        ::dup2(quiet, 2);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    return child;
}

// True only for a normal exit with status 0. A failed fork is ruled out first, since waitpid(-1)
// would wait for any child.
bool run(const std::vector<std::string>& arguments) {
    const pid_t child = spawn(arguments, -1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Builds the subjectAltName value: hosts a and b give "DNS:a,DNS:b".
std::string hosts_as_names() {
    std::string names;
    for (const std::string_view host : kApprovedArtworkHosts) {
        names += names.empty() ? "DNS:" : ",DNS:";
        names += host;
    }
    return names;
}

// The first line the server prints: its port. Waits up to ten seconds.
std::expected<std::uint16_t, std::string> read_port(int fd) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 10'000) <= 0) return std::unexpected(std::string("the server did not start"));
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Zero means end of file: no process holds the write end any more, so no port will come.
        if (got <= 0) return std::unexpected(std::string("the server exited at start"));
        line.append(buffer, static_cast<std::size_t>(got));
    }
    // stoul stops at the newline, so "40123\n" gives 40123.
    return static_cast<std::uint16_t>(std::stoul(line));
}

}  // namespace

std::expected<ArtworkTestServer, std::string> ArtworkTestServer::start(const std::string& folder, bool& tools_missing) {
    const std::string python = find_program("python3");
    const std::string openssl = find_program("openssl");
    tools_missing = python.empty() || openssl.empty();
    if (tools_missing) return std::unexpected(std::string("python3 or openssl is not installed"));

    const std::string ca_key = folder + "/ca.key", ca_file = folder + "/ca.pem";
    const std::string key = folder + "/server.key", request = folder + "/server.csr", cert = folder + "/server.pem";
    const std::string extensions = folder + "/server.ext";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(extensions) << "subjectAltName=" << hosts_as_names() << "\nbasicConstraints=CA:FALSE\n"
                              << "extendedKeyUsage=serverAuth\n";
    const std::string new_key_options = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Splits at whitespace, so no option or path passed here may contain a space.
    const auto openssl_command = [&](const std::string& options) {
        std::vector<std::string> arguments{openssl};
        std::istringstream words(options);
        for (std::string word; words >> word;) arguments.push_back(word);
        return arguments;
    };
    auto authority =
        openssl_command("req -x509 " + new_key_options + " -keyout " + ca_key + " -out " + ca_file + " -days 2 -subj");
    // Added as one argument because it contains spaces; the options above end in -subj to receive
    // it.
    authority.push_back("/CN=Cinderwick Test Authority");
    const auto server_key = openssl_command("req " + new_key_options + " -keyout " + key + " -out " + request +
                                            " -subj /CN=image.tmdb.org");
    const auto signature = openssl_command("x509 -req -in " + request + " -CA " + ca_file + " -CAkey " + ca_key +
                                           " -CAcreateserial -out " + cert + " -days 2 -extfile " + extensions);
    // The order matters: signing reads the authority's key and certificate and the server's
    // request, and || stops at the first failure.
    if (!run(authority) || !run(server_key) || !run(signature)) {
        return std::unexpected(std::string("openssl could not make the test certificates"));
    }

    ArtworkTestServer server;
    server.ca_file_ = ca_file;
    server.log_file_ = folder + "/requests.log";
    std::ofstream(server.log_file_).flush();
    int output[2];
    // Close-on-exec keeps both pipe ends out of the executed server, except the copy that dup2
    // makes as its standard output.
    if (::pipe2(output, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
    server.process_ = spawn({python, std::string(ARTWORK_SERVER_SCRIPT), cert, key, server.log_file_}, output[1]);
    ::close(output[1]);
    // The parent's write end has to be closed by now, or a server that exits early would never be
    // seen as end of file.
    const auto port = read_port(output[0]);
    ::close(output[0]);
    // Returning here destroys `server`, whose destructor kills and reaps the child.
    if (!port) return std::unexpected(port.error());
    server.port_ = *port;
    return server;
}

// Leaves -1 behind, so the moved-from object's destructor does not kill the server that now
// belongs to this one.
ArtworkTestServer::ArtworkTestServer(ArtworkTestServer&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      port_(other.port_),
      ca_file_(std::move(other.ca_file_)),
      log_file_(std::move(other.log_file_)) {}

// The guard matters beyond moved-from objects: kill with 0 or -1 would signal a whole group of
// processes. waitpid then reaps the child so that no zombie stays.
ArtworkTestServer::~ArtworkTestServer() {
    if (process_ <= 0) return;
    ::kill(process_, SIGKILL);
    int status = 0;
    ::waitpid(process_, &status, 0);
}

std::string ArtworkTestServer::url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

ArtworkClientSettings ArtworkTestServer::client_settings() const {
    ArtworkClientSettings settings;
    settings.ca_file = ca_file_;
    for (const std::string_view host : kApprovedArtworkHosts) {
        settings.address_overrides.push_back({std::string(host), port_, "127.0.0.1"});
    }
    return settings;
}

std::vector<std::string> ArtworkTestServer::requests() const {
    std::vector<std::string> lines;
    std::ifstream log(log_file_);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

std::size_t ArtworkTestServer::connections() const {
    std::set<std::string> numbers;
    // The text before the first space is the connection number; lines "1 /a", "1 /b" and "2 /a"
    // count as 2.
    for (const std::string& line : requests()) numbers.insert(line.substr(0, line.find(' ')));
    return numbers.size();
}

std::string artwork_test_body(std::size_t size) {
    std::string body(size, '\0');
    // Bytes run 0 to 255 and repeat, so a body of 300 ends with 299 % 256 = 43.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 256);
    return body;
}

void SharedArtworkServer::start() {
    folder_ = std::make_unique<TemporaryFolder>();
    auto started = ArtworkTestServer::start(folder_->path(), tools_missing_);
    if (started) {
        server_ = std::make_unique<ArtworkTestServer>(std::move(*started));
    } else if (!tools_missing_) {
        // Stays empty when a tool is missing, since that is a reason to skip and not a failure.
        failure_ = started.error();
    }
}

// The server goes first, because its log and certificates lie in the folder.
void SharedArtworkServer::stop() {
    server_.reset();
    folder_.reset();
}

}  // namespace cinderwick::testing
