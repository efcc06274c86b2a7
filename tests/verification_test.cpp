#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "verify/verification.hpp"

namespace tavrin {
namespace {

// A TCP socket on a loopback address and a free port chosen by the system; listening or
// only bound (then connections to it are refused, and nothing else can take the port).
class LoopbackSocket {
public:
    LoopbackSocket(bool v6, bool listening) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length;
        if (v6) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_loopback;
            length = sizeof *address;
        } else {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *address;
        }
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
              (!listening || ::listen(fd_, 4) == 0) &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
        if (ok_) {
            port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        }
    }
    ~LoopbackSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
};

TEST(BridgeProbe, AddressIsALiteralOrLoopbackWithoutLookup) {
    struct Case {
        const char* host;
        const char* address;
    };
    const Case cases[] = {
        {"", "127.0.0.1"},
        {" \t LocalHOST \n", "127.0.0.1"},
        {"foundry.example", "127.0.0.1"},
        {" 10.0.0.7 ", "10.0.0.7"},
        {"10.0.0", "127.0.0.1"},
        {"10.0.0.7:30000", "127.0.0.1"},
        {"::1", "::1"},
        {"[::1]", "127.0.0.1"},
        {"fe80::1%eth0", "127.0.0.1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
        {"1::", "1::"},
        {"::", "::"},
        {"::ffff:192.168.1.2", "::ffff:192.168.1.2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge_probe_address(c.host).to_string(), c.address) << c.host;
    }
}

TEST(BridgeProbe, TriesTheConfiguredPortThenTheFallback) {
    LoopbackSocket listener(false, true);
    LoopbackSocket closed(false, false);
    LoopbackSocket closed_too(false, false);
    ASSERT_TRUE(listener.ok() && closed.ok() && closed_too.ok());
    auto listening_at = [](const std::string& address, uint16_t port) {
        return "Foundry MCP server is listening at " + address + ":" + std::to_string(port) +
               " (Claude Desktop has started foundry-mcp).";
    };

    BridgeProbe first = probe_foundry_bridge(" localhost ", listener.port(), closed.port());
    EXPECT_TRUE(first.connected);
    EXPECT_EQ(first.text, listening_at("127.0.0.1", listener.port()));

    BridgeProbe fallback = probe_foundry_bridge("127.0.0.1", closed.port(), listener.port());
    EXPECT_TRUE(fallback.connected);
    EXPECT_EQ(fallback.text, listening_at("127.0.0.1", listener.port()));

    // The configured port equal to the fallback is tried twice and named twice.
    for (uint16_t fallback_port : {closed_too.port(), closed.port()}) {
        BridgeProbe none = probe_foundry_bridge("", closed.port(), fallback_port);
        EXPECT_FALSE(none.connected);
        EXPECT_EQ(none.text, "Foundry MCP server is not listening on " + std::to_string(closed.port()) +
                                 " or " + std::to_string(fallback_port) +
                                 ". Restart Claude Desktop so it loads foundry-mcp, then open Foundry "
                                 "with the MCP Bridge module enabled in your world.");
    }

    EXPECT_EQ(bridge_probe_port(0), 31415);
    EXPECT_EQ(bridge_probe_port(31414), 31414);
    EXPECT_EQ(kFoundryFallbackPort, 31414);
}

TEST(BridgeProbe, ReachesAnIpv6Listener) {
    LoopbackSocket listener(true, true);
    LoopbackSocket closed(false, false);
    if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(closed.ok());
    BridgeProbe probe = probe_foundry_bridge("::1", listener.port(), closed.port());
    EXPECT_TRUE(probe.connected);
    EXPECT_EQ(probe.text, "Foundry MCP server is listening at ::1:" + std::to_string(listener.port()) +
                              " (Claude Desktop has started foundry-mcp).");
}

}  // namespace
}  // namespace tavrin
