#pragma once
// The set-up verification: an ordered list of checks over Claude Desktop's configuration,
// the installed tools, the stored sign-ins and a local probe of the Foundry MCP server.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/records.hpp"
#include "settings/settings.hpp"
#include "shell/app_handle.hpp"

namespace tavrin {

/// Inspects the whole set-up for these settings. Never fails: every problem is a failed
/// check. Changes nothing.
VerifyReport run_verification(const AppHandle& app, const TavrinSettings& settings);
/// True when no blocking check failed.
bool all_passed(const std::vector<VerifyCheck>& checks);

/// An IPv4 or IPv6 address.
struct IpAddress {
    bool v6 = false;
    unsigned char bytes[16] = {};
    /// The standard text form (IPv6 compressed as RFC 5952, without brackets).
    std::string to_string() const;
};

/// The probe's address for a configured host: the host trimmed when it is an IPv4 or IPv6
/// literal, else 127.0.0.1 (also for an empty host and "localhost"). No name lookup.
IpAddress bridge_probe_address(std::string_view host);
/// A TCP connection attempt with a connect time-out; the connection is closed at once.
bool tcp_connect(const IpAddress& address, uint16_t port, std::chrono::milliseconds timeout);

struct BridgeProbe {
    bool connected = false;
    std::string text;
};

/// The port the Foundry MCP server is expected on, and the one tried after it.
inline constexpr uint16_t kFoundryDefaultPort = 31415;
inline constexpr uint16_t kFoundryFallbackPort = 31414;

/// The configured port, or 31415 for 0.
uint16_t bridge_probe_port(uint16_t configured);
/// Tries the configured port (31415 for 0), then `fallback_port`, 750 ms each.
BridgeProbe probe_foundry_bridge(std::string_view host, uint16_t port,
                                 uint16_t fallback_port = kFoundryFallbackPort);

}  // namespace tavrin
