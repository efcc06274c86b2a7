/*
 * Answers calls with compact JSON, or rejects them with the error text unchanged. Each function
 * checks its result and then calls `resolve` or `reject` exactly once.
 */
#include "commands/respond.hpp"

#include "support/json.hpp"
#include "support/text.hpp"

namespace tavrin {

void respond_settings(Invoke& call, const Result<TavrinSettings>& settings) {
    if (!settings) {
        call.reject(settings.error());
        return;
    }
    call.resolve(to_compact(settings_json(*settings)));
}

void respond_text(Invoke& call, const Result<std::string>& text) {
    if (!text) {
        call.reject(text.error());
        return;
    }
    // The text is made valid UTF-8 and JSON-quoted, so the page receives a JSON string literal and
    // not raw text.
    call.resolve(to_compact(OrderedJson(lossy_utf8(*text))));
}

void respond_null(Invoke& call, const Result<void>& done) {
    if (!done) {
        call.reject(done.error());
        return;
    }
    // `resolve` takes JSON text, so this is the JSON value null and not a string.
    call.resolve("null");
}

void respond_bool(Invoke& call, bool value) { call.resolve(value ? "true" : "false"); }

}  // namespace tavrin
