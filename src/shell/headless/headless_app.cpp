/*
 * Implements a windowless app handle that records instead of displaying. Events and opener targets
 * go to an installed sink, or else into lock-guarded lists that events() and opened() copy out.
 * Windows are size records looked up by label, and tasks go to the shared Runtime. Sinks are read
 * without the lock, so on_event and on_open belong before other threads call emit or open.
 */
#include "shell/headless/headless_app.hpp"

#include "shell/app_paths.hpp"
#include "shell/runtime.hpp"

namespace tavrin {

Result<void> HeadlessWindow::set_size(double width, double height) {
    std::lock_guard lock(mutex_);
    size_ = {width, height};
    return {};
}

std::pair<double, double> HeadlessWindow::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

HeadlessApp::HeadlessApp(BuildConfig config) : config_(std::move(config)) {}

Result<std::filesystem::path> HeadlessApp::app_data_dir() const { return resolve_app_data_dir(); }

// Resolves to the same directory as app_data_dir.
Result<std::filesystem::path> HeadlessApp::app_local_data_dir() const {
    return resolve_app_data_dir();
}

Result<void> HeadlessApp::emit(std::string_view event, const nlohmann::json& payload) {
    // With a sink set, the event is not stored, so events() never shows it.
    if (event_sink_) {
        event_sink_(event, payload);
        return {};
    }
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    return {};
}

std::shared_ptr<WindowHandle> HeadlessApp::get_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    // The map's std::less<> comparator lets a string_view key search without building a
    // std::string.
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

std::shared_ptr<HeadlessWindow> HeadlessApp::add_window(std::string label) {
    // A duplicate label replaces the earlier entry. Handles already returned stay alive through
    // shared ownership.
    auto window = std::make_shared<HeadlessWindow>(label);
    std::lock_guard lock(mutex_);
    windows_[std::move(label)] = window;
    return window;
}

Result<void> HeadlessApp::open(std::string_view target) {
    // The sink's result is returned unchanged, so a failing sink makes open fail.
    if (open_sink_) return open_sink_(target);
    std::lock_guard lock(mutex_);
    opened_.emplace_back(target);
    return {};
}

void HeadlessApp::spawn(std::function<void()> task) { Runtime::shared().spawn(std::move(task)); }

void HeadlessApp::spawn_blocking(std::function<void()> work) {
    Runtime::shared().spawn_blocking(std::move(work));
}

std::vector<std::pair<std::string, nlohmann::json>> HeadlessApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> HeadlessApp::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace tavrin
