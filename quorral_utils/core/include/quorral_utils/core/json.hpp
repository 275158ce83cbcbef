// Strict JSON records: declare a record once, get a reader and writers.
//
//   struct SendRequest { std::optional<std::string> from_wallet; std::string to_address; bool force = false; };
//   QU_JSON_RECORD(SendRequest,
//       field("from_wallet", &SendRequest::from_wallet),       // optional: missing or null reads as absent
//       field("to_address", &SendRequest::to_address),         // required
//       field("force", &SendRequest::force, defaulted))         // missing keeps the member's initializer
//
//   auto r = json::from_str<SendRequest>(body);     // Result<SendRequest>
//   std::string out = json::to_string(record);       // compact, declared key order
//   nlohmann::json v = json::to_sorted(record);      // in-memory value, keys sorted
//
// The reader accepts an object (exact keys, others skipped, a repeated key
// refused) or an array of the values in declared order; it never converts
// between JSON types. Refusal texts follow the wording clients already know,
// e.g. "missing field `x` at line 1 column 2".
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/secret.hpp"
#include "quorral_utils/core/fs.hpp"

namespace quorral_utils::json {

using error::KrelError;
using error::Result;
using error::Status;

// A reading error with the place where reading stopped.
class JsonError : public std::runtime_error {
public:
    JsonError(std::string msg, std::size_t line, std::size_t column);
    const std::string& reason() const { return reason_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::string reason_;
    std::size_t line_, column_;
};

// A JSON number as read: exact for the whole u64 and i64 ranges.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// Cursor over JSON text with the strict reading primitives.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void skip_ws();
    bool at_end() const { return pos_ >= text_.size(); }
    // Next non-blank character without consuming it; 0 at the end.
    char peek_non_ws();
    void consume() { ++pos_; }

    [[noreturn]] void fail(std::string msg) const;       // at the last consumed character
    [[noreturn]] void fail_peek(std::string msg) const;  // at the next character

    std::string read_string();  // the next value must be a string
    bool read_bool();
    Number read_number(std::string_view expected = "a number");
    void read_null();
    nlohmann::json read_any();  // any value, as an in-memory value
    void skip_value();

    // Consumes the next value and describes it for "invalid type: {found}, expected {what}".
    [[noreturn]] void invalid_type(std::string_view expected);

    // Containers. `begin_*` consume the bracket (after a depth check).
    void begin_object();
    void begin_array();
    // Object members: true and the key when a member follows, false after the closing brace.
    bool next_key(std::string& key, bool first);
    void expect_colon();
    // Array elements: true when an element follows, false after the closing bracket.
    bool next_element(bool first);
    // For fixed-length arrays (records): the array must end here.
    void end_array_exact();
    void leave() { --depth_; }
    void finish();  // only blanks may follow

    // A place in the text to come back to, for readers that look at a value
    // twice (for instance to learn which keys it holds, then read it strictly).
    std::size_t position() const { return pos_; }
    void rewind(std::size_t pos) { pos_ = pos; }

private:
    std::string parse_string_body();  // after the opening quote
    Number parse_number_token();
    void expect_ident(std::string_view rest);
    std::pair<std::size_t, std::size_t> position_of(std::size_t index) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// ---- codecs ---------------------------------------------------------------
// Codec<T>: static void read(Reader&, T&); static nlohmann::ordered_json write(const T&).
template <class T, class Enable = void>
struct Codec;

template <class T>
struct tag {};

enum FieldKind { required, optional_field, defaulted };

template <class C, class M>
struct Field {
    std::string_view name;
    M C::*member;
    bool is_defaulted = false;
    bool skip_none = false;  // writers leave the key out when the optional value is absent

    constexpr Field skip_if_none() const {
        Field f = *this;
        f.skip_none = true;
        return f;
    }
};

namespace fields {
using quorral_utils::json::defaulted;
template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
    return Field<C, M>{name, member, false, false};
}
template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member, FieldKind kind) {
    return Field<C, M>{name, member, kind == defaulted, false};
}
}  // namespace fields
using fields::field;

template <class C, class... Fs>
struct RecordSpec {
    std::string_view name;
    std::tuple<Fs...> fields;
    static constexpr std::size_t size = sizeof...(Fs);
};

template <class C, class... Fs>
constexpr RecordSpec<C, Fs...> make_record(std::string_view name, Fs... fs) {
    return RecordSpec<C, Fs...>{name, std::tuple<Fs...>(fs...)};
}

template <class T>
concept JsonRecord = requires {
    json_record(tag<T>{});
};

template <class T>
concept JsonEnum = requires {
    json_enum(tag<T>{});
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- writers and readers at the top ----------------------------------------
template <class T>
nlohmann::ordered_json to_ordered(const T& v) {
    return Codec<T>::write(v);
}

nlohmann::json sorted_copy(const nlohmann::ordered_json& v);
nlohmann::ordered_json ordered_copy(const nlohmann::json& v);

template <class T>
nlohmann::json to_sorted(const T& v) {
    return sorted_copy(to_ordered(v));
}

// Compact, declared key order.
template <class T>
std::string to_string(const T& v) {
    return to_ordered(v).dump();
}
// Two-blank indent, ": ", declared key order, UTF-8 unescaped, no final line break.
template <class T>
std::string to_string_pretty(const T& v) {
    return to_ordered(v).dump(2);
}
// Compact, keys in ascending byte order at every level.
template <class T>
std::string to_string_sorted(const T& v) {
    return to_sorted(v).dump();
}

// Reads one value of T from the whole text; anything but blanks after it is refused.
template <class T>
Result<T> from_str(std::string_view text) {
    try {
        Reader r(text);
        T out{};
        Codec<T>::read(r, out);
        r.finish();
        return out;
    } catch (const JsonError& e) {
        return error::fail(KrelError::from(e));
    }
}

// Reads T from an in-memory value (its text form goes through the strict reader).
template <class T, class J>
Result<T> from_value(const J& v) {
    return from_str<T>(v.dump());
}

// Enum names.
template <JsonEnum E>
std::string_view enum_name(E e) {
    for (const auto& [value, name] : json_enum(tag<E>{}))
        if (value == e) return name;
    return {};
}
template <JsonEnum E>
std::optional<E> enum_from_name(std::string_view s) {
    for (const auto& [value, name] : json_enum(tag<E>{}))
        if (name == s) return value;
    return std::nullopt;
}

// "unknown variant `x`, expected one of `a`, `b`" and its shorter forms.
std::string unknown_variant_text(std::string_view got, const std::vector<std::string_view>& names);

// ---- built-in codecs -------------------------------------------------------
template <>
struct Codec<bool> {
    static void read(Reader& r, bool& out) { out = r.read_bool(); }
    static nlohmann::ordered_json write(bool v) { return v; }
};

template <>
struct Codec<std::string> {
    static void read(Reader& r, std::string& out) { out = r.read_string(); }
    static nlohmann::ordered_json write(const std::string& v) { return v; }
};

// Secret text is read into its wiping container and never written out.
template <>
struct Codec<secret::SecretString> {
    static void read(Reader& r, secret::SecretString& out);
    static nlohmann::ordered_json write(const secret::SecretString&) { return "<redacted>"; }
};

namespace detail {
[[noreturn]] void integer_out_of_range(Reader& r, const Number& n, std::string_view type_name);
[[noreturn]] void float_for_integer(Reader& r, double d, std::string_view type_name);
template <class I>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>)
        return "i64";
    else if constexpr (std::is_unsigned_v<I>)
        return "u64";
    else
        return "i64";
}
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
    static void read(Reader& r, I& out) {
        constexpr auto name = detail::int_name<I>();
        Number n = r.read_number(name);
        if (auto* d = std::get_if<double>(&n)) detail::float_for_integer(r, *d, name);
        if (auto* u = std::get_if<std::uint64_t>(&n)) {
            if (*u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                detail::integer_out_of_range(r, n, name);
            out = static_cast<I>(*u);
            return;
        }
        auto s = std::get<std::int64_t>(n);
        if constexpr (std::is_unsigned_v<I>) {
            detail::integer_out_of_range(r, n, name);
        } else {
            if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min())) detail::integer_out_of_range(r, n, name);
            out = static_cast<I>(s);
        }
    }
    static nlohmann::ordered_json write(I v) { return v; }
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static void read(Reader& r, F& out) {
        Number n = r.read_number(std::is_same_v<F, float> ? "f32" : "f64");
        std::visit([&](auto x) { out = static_cast<F>(x); }, n);
    }
    static nlohmann::ordered_json write(F v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
    static void read(Reader& r, std::optional<T>& out) {
        if (r.peek_non_ws() == 'n') {
            r.read_null();
            out.reset();
            return;
        }
        T v{};
        Codec<T>::read(r, v);
        out = std::move(v);
    }
    static nlohmann::ordered_json write(const std::optional<T>& v) {
        if (!v) return nullptr;
        return Codec<T>::write(*v);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void read(Reader& r, std::vector<T>& out) {
        if (r.peek_non_ws() != '[') r.invalid_type("a sequence");
        r.begin_array();
        out.clear();
        bool first = true;
        while (r.next_element(first)) {
            first = false;
            T v{};
            Codec<T>::read(r, v);
            out.push_back(std::move(v));
        }
        r.leave();
    }
    static nlohmann::ordered_json write(const std::vector<T>& v) {
        auto a = nlohmann::ordered_json::array();
        for (const auto& e : v) a.push_back(Codec<T>::write(e));
        return a;
    }
};

template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
    static void read(Reader& r, std::map<std::string, T, Cmp>& out) {
        if (r.peek_non_ws() != '{') r.invalid_type("a map");
        r.begin_object();
        out.clear();
        std::string key;
        bool first = true;
        while (r.next_key(key, first)) {
            first = false;
            r.expect_colon();
            T v{};
            Codec<T>::read(r, v);
            out.insert_or_assign(key, std::move(v));
        }
        r.leave();
    }
    static nlohmann::ordered_json write(const std::map<std::string, T, Cmp>& m) {
        auto o = nlohmann::ordered_json::object();
        for (const auto& [k, v] : m) o[k] = Codec<T>::write(v);
        return o;
    }
};

template <>
struct Codec<nlohmann::json> {
    static void read(Reader& r, nlohmann::json& out) { out = r.read_any(); }
    static nlohmann::ordered_json write(const nlohmann::json& v) { return ordered_copy(v); }
};

template <>
struct Codec<nlohmann::ordered_json> {
    static void read(Reader& r, nlohmann::ordered_json& out) { out = ordered_copy(r.read_any()); }
    static nlohmann::ordered_json write(const nlohmann::ordered_json& v) { return v; }
};

template <JsonEnum E>
struct Codec<E> {
    static void read(Reader& r, E& out) {
        char c = r.peek_non_ws();
        if (c != '"') r.fail_peek("expected value");
        std::string s = r.read_string();
        if (auto v = enum_from_name<E>(s)) {
            out = *v;
            return;
        }
        std::vector<std::string_view> names;
        for (const auto& [value, name] : json_enum(tag<E>{})) names.push_back(name);
        r.fail(unknown_variant_text(s, names));
    }
    static nlohmann::ordered_json write(E e) { return std::string(enum_name(e)); }
};

namespace detail {
[[noreturn]] void missing_field(Reader& r, std::string_view name);
[[noreturn]] void duplicate_field(Reader& r, std::string_view name);
[[noreturn]] void invalid_length(Reader& r, std::size_t count, std::string_view record, std::size_t n);

template <class F>
struct field_traits;
template <class C, class M>
struct field_traits<Field<C, M>> {
    static constexpr bool optional = is_optional<M>::value;
};
template <class F>
inline constexpr bool field_is_optional = field_traits<std::remove_cvref_t<F>>::optional;
}  // namespace detail

template <JsonRecord T>
struct Codec<T> {
    static void read(Reader& r, T& out) {
        constexpr auto spec = json_record(tag<T>{});
        char c = r.peek_non_ws();
        if (c == '{')
            read_object(r, out, spec);
        else if (c == '[')
            read_array(r, out, spec);
        else if (c == 0)
            r.fail_peek("EOF while parsing a value");
        else
            r.invalid_type(std::string("struct ") + std::string(spec.name));
    }

    static nlohmann::ordered_json write(const T& v) {
        constexpr auto spec = json_record(tag<T>{});
        auto o = nlohmann::ordered_json::object();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& m = v.*(f.member);
                        if constexpr (detail::field_is_optional<decltype(f)>) {
                            if (f.skip_none && !m) return;
                        }
                        o[std::string(f.name)] = Codec<std::remove_cvref_t<decltype(m)>>::write(m);
                    }(),
                    ...);
            },
            spec.fields);
        return o;
    }

private:
    template <class Spec>
    static void read_object(Reader& r, T& out, const Spec& spec) {
        constexpr std::size_t n = Spec::size;
        std::array<bool, n> seen{};
        r.begin_object();
        std::string key;
        bool first = true;
        while (r.next_key(key, first)) {
            first = false;
            bool matched = false;
            std::size_t i = 0;
            std::apply(
                [&](const auto&... f) {
                    (
                        [&] {
                            if (!matched && f.name == key) {
                                matched = true;
                                if (seen[i]) detail::duplicate_field(r, f.name);
                                seen[i] = true;
                                r.expect_colon();
                                auto& m = out.*(f.member);
                                Codec<std::remove_cvref_t<decltype(m)>>::read(r, m);
                            }
                            ++i;
                        }(),
                        ...);
                },
                spec.fields);
            if (!matched) {
                r.expect_colon();
                r.skip_value();
            }
        }
        r.leave();
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (!seen[i]) {
                            if constexpr (detail::field_is_optional<decltype(f)>) {
                                if (!f.is_defaulted) (out.*(f.member)).reset();
                            } else {
                                if (!f.is_defaulted) detail::missing_field(r, f.name);
                            }
                        }
                        ++i;
                    }(),
                    ...);
            },
            spec.fields);
    }

    template <class Spec>
    static void read_array(Reader& r, T& out, const Spec& spec) {
        constexpr std::size_t n = Spec::size;
        r.begin_array();
        std::size_t count = 0;
        bool ended = false;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (ended) {
                            if (!f.is_defaulted) detail::invalid_length(r, count, spec.name, n);
                            return;
                        }
                        if (!r.next_element(count == 0)) {
                            ended = true;
                            if (!f.is_defaulted) detail::invalid_length(r, count, spec.name, n);
                            return;
                        }
                        auto& m = out.*(f.member);
                        Codec<std::remove_cvref_t<decltype(m)>>::read(r, m);
                        ++count;
                    }(),
                    ...);
            },
            spec.fields);
        if (!ended) r.end_array_exact();
        r.leave();
    }
};

// ---- JSON files -------------------------------------------------------------
// Pretty JSON in declared key order, written atomically (parents created).
template <class T>
Status write_json_to_file(const std::string& path, const T& value, fs::FileMode mode = fs::FileMode::Normal) {
    std::string text;
    try {
        text = to_string_pretty(value);
    } catch (const std::exception& e) {
        return error::fail(error::extend_err(KrelError::from(e), "could not serialize to pretty JSON"));
    }
    auto w = fs::write_string_to_file(path, text, mode);
    if (!w) return error::fail(error::extend_err(std::move(w.error()), "could not write JSON to file `" + path + "`"));
    return {};
}

template <class T>
Result<T> read_json_from_file(const std::string& path) {
    auto text = fs::read_file_to_string(path);
    if (!text) return error::fail(std::move(text.error()));
    auto v = from_str<T>(*text);
    if (!v) {
        auto e = error::extend_err(std::move(v.error()), "could not parse JSON string");
        return error::fail(error::extend_err(std::move(e), "could not parse JSON from file `" + path + "`"));
    }
    return v;
}

}  // namespace quorral_utils::json

// Declares the JSON record of `Type`; the arguments are `field(...)` entries in declared order.
#define QU_JSON_RECORD(Type, ...)                                                   \
    [[maybe_unused]] constexpr auto json_record(::quorral_utils::json::tag<Type>) { \
        using namespace ::quorral_utils::json::fields;                              \
        return ::quorral_utils::json::make_record<Type>(#Type, __VA_ARGS__);        \
    }

// Declares the JSON names of enum `Type`: QU_JSON_ENUM(Color, {Color::Red, "red"}, ...)
#define QU_JSON_ENUM(Type, ...)                                                   \
    [[maybe_unused]] constexpr auto json_enum(::quorral_utils::json::tag<Type>) { \
        return std::to_array<std::pair<Type, std::string_view>>({__VA_ARGS__});   \
    }
