/*
 * Reads and writes the two transaction enumerations by name through the record layer's streaming
 * Reader. A variant arrives either as a bare string or as an object with one key whose value is
 * null. That name is matched against a table in which the position is the enumerator's value. The
 * tables must therefore list the names in the enums' declaration order. Writing always emits the
 * bare string form.
 */
#include "records/wallet.hpp"

#include <array>
#include <string_view>

namespace {

using quorral_utils::json::Reader;

// A unit variant: "Name", or {"Name": null}.
template <class E, std::size_t N>
E read_unit_variant(Reader& r, const std::array<std::string_view, N>& names) {
    std::vector<std::string_view> list(names.begin(), names.end());
    auto lookup = [&](const std::string& s) {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == s) return static_cast<E>(i);
        r.fail(quorral_utils::json::unknown_variant_text(s, list));
    };
    // The first non-blank character picks the form: a quote means a bare name, and anything other
    // than a brace fails as the wrong type.
    char c = r.peek_non_ws();
    if (c == '"') return lookup(r.read_string());
    if (c != '{') r.invalid_type("a variant name");
    r.begin_object();
    std::string key;
    if (!r.next_key(key, true)) r.fail("expected a variant name");
    E value = lookup(key);
    r.expect_colon();
    r.read_null();
    std::string extra;
    // A second key fails rather than being ignored, so {"Fund":null,"Refund":null} does not read
    // as Fund.
    if (r.next_key(extra, false)) r.fail("expected one variant");
    r.leave();
    return value;
}

// Position i names enumerator i, so these entries follow the declaration order of TransactionType
// and TransactionStatus.
constexpr std::array<std::string_view, 5> kTypeNames{"Fund", "Refund", "Withdraw", "Transfer", "Purchase"};
constexpr std::array<std::string_view, 2> kStatusNames{"Confirmed", "Failed"};

}  // namespace

namespace quorral_utils::json {

void Codec<vantelle::app::TransactionType>::read(Reader& r, vantelle::app::TransactionType& out) {
    out = read_unit_variant<vantelle::app::TransactionType>(r, kTypeNames);
}
nlohmann::ordered_json Codec<vantelle::app::TransactionType>::write(vantelle::app::TransactionType v) {
    return std::string(kTypeNames[static_cast<std::size_t>(v)]);
}
void Codec<vantelle::app::TransactionStatus>::read(Reader& r, vantelle::app::TransactionStatus& out) {
    out = read_unit_variant<vantelle::app::TransactionStatus>(r, kStatusNames);
}
nlohmann::ordered_json Codec<vantelle::app::TransactionStatus>::write(vantelle::app::TransactionStatus v) {
    return std::string(kStatusNames[static_cast<std::size_t>(v)]);
}

}  // namespace quorral_utils::json
