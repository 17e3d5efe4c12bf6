/*
 * Decodes one call request from the page, dispatches it to the backend and wraps the reply as JSON
 * text. The request must be an object with a non-empty string "method" and an optional "args"
 * array. A malformed request returns an error Result. A backend failure becomes an {"error":
 * message} answer, and success becomes {"result": value}.
 */
#include "shell/shell.h"

namespace glyphwick::shell {

namespace {

// Deep enough for every record the page sends.
constexpr int kMaxCallDepth = 64;

std::string compact(const OrderedJson& value) {
    // Invalid UTF-8 is replaced rather than throwing, so an answer can always be produced.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

std::string ErrorAnswer(std::string_view message) {
    OrderedJson answer = OrderedJson::object();
    answer["error"] = std::string(message);
    return compact(answer);
}

Result<std::string> HandleCall(Backend& backend, std::string_view body) {
    // The depth limit makes over-nested input fail to parse instead of being decoded.
    auto request = json::ParseBounded(body, kMaxCallDepth);
    if (!request)
        return Fail(Error::Wrap("invalid call request", request.error()));
    if (!request->is_object())
        return Fail("invalid call request: not a JSON object");
    auto method = request->find("method");
    if (method == request->end() || !method->is_string() || method->get_ref<const std::string&>().empty())
        return Fail("invalid call request: \"method\" must be a non-empty string");
    Json args = Json::array();
    // A null "args" is treated the same as an absent one: an empty array.
    if (auto it = request->find("args"); it != request->end() && !it->is_null()) {
        if (!it->is_array())
            return Fail("invalid call request: \"args\" must be an array");
        args = std::move(*it);
    }
    auto result = backend.Call(method->get_ref<const std::string&>(), args);
    if (!result)
        return ErrorAnswer(result.error().Message());
    OrderedJson answer = OrderedJson::object();
    answer["result"] = std::move(*result);
    return compact(answer);
}

}  // namespace glyphwick::shell
