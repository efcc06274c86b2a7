#pragma once
// A small HTTP server on 127.0.0.1 for tests: serves fixture bodies, redirects and custom
// handlers on a port of its own, and records the requests it got. Routes may be added at
// any time, also while requests are being served.
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::testing {

struct RecordedRequest {
    std::string path;
    httplib::Headers headers;  // names as sent; look them up with header()
    /// The first value of a header, "" when absent (names compared without case).
    std::string header(std::string_view name) const;
};

class FixtureServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    /// Plain HTTP.
    FixtureServer();
    /// HTTPS with this certificate and key (PEM files).
    FixtureServer(const std::filesystem::path& cert, const std::filesystem::path& key);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:PORT" (or https) followed by the path.
    std::string url(std::string_view path = "") const;
    /// Answers GET `path` with this status and body.
    void serve(const std::string& path, std::string body, int status = 200,
               std::string content_type = "application/octet-stream");
    /// Answers GET `path` with a redirect to `location` (a path of this server or a URL).
    void redirect(const std::string& path, const std::string& location, int status = 302);
    /// Answers GET `path` with a handler of the test's own.
    void handle(const std::string& path, Handler handler);
    /// Answers GET `path` with nothing, not even a head, until the server shuts down.
    void stall_head(const std::string& path);
    /// Answers GET `path` with the head and a first piece of the body, then nothing more
    /// until the server shuts down.
    void stall_body(const std::string& path);
    /// The requests received so far, in order.
    std::vector<RecordedRequest> requests() const;

private:
    void start();
    // Keeps a handler busy until the server shuts down.
    void wait_for_stop() const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tavrin::testing
