#include "verify/verification.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support/text.hpp"

namespace tavrin {

namespace {

constexpr auto kProbeTimeout = std::chrono::milliseconds(750);

/// Writes one 16-bit group of an IPv6 address in lower-case hex without leading zeros.
void append_group(std::string& out, const unsigned char* bytes, int group) {
    unsigned value = (static_cast<unsigned>(bytes[2 * group]) << 8) | bytes[2 * group + 1];
    out += fmt::format("{:x}", value);
}

}  // namespace

std::string IpAddress::to_string() const {
    if (!v6) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
    // An IPv4-mapped address keeps its dotted tail.
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, sizeof mapped) == 0) {
        return fmt::format("::ffff:{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
    }
    // The longest run of two or more zero groups (the first of equal runs) becomes "::".
    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (bytes[2 * i] != 0 || bytes[2 * i + 1] != 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < 8 && bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) ++i;
        if (i - start > best_length) {
            best_start = start;
            best_length = i - start;
        }
    }
    if (best_length < 2) best_start = -1;
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            i += best_length - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        append_group(out, bytes, i);
    }
    return out;
}

IpAddress bridge_probe_address(std::string_view host) {
    IpAddress loopback;
    loopback.bytes[0] = 127;
    loopback.bytes[3] = 1;
    const std::string trimmed(trim(host));
    if (trimmed.empty() || ascii_lower(trimmed) == "localhost") return loopback;
    // inet_pton wants the whole text to be the literal; a NUL inside cannot be one.
    if (trimmed.find('\0') != std::string::npos) return loopback;
    IpAddress parsed;
    if (::inet_pton(AF_INET, trimmed.c_str(), parsed.bytes) == 1) return parsed;
    parsed.v6 = true;
    if (::inet_pton(AF_INET6, trimmed.c_str(), parsed.bytes) == 1) return parsed;
    return loopback;
}

bool tcp_connect(const IpAddress& address, uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.v6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_flowinfo = 0;
        v6->sin6_scope_id = 0;
        std::memcpy(&v6->sin6_addr, address.bytes, 16);
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        std::memcpy(&v4->sin_addr, address.bytes, 4);
        length = sizeof *v4;
    }
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool connected = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return connected;
}

uint16_t bridge_probe_port(uint16_t configured) {
    return configured == 0 ? kFoundryDefaultPort : configured;
}

BridgeProbe probe_foundry_bridge(std::string_view host, uint16_t port, uint16_t fallback_port) {
    const IpAddress address = bridge_probe_address(host);
    const uint16_t first = bridge_probe_port(port);
    for (uint16_t candidate : {first, fallback_port}) {
        if (tcp_connect(address, candidate, kProbeTimeout)) {
            return {true, fmt::format("Foundry MCP server is listening at {}:{} (Claude Desktop has "
                                      "started foundry-mcp).",
                                      address.to_string(), candidate)};
        }
    }
    return {false, fmt::format("Foundry MCP server is not listening on {} or {}. Restart Claude Desktop "
                               "so it loads foundry-mcp, then open Foundry with the MCP Bridge module "
                               "enabled in your world.",
                               first, fallback_port)};
}

}  // namespace tavrin
