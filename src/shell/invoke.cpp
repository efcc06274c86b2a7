/*
 * An Invoke carries one command call with its arguments, app handle and responder, and answers it
 * at most once. resolve and reject each take the responder out and empty it before calling it, so
 * any later answer does nothing. Moving hands the responder over and leaves the source empty. Move
 * assignment and destruction reject any call still unanswered with kUnansweredCallText, after
 * asserting in debug builds. respond picks resolve or reject from a Result.
 */
#include <cassert>
#include <utility>

#include "shell/app_handle.hpp"
#include "shell/invoke_texts.hpp"
#include "support/json.hpp"

namespace tavrin {

Invoke::Invoke(std::string command, nlohmann::json args, AppHandlePtr app, Responder responder)
    : command_(std::move(command)),
      args_(std::move(args)),
      app_(std::move(app)),
      responder_(std::move(responder)) {}

Invoke::Invoke(Invoke&& other) noexcept
    : command_(std::move(other.command_)),
      args_(std::move(other.args_)),
      app_(std::move(other.app_)),
      responder_(std::exchange(other.responder_, nullptr)) {}

Invoke& Invoke::operator=(Invoke&& other) noexcept {
    if (this == &other) return *this;
    // Assignment overwrites responder_, so a call this object still holds is rejected first
    // instead of being dropped without an answer.
    reject_unanswered();
    command_ = std::move(other.command_);
    args_ = std::move(other.args_);
    app_ = std::move(other.app_);
    responder_ = std::exchange(other.responder_, nullptr);
    return *this;
}

Invoke::~Invoke() { reject_unanswered(); }

void Invoke::reject_unanswered() noexcept {
    if (answered()) return;
    assert(!"a command body ended without answering its call");
    try {
        reject(kUnansweredCallText);
    } catch (...) {
        // A responder that throws while the call is being destroyed has nobody to tell.
    }
}

void Invoke::resolve(std::string json_text) {
    if (!responder_) return;
    // The responder is taken out before it runs, so an answer given from inside it, or a responder
    // that throws, still finds this call answered.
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
