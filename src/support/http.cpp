/*
 * Performs blocking GET requests through libcurl and turns each outcome into an HttpResponse or an
 * HttpError naming the part that failed. http_fetch makes a fresh easy handle per call, sets
 * headers, the compiled-in roots and three callbacks, then runs the transfer on the calling
 * thread. on_header, on_body and on_progress share one Transfer through their user pointer. The
 * deadline starts as the head window and is moved once, when the final reply's head ends, to the
 * body window; on_progress stops the transfer once it passes. After a failed transfer, failure
 * reads head_received and timed_out to pick the error kind.
 */
#include "support/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include "support/text.hpp"

namespace tavrin {

// The public root certificates, compiled in at build time.
extern const unsigned char kCaBundle[];
// The bundle's length in bytes, passed as the blob length, so the bundle needs no terminator.
extern const std::size_t kCaBundle_size;

namespace {

using Clock = std::chrono::steady_clock;

// Lets unique_ptr clean up the easy handle on every return path of http_fetch, the early ones
// included.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Frees the whole header list; libcurl keeps the pointer it was given, so the list must outlive
// curl_easy_perform.
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The statuses libcurl follows under CURLOPT_FOLLOWLOCATION; with a Location header such a reply
// is a hop in the chain, not the final reply.
bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one transfer tracks between libcurl's callbacks.
struct Transfer {
    // Kept so on_header can ask the handle for the status of the reply being read.
    CURL* handle = nullptr;
    std::string body;
    HttpTimeouts timeouts;
    // Holds the head window's end until the final head arrives, then the body window's end.
    Clock::time_point deadline;
    bool head_received = false;  // the final reply's head has arrived
    bool location_seen = false;  // the reply being read names a Location
    bool timed_out = false;      // the transfer was stopped at its deadline
};

// libcurl calls this for each header line, status line included, of every reply in a redirect
// chain. Returning anything but size * count aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.location_seen = false;
    } else if (line.size() > 9 && ascii_lower(line.substr(0, 9)) == "location:") {
        // Header names ignore case, so "Location:" counts too; the length test asks for a byte
        // past the colon.
        transfer.location_seen = true;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        // For example a 302 with a Location is a hop and a 302 without one is final; any 1xx is
        // interim, and 200 is final.
        bool interim = status < 200 || (is_followed_redirect(status) && transfer.location_seen);
        // Only the first final head moves the deadline, so the body window is never restarted.
        if (!interim && !transfer.head_received) {
            // The body gets a window of its own from here.
            transfer.head_received = true;
            transfer.deadline = Clock::now() + transfer.timeouts.body;
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Every chunk is kept; returning fewer bytes would make libcurl fail the transfer with a write
    // error.
    transfer.body.append(data, size * count);
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // libcurl also calls this while no data flows, so a stalled transfer is still stopped; a
    // nonzero return aborts it.
    if (Clock::now() < transfer.deadline) return 0;
    transfer.timed_out = true;
    return 1;
}

void global_init() {
    static std::once_flag once;
    // curl_global_init is not thread safe, so concurrent first requests run it once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string effective_url(CURL* handle, const std::string& fallback) {
    char* url = nullptr;
    // The string belongs to the handle, so it is copied before the handle is cleaned up.
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
        return url;
    }
    return fallback;
}

HttpError builder_error(const std::string& url) {
    return {HttpErrorKind::Builder, fmt::format("builder error for url ({})", url)};
}

// Names what failed, the way every caller shows it.
HttpError failure(CURLcode code, const Transfer& transfer, const std::string& url) {
    // The checks run in order: redirects, then the address, then whether the head had arrived.
    // CURLE_UNSUPPORTED_PROTOCOL after one redirect to another scheme is a Redirect error; the
    // same code with no redirect is a Builder error.
    long redirects = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_REDIRECT_COUNT, &redirects);
    std::string where = effective_url(transfer.handle, url);
    if (code == CURLE_TOO_MANY_REDIRECTS ||
        (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)) {
        return {HttpErrorKind::Redirect,
                fmt::format("error following redirect for url ({})", where)};
    }
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
        return builder_error(where);
    }
    if (transfer.head_received) {
        // A body that runs out of time and one that breaks off read the same to the page.
        return {transfer.timed_out ? HttpErrorKind::BodyTimeout : HttpErrorKind::Body,
                fmt::format("error reading response body for url ({})", where)};
    }
    // Connecting, TLS and a head that misses its window all land here.
    return {HttpErrorKind::Send, fmt::format("error sending request for url ({})", where)};
}

}  // namespace

std::string_view http_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // A code not listed, such as 599, gets this text.
        default: return "<unknown status code>";
    }
}

std::string HttpResponse::status_line() const {
    return fmt::format("{} {}", status, http_reason_phrase(status));
}

Result<HttpResponse> http_get(const std::string& url, const HttpHeaders& headers) {
    // Both windows default to 30 s.
    return http_get(url, headers, HttpTimeouts{});
}

Result<HttpResponse> http_get(const std::string& url, const HttpHeaders& headers,
                              const HttpTimeouts& timeouts) {
    auto response = http_fetch(url, headers, timeouts);
    // Drops the kind and keeps only the text callers show.
    if (!response) return fail(std::move(response.error().text));
    return std::move(*response);
}

std::expected<HttpResponse, HttpError> http_fetch(const std::string& url,
                                                  const HttpHeaders& headers,
                                                  const HttpTimeouts& timeouts) {
    // Must run before the first curl_easy_init.
    global_init();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    // A handle libcurl cannot create is reported as a Builder error.
    if (!handle) return std::unexpected(builder_error(url));
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.handle = curl;
    transfer.timeouts = timeouts;
    // The head window counts from here, before the connection is made.
    transfer.deadline = Clock::now() + timeouts.head;

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& [name, value] : headers) {
        std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) return std::unexpected(builder_error(url));
        (void)header_list.release();
        header_list.reset(grown);
    }

    curl_blob roots{};
    roots.data = const_cast<unsigned char*>(kCaBundle);
    roots.len = kCaBundle_size;
    // libcurl uses the bytes in place instead of copying them, which holds because the bundle
    // lives for the whole program.
    roots.flags = CURL_BLOB_NOCOPY;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which a threaded program cannot share.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect to any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which failure reports
    // as a Redirect error.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect fails with CURLE_TOO_MANY_REDIRECTS.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Only the compiled-in roots: no certificate file or folder of the machine.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Connecting gets no more than the head window.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(timeouts.head.count()));
    if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Without this libcurl never calls on_progress, and neither deadline would be enforced.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // Blocks until the transfer ends; every callback runs on this thread meanwhile.
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) return std::unexpected(failure(code, transfer, url));

    HttpResponse response;
    // After redirects this is the final reply's status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    response.final_url = effective_url(curl, url);
    return response;
}

}  // namespace tavrin
