#pragma once
// Blocking HTTP client over libcurl: a new handle per request, 30 s to send the request and
// receive the reply's head and 30 s more for the body, at most 10 redirects, HTTP/1.1,
// proxies from the environment only, the compiled-in public root certificates.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace tavrin {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;        // the final reply's status code
    std::string body;       // the whole body
    std::string final_url;  // the address after redirects
    /// The status with its standard reason phrase: "404 Not Found",
    /// "599 <unknown status code>".
    std::string status_line() const;
    bool success() const { return status >= 200 && status < 300; }
};

/// The two time windows of a request: sending it and receiving the reply's head, then
/// reading the body.
struct HttpTimeouts {
    std::chrono::milliseconds head{30000};
    std::chrono::milliseconds body{30000};
};

/// Which part of a request failed.
enum class HttpErrorKind {
    Builder,      // no request could be made of the address
    Redirect,     // too many redirects, or one to an address that cannot be followed
    Send,         // sending the request or receiving the reply's head
    Body,         // the body broke off after the head arrived
    BodyTimeout,  // the body was not complete within its window
};

/// A failed request: the part that failed and the text the page shows.
struct HttpError {
    HttpErrorKind kind;
    std::string text;
};

/// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view http_reason_phrase(long status);
/// GET `url` with optional extra headers. Errors say what failed and for which address,
/// e.g. "error sending request for url (https://...)".
Result<HttpResponse> http_get(const std::string& url, const HttpHeaders& headers = {});
/// The same with other time windows (tests use short ones).
Result<HttpResponse> http_get(const std::string& url, const HttpHeaders& headers,
                              const HttpTimeouts& timeouts);
/// `http_get` for callers that tell one failure from another.
std::expected<HttpResponse, HttpError> http_fetch(const std::string& url,
                                                  const HttpHeaders& headers = {},
                                                  const HttpTimeouts& timeouts = {});

}  // namespace tavrin
