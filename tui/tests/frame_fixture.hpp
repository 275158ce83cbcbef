// Draws the client's frame into an in-memory buffer and reads it back as text.
#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "quorral_utils/tui/buffer.hpp"
#include "quorral_utils/tui/frame.hpp"
#include "views/layout.hpp"

namespace vantelle::testing {

struct Drawn {
    quorral_utils::tui::Buffer buffer;

    // The row as the terminal shows it (a wide cluster counts once).
    std::string row(std::uint16_t y) const {
        std::string out;
        for (std::uint16_t x = 0; x < buffer.area().width; ++x)
            out += buffer.content()[buffer.index_of(x, y)].symbol.str();
        return out;
    }
    std::string text(std::uint16_t x, std::uint16_t y, std::uint16_t w) const {
        std::string out;
        for (std::uint16_t i = 0; i < w; ++i) out += buffer.content()[buffer.index_of(x + i, y)].symbol.str();
        return out;
    }
    const quorral_utils::tui::Cell& cell(std::uint16_t x, std::uint16_t y) const {
        return buffer.content()[buffer.index_of(x, y)];
    }
    // Rows that contain `needle`.
    std::vector<std::uint16_t> find(std::string_view needle) const {
        std::vector<std::uint16_t> ys;
        for (std::uint16_t y = 0; y < buffer.area().height; ++y)
            if (row(y).find(needle) != std::string::npos) ys.push_back(y);
        return ys;
    }
};

inline Drawn draw(app::App& app, std::uint16_t w, std::uint16_t h) {
    Drawn d{quorral_utils::tui::Buffer::empty(quorral_utils::tui::Rect{0, 0, w, h})};
    quorral_utils::tui::Frame frame(d.buffer);
    layout::render(frame, app);
    return d;
}

// A model past the sign-in screens, as after an unlock.
inline void signed_in(app::App& app) {
    app.passphrase_gate = false;
    app.onboarding = false;
    app.admin_token = "token";
    app.state.session_active = true;
}

inline std::string trim(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

}  // namespace vantelle::testing
