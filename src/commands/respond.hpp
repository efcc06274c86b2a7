#pragma once
// How a command body answers its call: with the JSON form of what it produced, or with its
// error text, which rejects the page's call. Every answer is compact JSON.
#include <string>

#include "commands/records.hpp"
#include "settings/settings.hpp"
#include "shell/app_handle.hpp"
#include "support/result.hpp"

namespace tavrin {

/// Answers with the record's JSON form; a record that cannot be written (a path that is not
/// valid UTF-8) rejects the call with the writer's message instead.
template <class T>
void respond_record(Invoke& call, const T& record) {
    call.respond(to_json_text(record));
}

/// The same for a body's result: its error text rejects the call unchanged.
template <class T>
void respond_record(Invoke& call, const Result<T>& result) {
    if (!result) {
        call.reject(result.error());
        return;
    }
    respond_record(call, *result);
}

/// Answers with the settings record's compact JSON, or rejects with the error text.
void respond_settings(Invoke& call, const Result<TavrinSettings>& settings);
/// Answers a text as a JSON string (invalid UTF-8 becomes U+FFFD).
void respond_text(Invoke& call, const Result<std::string>& text);
/// Answers the JSON text null for a result without a value.
void respond_null(Invoke& call, const Result<void>& done);
/// Answers true or false.
void respond_bool(Invoke& call, bool value);

}  // namespace tavrin
