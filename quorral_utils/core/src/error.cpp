/*
 * Builds and renders KrelError values, which hold a code, an optional message and an optional
 * source position. from_message sets the code and message, and the two from overloads pass the
 * text of a std::error_code or exception on to it. err and err_code also record file, line and
 * column from a std::source_location. display gives the short one-line form that operator<<
 * prints, debug lists every field, and extend adds context in front of the message so that the
 * newest context reads first.
 */
#include "quorral_utils/core/error.hpp"

#include <sstream>

namespace quorral_utils::error {

// Every enumerator has its own case; the trailing return covers a value outside the enumerators,
// such as one cast from an integer.
std::string_view to_string(KrelErrorCode code) {
    switch (code) {
        case KrelErrorCode::General: return "General";
        case KrelErrorCode::Critical: return "Critical";
        case KrelErrorCode::ShouldRetry: return "ShouldRetry";
    }
    return "General";
}

std::ostream& operator<<(std::ostream& os, KrelErrorCode code) { return os << to_string(code); }

KrelError KrelError::from_message(std::string msg, KrelErrorCode code) {
    KrelError e;
    e.code = code;
    e.message = std::move(msg);
    return e;
}

KrelError KrelError::from(const std::error_code& ec) { return from_message(ec.message()); }

KrelError KrelError::from(const std::exception& ex) { return from_message(ex.what()); }

std::string_view KrelError::message_or_placeholder() const {
    return message ? std::string_view(*message) : std::string_view("<no message>");
}

std::string KrelError::display() const {
    // Example: code Critical with message "disk full" gives `|| CODE: Critical || Message: `disk
    // full` ||`; with no message the placeholder `<no message>` appears.
    std::string out = "|| CODE: ";
    out += to_string(code);
    out += " || Message: `";
    out += message_or_placeholder();
    out += "` ||";
    return out;
}

namespace {
template <class T>
void debug_optional(std::ostringstream& os, const std::optional<T>& v, bool quote) {
    if (!v) {
        os << "None";
        return;
    }
    os << "Some(";
    if (quote)
        os << '"' << *v << '"';
    else
        os << *v;
    os << ')';
}
}  // namespace

// Example with only a message: KrelError { code: General, message: Some("x"), file: None, line:
// None, column: None }.
std::string KrelError::debug() const {
    std::ostringstream os;
    os << "KrelError { code: " << to_string(code) << ", message: ";
    debug_optional(os, message, true);
    os << ", file: ";
    debug_optional(os, file, true);
    os << ", line: ";
    debug_optional(os, line, false);
    os << ", column: ";
    debug_optional(os, column, false);
    os << " }";
    return os.str();
}

// Context goes in front, joined by " || ", so calls stack outward: on message "c", extend("b") and
// then extend("a") give "a || b || c". With no message the context alone becomes the message;
// returning *this allows chaining.
KrelError& KrelError::extend(std::string_view context) {
    if (!message) {
        message = std::string(context);
    } else {
        std::string m;
        // The 4 is the length of the " || " separator, so the buffer is allocated once.
        m.reserve(context.size() + 4 + message->size());
        m += context;
        m += " || ";
        m += *message;
        message = std::move(m);
    }
    return *this;
}

std::ostream& operator<<(std::ostream& os, const KrelError& e) { return os << e.display(); }

// file, line and column come from loc, so they name the call site at which loc was captured.
KrelError err_code(KrelErrorCode code, std::string message, std::source_location loc) {
    KrelError e;
    e.code = code;
    e.message = std::move(message);
    e.file = loc.file_name();
    e.line = loc.line();
    e.column = loc.column();
    return e;
}

KrelError err(std::string message, std::source_location loc) {
    return err_code(KrelErrorCode::General, std::move(message), loc);
}

}  // namespace quorral_utils::error
