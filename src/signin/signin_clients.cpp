#include "signin/signin_clients.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/log.hpp"
#include "support/process.hpp"

namespace tavrin {

namespace {

struct Client {
    int group;
    std::string url;
};

std::mutex clients_lock;
std::vector<Client> clients;
bool stopping = false;

constexpr std::chrono::milliseconds kPollStep{20};
// After SIGKILL nothing can hold out; this only lets the system take the group down.
constexpr std::chrono::milliseconds kKillWait{500};

// Waits until none of the groups is left or the time is up; returns those still there.
std::vector<const Client*> wait_for_groups(const std::vector<Client>& taken,
                                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<const Client*> alive;
    for (;;) {
        alive.clear();
        for (const Client& client : taken) {
            if (group_alive(client.group)) alive.push_back(&client);
        }
        if (alive.empty() || std::chrono::steady_clock::now() >= deadline) return alive;
        std::this_thread::sleep_for(kPollStep);
    }
}

void stop_groups(const std::vector<Client>& taken, std::chrono::milliseconds grace) {
    if (taken.empty()) return;
    for (const Client& client : taken) ::kill(-client.group, SIGTERM);
    auto left = wait_for_groups(taken, grace);
    if (!left.empty()) {
        for (const Client* client : left) ::kill(-client->group, SIGKILL);
        wait_for_groups(taken, kKillWait);
    }
    for (const Client& client : taken) {
        append_log("INFO", fmt::format("Stopped an unfinished sign-in for {}", client.url));
    }
}

}  // namespace

void add_signin_client(int group, std::string url) {
    // A group id of 0 or below would signal our own group or every process.
    if (group <= 0) return;
    {
        std::lock_guard lock(clients_lock);
        if (!stopping) {
            clients.push_back({group, std::move(url)});
            return;
        }
    }
    stop_groups({{group, std::move(url)}}, kSignInStopGrace);
}

void remove_signin_client(int group) {
    std::lock_guard lock(clients_lock);
    std::erase_if(clients, [&](const Client& client) { return client.group == group; });
}

void stop_unfinished_signins(std::chrono::milliseconds grace) {
    std::vector<Client> taken;
    {
        std::lock_guard lock(clients_lock);
        stopping = true;
        taken = clients;
    }
    stop_groups(taken, grace);
}

}  // namespace tavrin
