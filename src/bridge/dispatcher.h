#pragma once
// The table from bound method name to handler that both shells call through.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace glyphwick::bridge {

using Handler = std::function<Result<OrderedJson>(const Json& args)>;

// The page's own guard text for a method the backend does not offer.
std::string MissingMethodMessage(std::string_view method);

// How a decoded argument is held: texts and records refer into the call's arguments (a pasted picture
// or a whole script is not copied on its way to the handler), the rest are values.
template <typename T>
struct Decoded {
    using type = T;
};
template <>
struct Decoded<std::string> {
    using type = std::reference_wrapper<const std::string>;
};
template <>
struct Decoded<Json> {
    using type = std::reference_wrapper<const Json>;
};

// Decodes argument i of a call. JSON null gives the type's zero value, as the page may send
// undefined for an empty optional text.
template <typename T>
Result<typename Decoded<T>::type> DecodeArg(std::string_view method, const Json& args, std::size_t i);

template <>
Result<std::reference_wrapper<const std::string>> DecodeArg<std::string>(std::string_view, const Json&, std::size_t);
template <>
Result<std::int64_t> DecodeArg<std::int64_t>(std::string_view, const Json&, std::size_t);
template <>
Result<bool> DecodeArg<bool>(std::string_view, const Json&, std::size_t);
template <>
Result<std::vector<std::string>> DecodeArg<std::vector<std::string>>(std::string_view, const Json&, std::size_t);
template <>
Result<std::reference_wrapper<const Json>> DecodeArg<Json>(std::string_view, const Json&, std::size_t);

// Bound once while App is built; afterwards read only, so Call may run on any number of threads.
class Dispatcher {
public:
    // Binds a method whose handler takes its decoded arguments, of the types A... (std::string,
    // std::int64_t, bool, std::vector<std::string>, Json for a record), texts and records as const
    // references into the call's arguments. The call's argument count must match exactly.
    template <typename... A, typename F>
    void Bind(std::string name, F fn);

    // Binds a raw handler that checks its own arguments.
    void Add(std::string name, Handler handler);

    Result<OrderedJson> Call(std::string_view method, const Json& args) const;
    bool Has(std::string_view method) const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

Status CheckArgCount(std::string_view method, const Json& args, std::size_t want);

// A text field of a record sent by the page; absent or null reads as empty.
Result<std::string> TextField(std::string_view method, const Json& record, std::string_view key);
// An integer field of a record sent by the page; absent or null reads as 0.
Result<std::int64_t> IntField(std::string_view method, const Json& record, std::string_view key);

template <typename... A, typename F>
void Dispatcher::Bind(std::string name, F fn) {
    Add(name, [name, fn = std::move(fn)](const Json& args) -> Result<OrderedJson> {
        TRY(CheckArgCount(name, args, sizeof...(A)));
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> Result<OrderedJson> {
            std::tuple<Result<typename Decoded<A>::type>...> decoded{DecodeArg<A>(name, args, I)...};
            Error first;
            bool failed = false;
            ((!failed && !std::get<I>(decoded) ? (first = std::get<I>(decoded).error(), failed = true) : false), ...);
            if (failed)
                return Fail(std::move(first));
            return fn(static_cast<const A&>(*std::get<I>(decoded))...);
        }(std::index_sequence_for<A...>{});
    });
}

}  // namespace glyphwick::bridge
