#include "shell/app_handle.hpp"
#include "support/json.hpp"

namespace tavrin {

Invoke::Invoke(std::string command, nlohmann::json args, AppHandlePtr app, Responder responder)
    : command_(std::move(command)),
      args_(std::move(args)),
      app_(std::move(app)),
      responder_(std::move(responder)) {}

Invoke::~Invoke() = default;

void Invoke::resolve(std::string json_text) {
    if (!responder_) return;
    auto responder = std::move(responder_);
    responder_ = nullptr;
    responder(true, std::move(json_text));
}

void Invoke::reject(std::string_view error) {
    if (!responder_) return;
    auto responder = std::move(responder_);
    responder_ = nullptr;
    responder(false, to_compact(Json(std::string(error))));
}

void Invoke::respond(Result<std::string> json_text) {
    if (json_text) {
        resolve(std::move(*json_text));
    } else {
        reject(json_text.error());
    }
}

}  // namespace tavrin
