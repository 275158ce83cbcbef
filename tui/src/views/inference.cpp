// Models view: category tabs and the model cards.
#include <algorithm>

#include "quorral_utils/tui/format.hpp"
#include "quorral_utils/tui/scroll.hpp"
#include "views/cards.hpp"
#include "views/center.hpp"

namespace vantelle::views::inference {

namespace tui = quorral_utils::tui;
using namespace cards;
using tui::Line;
using tui::Rect;
using tui::Span;

namespace {

// The index into kTabs is the category number that in_category and render_card_content switch on:
// 0 Chat through 4 Image.
constexpr const char* kTabs[] = {"Chat", "Audio (STT)", "Speech (TTS)", "Video", "Image"};
// Each entry is the empty-state message for the category at the same index as kTabs.
constexpr const char* kEmpty[] = {"  No chat models configured", "  No audio (STT) models configured",
                                  "  No speech (TTS) models configured", "  No video models configured",
                                  "  No image models configured"};

// Exact, case-sensitive match of whole entries, so "text" does not match "Text" or "text-only".
bool holds(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Example: {"16:9", "1:1"} with " " gives "16:9 1:1". An empty list gives an empty string.
std::string joined(const std::vector<std::string>& list, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += sep;
        out += list[i];
    }
    return out;
}

// Each pair prints as its first part, then "$", its second part and the unit. Entries are
// separated by two spaces, so {{"720p","0.10"}} with "/s" gives "720p $0.10/s".
std::string price_list(const std::vector<app::PricePair>& pairs, std::string_view unit) {
    if (pairs.empty()) return "no pricing configured";
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += "  ";
        out += pairs[i].first + " $" + pairs[i].second + std::string(unit);
    }
    return out;
}

// The label is drawn in the theme's muted colour and the value in the given colour, both on one
// line.
Line labelled(std::string_view label, std::string value, tui::Color value_color, const tui::theme::Theme& t) {
    return Line(std::vector<Span>{Span(std::string(label), fg(t.muted)), Span(std::move(value), fg(value_color))});
}

}  // namespace

// Chat needs text on both input and output. The other categories test a single modality, so one
// model can appear under several tabs. Any category above 4 matches nothing.
bool in_category(const app::ModelInfo& m, std::uint8_t category) {
    switch (category) {
        case 0: return holds(m.input_modalities, "text") && holds(m.output_modalities, "text");
        case 1: return holds(m.input_modalities, "audio");
        case 2: return holds(m.output_modalities, "audio");
        case 3: return holds(m.output_modalities, "video");
        case 4: return holds(m.output_modalities, "image");
        default: return false;
    }
}

void render_card_content(tui::Buffer& buf, const app::App& app, Rect area, const app::ModelInfo& m) {
    // Cards smaller than 3 rows or 6 columns are left empty rather than drawn clipped.
    if (area.height < 3 || area.width < 6) return;
    const auto& t = app.theme;
    // Text is drawn at x+1 with width-2, which leaves one blank column on each side of the card.
    const std::uint16_t w = sub(area.width, 2);
    using tui::format::format_number;
    std::vector<Line> l;
    l.push_back(Line(m.name, fg_bold(t.accent)));
    l.push_back(tui::text::separator_line(w, t));
    l.push_back(labelled("ID: ", m.id, t.dim, t));
    // A rank of 0 means the model is unranked and shows "N/A" in the dim colour.
    l.push_back(m.frontier_rank != 0 ? labelled("Rank: ", "#" + std::to_string(m.frontier_rank), t.success, t)
                                     : labelled("Rank: ", "N/A", t.dim, t));
    auto yes_no = [](bool b) { return std::string(b ? "yes" : "no"); };
    // The extra lines follow the selected tab, not the model's own modalities, because a model can
    // belong to several tabs.
    switch (app.inference_view.category) {
        case 0:
            l.push_back(labelled("Context: ", format_number(m.context_length), t.highlight, t));
            l.push_back(labelled("Max output: ", format_number(m.max_output_tokens), t.highlight, t));
            l.push_back(labelled("Input:  ", "$" + m.chat_input_price_per_1m + "/1M tokens", t.highlight, t));
            l.push_back(labelled("Output: ", "$" + m.chat_output_price_per_1m + "/1M tokens", t.highlight, t));
            break;
        case 1:
            // A missing hourly price is shown as $0 rather than hiding the line.
            l.push_back(labelled("Price: ", "$" + m.stt_price_per_hour.value_or("0") + "/hour", t.highlight, t));
            l.push_back(labelled("Billing: ", "per audio minute", t.dim, t));
            break;
        case 2:
            l.push_back(
                labelled("Price: ", "$" + m.tts_price_per_1m_chars.value_or("0") + "/1M chars", t.highlight, t));
            l.push_back(labelled("Billing: ", "per input character", t.dim, t));
            break;
        case 3: {
            l.push_back(labelled("Price: ", price_list(m.video_price_per_second, "/s"), t.highlight, t));
            // Example: a minimum of 5 and a maximum of 10 show "5-10s". The audio flag is appended
            // to the same line.
            Line d = labelled(
                "Duration: ", std::to_string(m.video_min_duration) + "-" + std::to_string(m.video_max_duration) + "s",
                t.highlight, t);
            d.push(Span("   Audio: ", fg(t.muted)));
            d.push(Span(yes_no(m.video_supports_audio), fg(t.highlight)));
            l.push_back(std::move(d));
            l.push_back(labelled("Aspect: ", joined(m.video_aspect_ratios, " "), t.dim, t));
            l.push_back(labelled("Resolution: ", joined(m.video_resolutions, " "), t.dim, t));
            break;
        }
        case 4: {
            l.push_back(labelled("Price: ", price_list(m.image_price_per_image, "/image"), t.highlight, t));
            // An image_max_n of 0 is shown as 1.
            Line d = labelled("Max n: ", std::to_string(m.image_max_n == 0 ? 1 : m.image_max_n), t.highlight, t);
            d.push(Span("   Seed: ", fg(t.muted)));
            d.push(Span(yes_no(m.image_supports_seed), fg(t.highlight)));
            l.push_back(std::move(d));
            l.push_back(labelled("Aspect: ", joined(m.image_aspect_ratios, " "), t.dim, t));
            l.push_back(labelled("Resolution: ", joined(m.image_resolutions, " "), t.dim, t));
            break;
        }
        default: break;
    }
    // Lines beyond the card height are left to the lines helper to clip.
    lines(buf, Rect{add(area.x, 1), area.y, w, area.height}, std::move(l));
}

void render(tui::Frame& frame, app::App& app, Rect area) {
    const auto& t = app.theme;
    auto& v = app.inference_view;
    auto& buf = frame.buffer();
    const auto [x, y, w, h] = std::tuple{area.x, area.y, area.width, area.height};
    heading(buf, area, "MODELS", t);

    Line tabs;
    // Five tabs, matching kTabs. The selected one is bracketed and bold, and the others are padded
    // with spaces so the total width stays the same when the selection moves.
    for (std::uint8_t c = 0; c < 5; ++c) {
        if (c) tabs.push(Span("   ", fg(t.dim)));
        const bool on = c == v.category;
        tabs.push(on ? Span("[" + std::string(kTabs[c]) + "]", fg_bold(t.accent))
                     : Span(" " + std::string(kTabs[c]) + " ", fg(t.muted)));
    }
    tabs.push(Span("    [/] switch", fg(t.dim)));
    // The tab row sits two rows below the top of the area and is drawn only when the area is
    // taller than two rows.
    if (h > 2) line(buf, Rect{add(x, 2), add(y, 2), sub(w, 2), 1}, std::move(tabs));

    // shown holds indices into v.models for the current category. The grid counts and numbers its
    // cards over shown, and the card callback maps each grid index back through shown.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < v.models.size(); ++i)
        if (in_category(v.models[i], v.category)) shown.push_back(i);
    if (shown.empty()) {
        lines(buf, Rect{x, add(y, 4), w, sub(h, 4)},
              {Line(""),
               Line(v.models.empty() ? "  No models available" : kEmpty[std::min<std::size_t>(v.category, 4)],
                    fg(t.muted)),
               Line(""), Line("  Models are configured on the backend server", fg(t.dim))});
        return;
    }
    // Cards sit in two columns, starting four rows below the top, with the scroll offset and
    // selection kept in inference_view.
    grid(frame, app, Rect{x, add(y, 4), w, sub(h, 4)}, v.scroll, shown.size(), v.selected,
         GridLook{.columns = 2, .pitch = 11, .scroll_target = 8, .card_bg = t.crust},
         [&](tui::Buffer& b, Rect inner, std::size_t i) { render_card_content(b, app, inner, v.models[shown[i]]); });
}

}  // namespace vantelle::views::inference
