/*
 * A pull-style JSON reader: callers ask Reader for the kind of value they expect next (string,
 * bool, number, null, object keys, array elements), and it checks and consumes exactly that from
 * text_, advancing pos_. Every error throws JsonError with a message plus a line and column
 * computed from the byte offset. When the kind is wrong, invalid_type consumes a scalar to name
 * what it found, giving messages like "invalid type: string "x", expected a boolean". read_any
 * builds a generic nlohmann::json tree, begin_object and begin_array count nesting against a
 * limit, and helpers copy between the sorted and insertion-ordered JSON types.
 */
#include "quorral_utils/core/json.hpp"

#include <charconv>
#include <cmath>

#include "quorral_utils/core/text.hpp"

namespace quorral_utils::json {

namespace {
// A container is refused when opening it would bring depth_ to kMaxDepth, so nesting stays
// strictly below it.
constexpr int kMaxDepth = 128;  // arrays or objects nested this deep are refused

// Fixed notation, never exponent form: 1e20 prints as 100000000000000000000 and then gets ".0", so
// a whole float still reads as a float, e.g. 3.0 gives "3.0". Infinity and NaN get no suffix.
std::string format_float(double d) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (std::isfinite(d) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Escapes only the quote, the backslash and three common control characters to keep error messages
// readable; other bytes pass through unchanged.
std::string quote_for_message(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

// The alternative held shows the kind parse_number_token chose: uint64_t for a non-negative
// integer, int64_t for a negative one, and double otherwise.
std::string describe_number(const Number& n) {
    if (auto* u = std::get_if<std::uint64_t>(&n)) return "integer `" + std::to_string(*u) + "`";
    if (auto* i = std::get_if<std::int64_t>(&n)) return "integer `" + std::to_string(*i) + "`";
    return "floating point `" + format_float(std::get<double>(n)) + "`";
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// what() holds the full text with its position, while reason_ keeps the message without it.
JsonError::JsonError(std::string msg, std::size_t line, std::size_t column)
    : std::runtime_error(msg + " at line " + std::to_string(line) + " column " + std::to_string(column)),
      reason_(std::move(msg)),
      line_(line),
      column_(column) {}

std::pair<std::size_t, std::size_t> Reader::position_of(std::size_t index) const {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < index && i < text_.size(); ++i)
        if (text_[i] == '\n') {
            ++line;
            start = i + 1;
        }
    return {line, index - start};
}

void Reader::fail(std::string msg) const {
    auto [l, c] = position_of(pos_);
    throw JsonError(std::move(msg), l, c);
}

// fail reports the position just past what was consumed, fail_peek the character about to be read,
// counted 1-based by adding one; the min keeps the index at the end of the text on EOF.
void Reader::fail_peek(std::string msg) const {
    auto [l, c] = position_of(std::min(text_.size(), pos_ + 1));
    throw JsonError(std::move(msg), l, c);
}

void Reader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Returns '\0' at the end of input, which callers treat as EOF.
char Reader::peek_non_ws() {
    skip_ws();
    return at_end() ? '\0' : text_[pos_];
}

// Called after the top-level value, so anything other than white space after it is an error.
void Reader::finish() {
    skip_ws();
    if (!at_end()) fail_peek("trailing characters");
}

// Expects pos_ just past the opening quote; it consumes through the closing quote and returns the
// unescaped content, leaving pos_ after the quote.
std::string Reader::parse_string_body() {
    std::string out;
    while (true) {
        if (at_end()) fail_peek("EOF while parsing a string");
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c == '\\') {
            ++pos_;
            if (at_end()) fail_peek("EOF while parsing a string");
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9.
                    auto hex4 = [&]() -> std::uint32_t {
                        std::uint32_t v = 0;
                        for (int i = 0; i < 4; ++i) {
                            if (at_end()) fail_peek("EOF while parsing a string");
                            int h = hex_value(text_[pos_]);
                            if (h < 0) fail_peek("invalid escape");
                            ++pos_;
                            v = (v << 4) | static_cast<std::uint32_t>(h);
                        }
                        return v;
                    };
                    std::uint32_t cp = hex4();
                    // A low surrogate cannot start a pair, so one on its own is refused.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                            fail("unexpected end of hex escape");
                        pos_ += 2;
                        std::uint32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: fail("invalid escape");
            }
            continue;
        }
        // Raw bytes below 0x20 must be escaped inside JSON strings; pos_ steps past the byte
        // first, so the reported column points at it.
        if (static_cast<unsigned char>(c) < 0x20) {
            ++pos_;
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // All other bytes are copied as whole validated UTF-8 sequences, so any accepted string is
        // valid UTF-8.
        auto decoded = text::decode_at(text_, pos_);
        if (!decoded.valid) {
            ++pos_;
            fail("invalid unicode code point");
        }
        out.append(text_.substr(pos_, decoded.length));
        pos_ += decoded.length;
    }
}

// Follows the JSON number grammar: an optional minus, then a lone 0 or digits not starting with 0,
// then an optional fraction and an optional exponent. Forms like "01", "1.", "1e" or "-" fail.
Number Reader::parse_number_token() {
    std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    if (at_end()) fail_peek("EOF while parsing a value");
    if (!digit(pos_)) fail_peek("invalid number");
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit(pos_)) fail_peek("invalid number");
    } else {
        while (digit(pos_)) ++pos_;
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (at_end()) fail_peek("EOF while parsing a value");
        if (!digit(pos_)) fail_peek("invalid number");
        while (digit(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (at_end()) fail_peek("EOF while parsing a value");
        if (!digit(pos_)) fail_peek("invalid number");
        while (digit(pos_)) ++pos_;
    }
    std::string_view tok = text_.substr(start, pos_ - start);
    // Integers try an exact type first: non-negative into uint64_t, negative into int64_t. "-0" is
    // kept out so it becomes the double -0.0 and keeps its sign. A value that overflows, like
    // 18446744073709551616, falls through to double.
    if (!is_float) {
        if (!negative) {
            std::uint64_t u;
            auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), u);
            if (ec == std::errc() && p == tok.data() + tok.size()) return u;
        } else if (tok != "-0") {
            std::int64_t i;
            auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), i);
            if (ec == std::errc() && p == tok.data() + tok.size()) return i;
        }
    }
    // strtod needs a null-terminated string, hence the copy. The token is already known to match
    // the grammar; results that overflow to infinity, like 1e400, are refused.
    double d = std::strtod(std::string(tok).c_str(), nullptr);
    if (!std::isfinite(d)) fail("number out of range");
    return d;
}

// Checks the rest of a keyword whose first letter the caller already consumed, so "nul" or "nulx"
// fails at the differing byte.
void Reader::expect_ident(std::string_view rest) {
    for (char c : rest) {
        if (at_end()) fail_peek("EOF while parsing a value");
        if (text_[pos_] != c) fail_peek("expected ident");
        ++pos_;
    }
}

// Always throws. A scalar is consumed so the message can describe it; for a container only its
// kind is named. Example: asking for a string at 42 gives "invalid type: integer `42`, expected a
// string".
void Reader::invalid_type(std::string_view expected) {
    char c = peek_non_ws();
    std::string found;
    switch (c) {
        // fail_peek throws, so this case never falls through into the next one.
        case '\0': fail_peek("EOF while parsing a value");
        case 'n':
            ++pos_;
            expect_ident("ull");
            found = "null";
            break;
        case 't':
            ++pos_;
            expect_ident("rue");
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            expect_ident("alse");
            found = "boolean `false`";
            break;
        case '"':
            ++pos_;
            found = "string " + quote_for_message(parse_string_body());
            break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                found = describe_number(parse_number_token());
            else
                fail_peek("expected value");
    }
    fail("invalid type: " + found + ", expected " + std::string(expected));
}

std::string Reader::read_string() {
    if (peek_non_ws() != '"') invalid_type("a string");
    ++pos_;
    return parse_string_body();
}

bool Reader::read_bool() {
    char c = peek_non_ws();
    if (c == 't') {
        ++pos_;
        expect_ident("rue");
        return true;
    }
    if (c == 'f') {
        ++pos_;
        expect_ident("alse");
        return false;
    }
    // invalid_type throws on every path, so control never runs off the end without a value;
    // read_number and read_null rely on the same thing.
    invalid_type("a boolean");
}

Number Reader::read_number(std::string_view expected) {
    char c = peek_non_ws();
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number_token();
    invalid_type(expected);
}

void Reader::read_null() {
    if (peek_non_ws() != 'n') invalid_type("unit");
    ++pos_;
    expect_ident("ull");
}

// The caller must already have seen '{' through peek_non_ws; this only checks and counts depth and
// steps over the brace.
void Reader::begin_object() {
    if (depth_ + 1 >= kMaxDepth) fail_peek("recursion limit exceeded");
    ++depth_;
    ++pos_;  // '{'
}

void Reader::begin_array() {
    if (depth_ + 1 >= kMaxDepth) fail_peek("recursion limit exceeded");
    ++depth_;
    ++pos_;  // '['
}

// first must be true on the first call for an object and false after it; that is how a comma is
// required between members but not before the first. Returns false after consuming '}', so
// {"a":1,} fails with a trailing comma.
bool Reader::next_key(std::string& key, bool first) {
    char c = peek_non_ws();
    if (c == '\0') fail_peek("EOF while parsing an object");
    if (c == '}') {
        ++pos_;
        return false;
    }
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `}`");
        ++pos_;
        c = peek_non_ws();
        if (c == '}') fail_peek("trailing comma");
        if (c == '\0') fail_peek("EOF while parsing a value");
    }
    if (c != '"') fail_peek("key must be a string");
    ++pos_;
    key = parse_string_body();
    return true;
}

void Reader::expect_colon() {
    char c = peek_non_ws();
    if (c == ':') {
        ++pos_;
        return;
    }
    if (c == '\0') fail_peek("EOF while parsing an object");
    fail_peek("expected `:`");
}

// Unlike next_key, this leaves pos_ on the element's first character for the caller to read; an
// EOF after a comma is reported by that element's reader.
bool Reader::next_element(bool first) {
    char c = peek_non_ws();
    if (c == '\0') fail_peek("EOF while parsing a list");
    if (c == ']') {
        ++pos_;
        return false;
    }
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `]`");
        ++pos_;
        c = peek_non_ws();
        if (c == ']') fail_peek("trailing comma");
    }
    return true;
}

// Requires ']' now: a comma followed by ']' is reported as a trailing comma, and a further element
// as trailing characters.
void Reader::end_array_exact() {
    char c = peek_non_ws();
    if (c == ']') {
        ++pos_;
        return;
    }
    if (c == ',') {
        ++pos_;
        if (peek_non_ws() == ']') fail_peek("trailing comma");
        fail_peek("trailing characters");
    }
    if (c == '\0') fail_peek("EOF while parsing a list");
    fail_peek("trailing characters");
}

// Recursive, with one C++ call level per nested container, bounded by the depth check in
// begin_object and begin_array. A duplicate key overwrites, so the last value wins.
nlohmann::json Reader::read_any() {
    char c = peek_non_ws();
    switch (c) {
        case '\0': fail_peek("EOF while parsing a value");
        case 'n':
            ++pos_;
            expect_ident("ull");
            return nullptr;
        case 't':
            ++pos_;
            expect_ident("rue");
            return true;
        case 'f':
            ++pos_;
            expect_ident("alse");
            return false;
        case '"': ++pos_; return parse_string_body();
        case '[': {
            begin_array();
            auto a = nlohmann::json::array();
            bool first = true;
            while (next_element(first)) {
                first = false;
                a.push_back(read_any());
            }
            leave();
            return a;
        }
        case '{': {
            begin_object();
            auto o = nlohmann::json::object();
            std::string key;
            bool first = true;
            while (next_key(key, first)) {
                first = false;
                expect_colon();
                o[key] = read_any();
            }
            leave();
            return o;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number n = parse_number_token();
                // Each alternative converts with its own type, so unsigned, signed and floating
                // numbers keep their kind in the tree.
                return std::visit([](auto x) { return nlohmann::json(x); }, n);
            }
            fail_peek("expected value");
    }
}

// Parses and discards the value, so a skipped value is still fully checked and depth-limited.
void Reader::skip_value() { (void)read_any(); }

// Example: got x with names a, b and c gives "unknown variant `x`, expected one of `a`, `b`, `c`";
// one or two names read "`a`" or "`a` or `b`".
std::string unknown_variant_text(std::string_view got, const std::vector<std::string_view>& names) {
    std::string s = "unknown variant `" + std::string(got) + "`, expected ";
    if (names.empty()) return s + "nothing";
    if (names.size() == 1) return s + "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return s + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    s += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += "`" + std::string(names[i]) + "`";
    }
    return s;
}

namespace {
// Copies a value between the sorted and the declared-order JSON types.
template <class To, class From>
To convert(const From& v) {
    // Recurses through objects and arrays. Keys are inserted in the source's iteration order,
    // which ordered_json keeps, while nlohmann::json stores them sorted.
    if (v.is_object()) {
        auto o = To::object();
        for (const auto& [k, e] : v.items()) o[k] = convert<To>(e);
        return o;
    }
    if (v.is_array()) {
        auto a = To::array();
        for (const auto& e : v) a.push_back(convert<To>(e));
        return a;
    }
    switch (v.type()) {
        case From::value_t::string: return v.template get<std::string>();
        case From::value_t::boolean: return v.template get<bool>();
        case From::value_t::number_unsigned: return v.template get<std::uint64_t>();
        case From::value_t::number_integer: return v.template get<std::int64_t>();
        case From::value_t::number_float: return v.template get<double>();
        // Null, and any other type such as binary or discarded, becomes null.
        default: return nullptr;
    }
}
}  // namespace

nlohmann::json sorted_copy(const nlohmann::ordered_json& v) { return convert<nlohmann::json>(v); }

nlohmann::ordered_json ordered_copy(const nlohmann::json& v) { return convert<nlohmann::ordered_json>(v); }

namespace detail {
// Naming follows one rule: an integer too big for the target is an invalid value, but a float
// where an integer was wanted is an invalid type.
void integer_out_of_range(Reader& r, const Number& n, std::string_view type_name) {
    r.fail("invalid value: " + describe_number(n) + ", expected " + std::string(type_name));
}
void float_for_integer(Reader& r, double d, std::string_view type_name) {
    r.fail("invalid type: " + describe_number(d) + ", expected " + std::string(type_name));
}
void missing_field(Reader& r, std::string_view name) { r.fail("missing field `" + std::string(name) + "`"); }
void duplicate_field(Reader& r, std::string_view name) { r.fail("duplicate field `" + std::string(name) + "`"); }
// Example: count 2, record Point and n 3 give "invalid length 2, expected struct Point with 3
// elements".
void invalid_length(Reader& r, std::size_t count, std::string_view record, std::size_t n) {
    r.fail("invalid length " + std::to_string(count) + ", expected struct " + std::string(record) + " with " +
           std::to_string(n) + (n == 1 ? " element" : " elements"));
}
}  // namespace detail

void Codec<secret::SecretString>::read(Reader& r, secret::SecretString& out) {
    std::string s = r.read_string();
    out = secret::SecretString(s);
    // This plain copy is wiped once the secret holds the text, so its bytes do not stay behind in
    // freed memory.
    secret::wipe(s.data(), s.size());
}

}  // namespace quorral_utils::json
