// The error value of both programs and the result type every fallible
// operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quorral_utils::error {

enum class KrelErrorCode : std::uint8_t { General = 0, Critical = 1, ShouldRetry = 2 };

std::string_view to_string(KrelErrorCode code);
std::ostream& operator<<(std::ostream& os, KrelErrorCode code);

struct KrelError {
    KrelErrorCode code = KrelErrorCode::General;
    std::optional<std::string> message;
    std::optional<std::string> file;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;

    // An error built directly from a message: no location.
    static KrelError from_message(std::string msg, KrelErrorCode code = KrelErrorCode::General);
    // Conversions of platform errors keep the platform's own text, no location.
    static KrelError from(const std::error_code& ec);
    static KrelError from(const std::exception& e);

    // "|| CODE: {code} || Message: `{message}` ||"
    std::string display() const;
    // Structure form with every field, locations included.
    std::string debug() const;
    // The message, or "<no message>".
    std::string_view message_or_placeholder() const;

    // Puts `context` in front of the message ("{context} || {message}").
    KrelError& extend(std::string_view context);

    bool operator==(const KrelError&) const = default;
};

std::ostream& operator<<(std::ostream& os, const KrelError& e);

template <class T>
using Result = std::expected<T, KrelError>;
using Status = std::expected<void, KrelError>;

// `std::unexpected` spelled the way call sites read best: `return fail(err("..."));`
inline std::unexpected<KrelError> fail(KrelError e) { return std::unexpected<KrelError>(std::move(e)); }

// Code General, with the caller's source location.
KrelError err(std::string message, std::source_location loc = std::source_location::current());

// Like `err`, but with an explicit code.
KrelError err_code(KrelErrorCode code, std::string message, std::source_location loc = std::source_location::current());

// The value when present, otherwise the error `err` gives for `message` at the caller's location.
template <class T>
Result<T> ok_or_err(std::optional<T> value, std::string_view message,
                    std::source_location loc = std::source_location::current()) {
    if (value) return std::move(*value);
    return fail(err(std::string(message), loc));
}

namespace detail {
template <class E>
KrelError to_krel(E&& e) {
    using D = std::remove_cvref_t<E>;
    if constexpr (std::is_same_v<D, KrelError>)
        return std::forward<E>(e);
    else
        return KrelError::from(e);
}
}  // namespace detail

// The value unchanged, or the error converted to KrelError with `context` put in front.
template <class T, class E>
std::expected<T, KrelError> extend_err(std::expected<T, E> r, std::string_view context) {
    if (r) {
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*r);
    }
    KrelError e = detail::to_krel(std::move(r.error()));
    e.extend(context);
    return fail(std::move(e));
}

// For an error already in hand.
inline KrelError extend_err(KrelError e, std::string_view context) {
    e.extend(context);
    return e;
}

}  // namespace quorral_utils::error

// Propagates the error of a Result expression, else yields its value:
//   auto text = QU_TRY(fs::read_file_to_string(path));
#define QU_TRY(expr)                                                                                 \
    ({                                                                                               \
        auto&& qu_try_result_ = (expr);                                                              \
        if (!qu_try_result_) return ::quorral_utils::error::fail(std::move(qu_try_result_.error())); \
        std::move(*qu_try_result_);                                                                  \
    })

// For a Status (void result).
#define QU_TRY_VOID(expr)                                                                            \
    do {                                                                                             \
        auto&& qu_try_result_ = (expr);                                                              \
        if (!qu_try_result_) return ::quorral_utils::error::fail(std::move(qu_try_result_.error())); \
    } while (0)

// Coroutine variants.
#define QU_CO_TRY(expr)                                                                                 \
    ({                                                                                                  \
        auto&& qu_try_result_ = (expr);                                                                 \
        if (!qu_try_result_) co_return ::quorral_utils::error::fail(std::move(qu_try_result_.error())); \
        std::move(*qu_try_result_);                                                                     \
    })
#define QU_CO_TRY_VOID(expr)                                                                            \
    do {                                                                                                \
        auto&& qu_try_result_ = (expr);                                                                 \
        if (!qu_try_result_) co_return ::quorral_utils::error::fail(std::move(qu_try_result_.error())); \
    } while (0)
