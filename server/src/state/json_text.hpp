// Writes JSON records straight into text, in declared key order or in the
// ascending byte order that an in-memory nlohmann::json value would give,
// without building a value tree first. The snapshot goes to every /ws/ui
// client twice a second, and the tree round trip costs ~25 times more.
//
// The output is byte for byte what `to_string(v)` (declared) or
// `to_sorted(v).dump()` (sorted) give; invalid UTF-8 in a text is refused the
// same way (InvalidUtf8), where those throw.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorral_utils/core/json.hpp"

namespace vantelle_server::state::json_text {

namespace qj = quorral_utils::json;

enum class Order { Declared, Sorted };

struct InvalidUtf8 : std::runtime_error {
    InvalidUtf8() : std::runtime_error("invalid UTF-8 in a JSON text") {}
};

// A JSON string with nlohmann's escapes.
void append_string(std::string& out, std::string_view s);

template <class T>
void append(std::string& out, const T& v, Order order);

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr auto field_names() {
    constexpr auto spec = json_record(qj::tag<T>{});
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                      spec.fields);
}

// Field indexes in ascending byte order of their names.
template <class T>
constexpr auto sorted_indexes() {
    constexpr auto names = field_names<T>();
    std::array<std::size_t, names.size()> idx{};
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return idx;
}

template <class T, std::size_t I>
void append_field(std::string& out, const T& v, Order order, bool& first) {
    constexpr auto spec = json_record(qj::tag<T>{});
    const auto& f = std::get<I>(spec.fields);
    const auto& m = v.*(f.member);
    if constexpr (qj::is_optional<std::remove_cvref_t<decltype(m)>>::value) {
        if (f.skip_none && !m) return;
    }
    // Field names are plain identifiers: no escaping needed.
    using namespace std::string_view_literals;
    out += first ? "\""sv : ",\""sv;
    first = false;
    out += f.name;
    out += "\":"sv;
    append(out, m, order);
}

template <class T, std::size_t... K>
void append_record(std::string& out, const T& v, Order order, std::index_sequence<K...>) {
    static constexpr auto sorted = sorted_indexes<T>();
    out += '{';
    bool first = true;
    if (order == Order::Sorted)
        (append_field<T, sorted[K]>(out, v, order, first), ...);
    else
        (append_field<T, K>(out, v, order, first), ...);
    out += '}';
}

}  // namespace detail

template <class T>
void append(std::string& out, const T& v, Order order) {
    if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    } else if constexpr (std::is_same_v<T, std::string>) {
        append_string(out, v);
    } else if constexpr (qj::is_optional<T>::value) {
        if (v)
            append(out, *v, order);
        else
            out += "null";
    } else if constexpr (detail::is_vector<T>::value) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            append(out, v[i], order);
        }
        out += ']';
    } else if constexpr (qj::JsonEnum<T>) {
        append_string(out, qj::enum_name(v));
    } else if constexpr (qj::JsonRecord<T>) {
        constexpr auto n = decltype(json_record(qj::tag<T>{}))::size;
        detail::append_record(out, v, order, std::make_index_sequence<n>{});
    } else {
        // Floats and custom codecs: their own writer decides the text.
        auto j = qj::Codec<T>::write(v);
        out += order == Order::Sorted ? qj::sorted_copy(j).dump() : j.dump();
    }
}

template <class T>
std::string to_text(const T& v, Order order) {
    std::string out;
    out.reserve(4096);
    append(out, v, order);
    return out;
}

}  // namespace vantelle_server::state::json_text
