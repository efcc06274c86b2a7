#pragma once
// The shell seam without a window: for tests and tavrin-invoke. Events and opener hand-offs
// go to callbacks; windows are plain records of their size.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace tavrin {

/// A window without a screen: remembers the last size it was given.
class HeadlessWindow : public WindowHandle {
public:
    explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    Result<void> set_size(double width, double height) override;
    /// The last size set, or {0, 0}.
    std::pair<double, double> size() const;

private:
    std::string label_;
    mutable std::mutex mutex_;
    std::pair<double, double> size_{0, 0};
};

class HeadlessApp : public AppHandle {
public:
    using EventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;
    using OpenSink = std::function<Result<void>(std::string_view target)>;

    explicit HeadlessApp(BuildConfig config = BuildConfig::defaults());

    Result<std::filesystem::path> app_data_dir() const override;
    Result<std::filesystem::path> app_local_data_dir() const override;
    Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
    std::shared_ptr<WindowHandle> get_window(std::string_view label) override;
    Result<void> open(std::string_view target) override;
    const BuildConfig& config() const override { return config_; }
    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> work) override;

    /// Where events go (default: kept in `events()`).
    void on_event(EventSink sink) { event_sink_ = std::move(sink); }
    /// Where opener hand-offs go (default: kept in `opened()`, success).
    void on_open(OpenSink sink) { open_sink_ = std::move(sink); }
    /// Adds a window with this label.
    std::shared_ptr<HeadlessWindow> add_window(std::string label);
    /// Events emitted so far, when no sink was set.
    std::vector<std::pair<std::string, nlohmann::json>> events() const;
    /// Targets handed to the opener so far, when no sink was set.
    std::vector<std::string> opened() const;
    /// Mutable configuration, for tests.
    BuildConfig& mutable_config() { return config_; }

private:
    BuildConfig config_;
    EventSink event_sink_;
    OpenSink open_sink_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    std::vector<std::string> opened_;
};

}  // namespace tavrin
