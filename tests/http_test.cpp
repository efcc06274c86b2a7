/*
 * Tests http_get and http_fetch against local FixtureServer instances. The checks cover: whole
 * binary bodies, sent headers, status lines, the redirect limit, the error text for each failing
 * stage, certificate checking and the proxy taken from the environment. http_fetch reports an
 * HttpErrorKind for the failing stage. The last test compares its text with http_get's for the
 * same URL, so both share one set of error texts.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "support/http.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::FixtureServer;

TEST(HttpGet, ReadsTheWholeBodyAndSendsOnlyTheGivenHeaders) {
    FixtureServer server;
    // 3 MiB of a repeating byte pattern that includes zero bytes. A read that stopped early or at
    // a NUL would not match.
    std::string body(3 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    server.serve("/blob", body);

    auto plain = http_get(server.url("/blob"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->status, 200);
    EXPECT_TRUE(plain->success());
    EXPECT_EQ(plain->status_line(), "200 OK");
    EXPECT_EQ(plain->body, body);

    auto agent = http_get(server.url("/blob"), {{"User-Agent", "Quorvel-Tavrin/0.1"}});
    ASSERT_TRUE(agent) << agent.error();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // No User-Agent is sent unless one is passed.
    EXPECT_EQ(requests[0].header("User-Agent"), "");
    EXPECT_EQ(requests[1].header("User-Agent"), "Quorvel-Tavrin/0.1");
}

TEST(HttpGet, StatusLinesCarryTheStandardReasonPhrase) {
    FixtureServer server;
    const std::pair<int, const char*> cases[] = {
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [status, line] : cases) {
        std::string path = "/status/" + std::to_string(status);
        server.serve(path, "nope", status);
        auto response = http_get(server.url(path));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, status);
        EXPECT_FALSE(response->success());
        EXPECT_EQ(response->status_line(), line);
    }
}

TEST(HttpGet, FollowsAtMostTenRedirects) {
    FixtureServer server;
    const int codes[] = {301, 302, 303, 307, 308};
    for (int i = 0; i <= 10; ++i) {
        // hopN redirects to hopN+1, cycling through the five redirect codes, so each code is
        // followed.
        server.redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1), codes[i % 5]);
    }
    server.serve("/hop11", "arrived");

    // From hop1 to hop11 is exactly ten redirects, which still succeeds. Starting at hop0 makes
    // eleven, which fails.
    auto ten = http_get(server.url("/hop1"));
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(ten->body, "arrived");
    EXPECT_EQ(ten->final_url, server.url("/hop11"));

    auto eleven = http_get(server.url("/hop0"));
    ASSERT_FALSE(eleven);
    EXPECT_TRUE(eleven.error().starts_with("error following redirect for url (" +
                                           server.url("/hop")))
        << eleven.error();
}

TEST(HttpGet, FailuresSayWhatFailedAndForWhichUrl) {
    std::string refused;
    {
        // The server is destroyed at the end of this block, so its URL points at a port nothing
        // listens on.
        FixtureServer closed;
        refused = closed.url("/gone");
    }
    FixtureServer server;
    server.stall_head("/no-head");
    server.stall_body("/slow-body");
    // Short timeouts. A stalled head fails as a send error, while a stalled body fails as a
    // body-read error.
    const HttpTimeouts quick{300ms, 300ms};
    const std::pair<std::string, std::string> cases[] = {
        {refused, "error sending request for url (" + refused + ")"},
        {server.url("/no-head"), "error sending request for url (" + server.url("/no-head") + ")"},
        {server.url("/slow-body"),
         "error reading response body for url (" + server.url("/slow-body") + ")"},
        {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
    };
    for (const auto& [url, expected] : cases) {
        auto response = http_get(url, {}, quick);
        ASSERT_FALSE(response) << url;
        EXPECT_EQ(response.error(), expected);
    }
}

TEST(HttpFetch, TellsTheFailingPartApartWithTheSameTexts) {
    std::string refused;
    {
        FixtureServer closed;
        refused = closed.url("/gone");
    }
    FixtureServer server;
    // A path that redirects to itself can never end, so it fails as a redirect error.
    server.redirect("/loop", "/loop", 302);
    server.stall_body("/slow-body");
    server.handle("/broken-body", [](const httplib::Request&, httplib::Response& response) {
        // The response announces 1000 bytes, sends 5, then aborts. This is a broken body, told
        // apart from a timed-out one.
        response.set_content_provider(1000, "application/octet-stream",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;  // breaks off
                                          sink.write("start", 5);
                                          return true;
                                      });
    });
    const HttpTimeouts quick{300ms, 300ms};
    const std::pair<std::string, HttpErrorKind> cases[] = {
        {refused, HttpErrorKind::Send},
        {server.url("/slow-body"), HttpErrorKind::BodyTimeout},
        {server.url("/broken-body"), HttpErrorKind::Body},
        {server.url("/loop"), HttpErrorKind::Redirect},
        {"ftp://127.0.0.1/x", HttpErrorKind::Builder},
    };
    for (const auto& [url, kind] : cases) {
        auto fetched = http_fetch(url, {}, quick);
        ASSERT_FALSE(fetched) << url;
        EXPECT_EQ(fetched.error().kind, kind) << url;
        auto got = http_get(url, {}, quick);
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(fetched.error().text, got.error()) << url;
    }
}

TEST(HttpGet, VerifiesServerCertificatesAgainstTheCompiledInRoots) {
    testing::TempHome home;
    auto cert = home.path() / "cert.pem";
    auto key = home.path() / "key.pem";
    auto made = run_process("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                                        "1", "-subj", "/CN=127.0.0.1", "-addext",
                                        "subjectAltName=IP:127.0.0.1", "-keyout", key.string(),
                                        "-out", cert.string()});
    ASSERT_TRUE(made && made->success()) << (made ? made->stderr_text : made.error());
    FixtureServer tls(cert, key);
    tls.serve("/x", "secret");
    // Trusting the machine's own store would not help either: the certificate is in none.
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
    auto response = http_get(tls.url("/x"));
    unsetenv("SSL_CERT_FILE");
    unsetenv("CURL_CA_BUNDLE");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "error sending request for url (" + tls.url("/x") + ")");
    // The handshake fails before any request reaches the server.
    EXPECT_TRUE(tls.requests().empty());

    // TLS spoken to a plain HTTP server fails the same way.
    FixtureServer plain;
    std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/x";
    EXPECT_EQ(http_get(url).error(), "error sending request for url (" + url + ")");
}

TEST(HttpGet, UsesTheProxyNamedInTheEnvironment) {
    FixtureServer proxy;
    // The proxy receives the absolute URL as its request target, so it serves that full URL.
    proxy.serve("http://downloads.invalid/file", "through the proxy");
    // Both spellings of the exclusion list are cleared, so no setting can bypass the proxy.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    setenv("http_proxy", proxy.url().c_str(), 1);
    // The .invalid name never resolves, so a body coming back proves the request went through the
    // proxy.
    auto response = http_get("http://downloads.invalid/file");
    unsetenv("http_proxy");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, "through the proxy");
}

}  // namespace
}  // namespace tavrin
