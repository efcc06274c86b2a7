#include "support/http_server.hpp"

#include <chrono>
#include <stdexcept>

namespace tavrin::testing {

// Scans linearly, comparing lengths first and then each character lowercased. The first match in
// the headers' iteration order wins, and no match gives "".
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return "";
}

FixtureServer::FixtureServer() : server_(std::make_unique<httplib::Server>()) { start(); }

// tls_ makes url() build https URLs.
FixtureServer::FixtureServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {
    start();
}

void FixtureServer::start() {
    // An SSLServer whose certificate or key could not be loaded reports itself as not valid.
    if (!server_->is_valid()) throw std::runtime_error("fixture server could not be set up");
    // The pattern ".*" sends every GET here. Routing then happens by exact path in routes_, so
    // "/a?x=1" is looked up as request.path, without the query.
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({request.path, request.headers});
            auto found = routes_.find(request.path);
            // The handler is copied under the lock and called after the lock is released. A
            // stalling handler therefore does not block handle() or requests(), and replacing a
            // route does not disturb a call already running.
            if (found != routes_.end()) handler = found->second;
        }
        if (handler) {
            handler(request, response);
        } else {
            response.status = 404;
            response.set_content("Not Found", "text/plain");
        }
    });
    // Returns the chosen port, or a value of 0 or less when binding fails.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fixture server could not bind");
    // The socket listens from here on, so requests queue until the thread accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs.
    for (int waited = 0; !server_->is_running(); ++waited) {
        // Gives up after about 5000 checks spaced at least 1 ms apart, so roughly five seconds or
        // more.
        if (waited > 5000) throw std::runtime_error("fixture server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FixtureServer::~FixtureServer() {
    // The flag is set before stop() so that handlers spinning in wait_for_stop return. Otherwise
    // the join could wait on them forever.
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
}

void FixtureServer::serve(const std::string& path, std::string body, int status,
                          std::string content_type) {
    // The body and content type are moved into the lambda, so the route owns its own copies.
    handle(path, [body = std::move(body), status, content_type = std::move(content_type)](
                     const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, content_type.c_str());
    });
}

void FixtureServer::redirect(const std::string& path, const std::string& location, int status) {
    handle(path, [location, status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_header("Location", location);
    });
}

void FixtureServer::handle(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // operator[] replaces any earlier handler for the same path.
    routes_[path] = std::move(handler);
}

void FixtureServer::stall_head(const std::string& path) {
    // Sends nothing at all, because the handler returns only once the server is shutting down.
    handle(path, [this](const httplib::Request&, httplib::Response&) { wait_for_stop(); });
}

void FixtureServer::stall_body(const std::string& path) {
    handle(path, [this](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [this](size_t, httplib::DataSink& sink) {
                                                  // These five bytes let the client receive the head
                                                  // and the start of the body before the provider
                                                  // blocks. Returning false afterwards ends the
                                                  // response with no more data.
                                                  sink.write("start", 5);
                                                  wait_for_stop();
                                                  return false;
                                              });
    });
}

void FixtureServer::wait_for_stop() const {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Returns a copy taken under the lock, so the caller can inspect it while requests keep arriving.
std::vector<RecordedRequest> FixtureServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace tavrin::testing
