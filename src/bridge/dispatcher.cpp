/*
 * Turns the page's JSON argument arrays into typed handler arguments, and runs handlers looked up
 * by method name. Call finds the handler in the name table. A handler made by Bind first checks
 * the count with CheckArgCount, then runs DecodeArg for each position. Handlers that take a record
 * read its fields through TextField and IntField. Every decoder turns JSON null into its type's
 * zero value. Failure texts other than the missing-method one begin with the method name.
 */
#include "bridge/dispatcher.h"

#include <cassert>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace glyphwick::bridge {

namespace {

// Names the JSON kind in type-mismatch messages. The three number representations all read as
// "number", and any kind not listed reads as "value".
const char* typeName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
    }
}

// Positions are reported counted from 1, so i = 0 shows as "argument 1".
std::unexpected<Error> wrongType(std::string_view method, std::size_t i, std::string_view want, const Json& got) {
    return Fail(fmt::format("{}: argument {} must be {}, got {}", method, i + 1, want, typeName(got)));
}

}  // namespace

std::string MissingMethodMessage(std::string_view method) {
    return fmt::format("当前运行中的后端版本还不支持 {}，请重启应用后再试", method);
}

// A null args value counts as zero arguments, so a method bound with none accepts both null and
// []. Any other non-array is refused before the count is compared. Example: want 2 with ["a"]
// fails with "expected 2 arguments, got 1", and want 1 drops the plural "s".
Status CheckArgCount(std::string_view method, const Json& args, std::size_t want) {
    std::size_t got = args.is_array() ? args.size() : 0;
    if (!args.is_array() && !args.is_null())
        return Fail(fmt::format("{}: arguments must be a JSON array", method));
    if (got != want)
        return Fail(fmt::format("{}: expected {} argument{}, got {}", method, want, want == 1 ? "" : "s", got));
    return {};
}

template <>
Result<std::reference_wrapper<const std::string>> DecodeArg<std::string>(std::string_view method, const Json& args,
                                                                         std::size_t i) {
    // Static, so the returned reference outlives the call: a null argument yields a reference to
    // this empty text.
    static const std::string empty;
    const Json& v = args[i];
    if (v.is_null())
        return std::cref(empty);
    if (!v.is_string())
        return wrongType(method, i, "a string", v);
    // Refers into args itself, so the text stays valid only while the caller's args does.
    return std::cref(v.get_ref<const std::string&>());
}

namespace {

// JavaScript has one number type: 3.0 is the integer 3, 2.5 is not an integer. what names the value in
// the message ("argument 2", "field \"revision\"").
Result<std::int64_t> decodeInteger(std::string_view method, std::string_view what, const Json& v) {
    if (v.is_null())
        return std::int64_t{0};
    // Unsigned values above the int64 maximum are refused first, so the integer branch below only
    // reads values that fit.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return Fail(fmt::format("{}: {} must be an integer within 64 bits, got number", method, what));
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Only whole doubles pass, and the ±9.2e18 bound keeps the cast inside int64's range of
        // about ±9.22e18. Example: 3.0 becomes 3, while 2.5 fails and the message shows the dumped
        // value.
        if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<std::int64_t>(d);
        return Fail(fmt::format("{}: {} must be an integer, got {}", method, what, v.dump()));
    }
    // Strings, booleans, arrays and records end here, named by their kind.
    return Fail(fmt::format("{}: {} must be an integer, got {}", method, what, typeName(v)));
}

}  // namespace

template <>
Result<std::int64_t> DecodeArg<std::int64_t>(std::string_view method, const Json& args, std::size_t i) {
    // The label is built here so integer arguments and integer fields share decodeInteger's
    // wording.
    return decodeInteger(method, fmt::format("argument {}", i + 1), args[i]);
}

template <>
Result<bool> DecodeArg<bool>(std::string_view method, const Json& args, std::size_t i) {
    const Json& v = args[i];
    if (v.is_null())
        return false;
    if (!v.is_boolean())
        return wrongType(method, i, "a boolean", v);
    return v.get<bool>();
}

template <>
Result<std::vector<std::string>> DecodeArg<std::vector<std::string>>(std::string_view method, const Json& args,
                                                                     std::size_t i) {
    const Json& v = args[i];
    // Null reads as an empty list. One non-string element fails the whole argument, and the
    // message names that element's kind, not the array's.
    if (v.is_null())
        return std::vector<std::string>();
    if (!v.is_array())
        return wrongType(method, i, "an array of strings", v);
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        if (!item.is_string())
            return wrongType(method, i, "an array of strings", item);
        out.push_back(item.get<std::string>());
    }
    return out;
}

template <>
Result<std::reference_wrapper<const Json>> DecodeArg<Json>(std::string_view method, const Json& args, std::size_t i) {
    // A null argument still hands the handler an object, so TextField on it reads every field as
    // empty instead of failing.
    static const Json emptyRecord = Json::object();
    const Json& v = args[i];
    if (v.is_null())
        return std::cref(emptyRecord);
    // Arrays pass as well as objects, so handlers that take a list, such as note images, use this
    // decoder too.
    if (!v.is_object() && !v.is_array())
        return wrongType(method, i, "a record", v);
    return std::cref(v);
}

Result<std::string> TextField(std::string_view method, const Json& record, std::string_view key) {
    if (!record.is_object())
        return Fail(fmt::format("{}: expected a record", method));
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return Fail(fmt::format("{}: field \"{}\" must be a string", method, key));
    return it->get<std::string>();
}

Result<std::int64_t> IntField(std::string_view method, const Json& record, std::string_view key) {
    if (!record.is_object())
        return Fail(fmt::format("{}: expected a record", method));
    auto it = record.find(key);
    // Only absence is handled here; a present null reaches decodeInteger, which also gives 0.
    if (it == record.end())
        return std::int64_t{0};
    return decodeInteger(method, fmt::format("field \"{}\"", key), *it);
}

void Dispatcher::Add(std::string name, Handler handler) {
    // emplace keeps an existing entry, so apart from the assertion a second binding of a name is
    // dropped and the first stays.
    auto [it, inserted] = handlers_.emplace(std::move(name), std::move(handler));
    assert(inserted && "method bound twice");
    (void)it;
    (void)inserted;
}

bool Dispatcher::Has(std::string_view method) const { return handlers_.find(method) != handlers_.end(); }

Result<OrderedJson> Dispatcher::Call(std::string_view method, const Json& args) const {
    // The std::less<> comparator lets a string_view be looked up without building a std::string.
    auto it = handlers_.find(method);
    if (it == handlers_.end())
        return Fail(MissingMethodMessage(method));
    try {
        return it->second(args);
    } catch (const std::exception& e) {
        // A handler that throws (a library fault, out of memory) fails this call only.
        return Fail(fmt::format("{}: {}", method, e.what()));
    }
}

}  // namespace glyphwick::bridge
