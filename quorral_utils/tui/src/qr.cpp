/*
 * Encodes text as a QR symbol with libqrencode at medium error correction, then turns it into
 * terminal lines. Each cell shows two module rows as an upper half block, with the foreground for
 * the top module and the background for the bottom one. A quiet zone of kQuietZone light modules
 * surrounds the symbol. Text that fails to encode yields no lines.
 */
#include "quorral_utils/tui/qr.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace quorral_utils::tui::qr {

namespace {
struct CodeDeleter {
    void operator()(QRcode* c) const { QRcode_free(c); }
};
constexpr int kQuietZone = 4;
}  // namespace

std::optional<Matrix> encode(std::string_view text) {
    // libqrencode takes a C string, which would end at an embedded NUL, so such text is refused.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string z(text);
    // Version 0: the smallest that holds the text; QR_MODE_8 with case sensitivity lets the
    // library split the text into numeric, alphanumeric and byte segments itself.
    std::unique_ptr<QRcode, CodeDeleter> code(QRcode_encodeString(z.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code || code->width <= 0) return std::nullopt;
    Matrix m;
    m.width = code->width;
    m.dark.resize(static_cast<std::size_t>(m.width) * m.width);
    // The low bit of each module byte from libqrencode marks a dark module.
    for (std::size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
    return m;
}

std::vector<Line> half_block_lines(std::string_view text) {
    const auto m = encode(text);
    if (!m) return {};
    // A 21-module symbol gives 29 columns and 15 lines; the last line's lower half falls past size
    // and is drawn light.
    const int size = m->width + 2 * kQuietZone;
    auto dark = [&](int x, int y) {
        const int cx = x - kQuietZone, cy = y - kQuietZone;
        return cx >= 0 && cy >= 0 && cx < m->width && cy < m->width && m->at(cx, cy);
    };
    const Color light = Color::rgb(255, 255, 255), black = Color::rgb(0, 0, 0);
    std::vector<Line> lines;
    for (int y = 0; y < size; y += 2) {
        Line line;
        for (int x = 0; x < size; ++x) {
            Style st = Style{}.with_fg(dark(x, y) ? black : light).with_bg(dark(x, y + 1) ? black : light);
            st.sub_modifier = ~Modifier::None;
            // Neighbouring cells of one style share a span.
            if (!line.spans.empty() && line.spans.back().style == st)
                line.spans.back().content += "▀";
            else
                line.spans.emplace_back("▀", st);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace quorral_utils::tui::qr
