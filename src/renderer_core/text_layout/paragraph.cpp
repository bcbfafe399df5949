// Building the paragraph of a line text: UTF-16 mapping, bidi levels (ICU ubidi), script
// itemisation, font selection per character, shaping per run (HarfBuzz), clusters, line
// break opportunities (ICU line BreakIterator) and greedy line breaking.

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include "base/utf8.h"
#include "renderer_core/text_layout/engine_impl.h"

namespace renderer_core::text_layout {

namespace {

// Decodes UTF-8; each byte of an invalid sequence becomes U+FFFD.
void decode_utf8(std::string_view s, std::vector<char32_t>& cps, std::vector<uint32_t>& offsets) {
    cps.clear();
    offsets.clear();
    size_t i = 0;
    while (i < s.size()) {
        const base::Utf8Char c = base::decode_utf8_char(s.substr(i));
        cps.push_back(c.code_point);
        offsets.push_back(uint32_t(i));
        i += c.length;
    }
}

bool is_hard_break(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Characters that stay in the font of the character before them.
bool follows_previous_font(char32_t c) {
    int8_t type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_NON_SPACING_MARK ||
           type == U_ENCLOSING_MARK || u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
}

hb_script_t hb_script_of(UScriptCode code) {
    const char* name = uscript_getShortName(code);
    return name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
}

}  // namespace

void TextLayoutEngine::Impl::build_layout(std::string_view text, const std::vector<SpanStyle>& span_styles,
                                   const std::vector<SpanRange>& ranges, Paragraph& p) {
    p.glyphs.clear();
    p.runs.clear();
    p.clusters.clear();
    p.lines.clear();
    p.width = p.height = 0;
    p.bidi = false;

    decode_utf8(text, cps, cp_bytes);
    const size_t n = cps.size();
    if (n == 0) return;

    // UTF-16 for ICU, with the byte offset of every code unit (and of the end).
    u16.clear();
    u16_bytes.clear();
    std::vector<uint32_t> cp_u16(n);
    for (size_t i = 0; i < n; ++i) {
        cp_u16[i] = uint32_t(u16.size());
        char32_t c = cps[i];
        if (c >= 0x10000) {
            u16.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            u16.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            u16_bytes.push_back(cp_bytes[i]);
            u16_bytes.push_back(cp_bytes[i]);
        } else {
            u16.push_back(char16_t(c));
            u16_bytes.push_back(cp_bytes[i]);
        }
    }
    u16_bytes.push_back(uint32_t(text.size()));

    // Bidi embedding levels and paragraph base levels per character.
    std::vector<uint8_t> level(n, 0), para_level(n, 0);
    UErrorCode err = U_ZERO_ERROR;
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(u16.data()), int32_t(u16.size()), UBIDI_DEFAULT_LTR, nullptr,
                  &err);
    if (U_SUCCESS(err) && ubidi_getDirection(bidi) != UBIDI_LTR) {
        const UBiDiLevel* lv = ubidi_getLevels(bidi, &err);
        if (U_SUCCESS(err)) {
            for (size_t i = 0; i < n; ++i) level[i] = lv[cp_u16[i]];
            int32_t paras = ubidi_countParagraphs(bidi);
            size_t i = 0;
            for (int32_t k = 0; k < paras; ++k) {
                int32_t start = 0, limit = 0;
                UBiDiLevel pl = 0;
                ubidi_getParagraphByIndex(bidi, k, &start, &limit, &pl, &err);
                for (; i < n && int32_t(cp_u16[i]) < limit; ++i) para_level[i] = pl;
            }
            p.bidi = true;
        }
    }

    // Scripts: Common and Inherited characters take the script of the text around them.
    std::vector<UScriptCode> script(n, USCRIPT_COMMON);
    UScriptCode current = USCRIPT_COMMON;
    for (size_t i = 0; i < n; ++i) {
        UErrorCode e = U_ZERO_ERROR;
        UScriptCode s = uscript_getScript(cps[i], &e);
        if (s == USCRIPT_COMMON || s == USCRIPT_INHERITED || U_FAILURE(e)) {
            script[i] = current;
        } else {
            if (current == USCRIPT_COMMON)
                for (size_t k = 0; k < i; ++k) script[k] = s;  // leading neutrals
            script[i] = current = s;
        }
    }

    // Span and font of every character.
    std::vector<uint32_t> span_of(n, 0);
    std::vector<FontInstance*> font_of(n, nullptr);
    std::vector<const StyleFonts*> style_cache(span_styles.size(), nullptr);
    size_t r = 0;
    for (size_t i = 0; i < n; ++i) {
        while (r + 1 < ranges.size() && cp_bytes[i] >= ranges[r].end) ++r;
        uint32_t span = ranges.empty() ? 0 : ranges[r].span;
        span_of[i] = span;
        if (span >= span_styles.size()) return;  // ranges always name existing spans
        if (!style_cache[span]) style_cache[span] = &style_fonts(span_styles[span]);
        const StyleFonts& sf = *style_cache[span];
        char32_t c = cps[i];
        if (i > 0 && span_of[i - 1] == span && follows_previous_font(c) &&
            (u_charType(c) != U_NON_SPACING_MARK || font_of[i - 1]->has_char(c)))
            font_of[i] = font_of[i - 1];
        else
            font_of[i] = font_for(c, sf);
        if (!font_of[i]) return;  // no font at all: the text lays out to nothing
    }

    // Runs: maximal stretches of one span, level, script and font, ended after a hard line break
    // as well, so that the shaper's buffers grow with the longest line, not the whole text.
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && span_of[j] == span_of[i] && level[j] == level[i] && script[j] == script[i] &&
               font_of[j] == font_of[i] && !(is_hard_break(cps[j - 1]) && !(cps[j - 1] == '\r' && cps[j] == '\n')))
            ++j;
        Run run;
        run.start = cp_bytes[i];
        run.end = j < n ? cp_bytes[j] : uint32_t(text.size());
        run.span = span_of[i];
        run.level = level[i];
        run.font = font_of[i];
        run.size = span_styles[run.span].size;
        run.scale = run.size / run.font->upem;

        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, text.data(), int(text.size()), run.start, int(run.end - run.start));
        hb_buffer_set_direction(buffer, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, hb_script_of(script[i]));
        unsigned flags = HB_BUFFER_FLAG_DEFAULT;
        if (run.start == 0) flags |= HB_BUFFER_FLAG_BOT;
        if (run.end == text.size()) flags |= HB_BUFFER_FLAG_EOT;
        hb_buffer_set_flags(buffer, hb_buffer_flags_t(flags));
        hb_shape(run.font->font, buffer, nullptr, 0);

        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        run.glyph_begin = uint32_t(p.glyphs.size());
        const uint32_t run_index = uint32_t(p.runs.size());
        const size_t first_cluster = p.clusters.size();
        for (unsigned g = 0; g < count; ++g) {
            ShapedGlyph sg{info[g].codepoint, pos[g].x_advance * run.scale, pos[g].x_offset * run.scale,
                           pos[g].y_offset * run.scale, false};
            const uint32_t gi = uint32_t(p.glyphs.size());
            if (p.clusters.size() == first_cluster || p.clusters.back().start != info[g].cluster) {
                Cluster c;
                c.start = info[g].cluster;
                c.run = run_index;
                c.glyph_begin = gi;
                p.clusters.push_back(c);
            }
            Cluster& c = p.clusters.back();
            c.glyph_end = gi + 1;
            p.glyphs.push_back(sg);
        }
        run.glyph_end = uint32_t(p.glyphs.size());
        // Clusters in logical order; an RTL run's glyphs come in visual (reversed) order.
        if (run.level & 1) std::reverse(p.clusters.begin() + first_cluster, p.clusters.end());
        for (size_t k = first_cluster; k < p.clusters.size(); ++k) {
            Cluster& c = p.clusters[k];
            c.end = k + 1 < p.clusters.size() ? p.clusters[k + 1].start : run.end;
            size_t ci = size_t(std::lower_bound(cp_bytes.begin(), cp_bytes.end(), c.start) - cp_bytes.begin());
            char32_t ch = ci < n ? cps[ci] : 0;
            c.level = ci < n ? level[ci] : run.level;
            c.para_level = ci < n ? para_level[ci] : 0;
            if (u_isUWhiteSpace(ch)) c.flags |= kWhitespace;
            if (ch == 0x20 || ch == 0xA0) c.flags |= kSpaceOrNbsp;
            if (u_charType(ch) == U_CONTROL_CHAR) {
                // Line breaks and other controls have no visible glyph; a tab advances like a space.
                float space_advance = run.font->has_space_glyph
                                          ? hb_font_get_glyph_h_advance(run.font->font, run.font->space_glyph) * run.scale
                                          : 0.0f;
                for (uint32_t g = c.glyph_begin; g < c.glyph_end; ++g) {
                    ShapedGlyph& sg = p.glyphs[g];
                    sg.blank = true;
                    if (run.font->has_space_glyph) sg.id = run.font->space_glyph;
                    sg.x_offset = sg.y_offset = 0;
                    sg.x_advance = (g == c.glyph_begin && !is_hard_break(ch)) ? space_advance : 0.0f;
                }
            }
            for (uint32_t g = c.glyph_begin; g < c.glyph_end; ++g) c.advance += p.glyphs[g].x_advance;
        }
        p.runs.push_back(run);
        i = j;
    }

    // Line break opportunities.
    std::vector<int32_t> cluster_at(text.size() + 1, -1);
    for (size_t k = 0; k < p.clusters.size(); ++k) cluster_at[p.clusters[k].start] = int32_t(k);
    UText ut = UTEXT_INITIALIZER;
    err = U_ZERO_ERROR;
    utext_openUChars(&ut, reinterpret_cast<const UChar*>(u16.data()), int64_t(u16.size()), &err);
    breaker->setText(&ut, err);
    if (U_SUCCESS(err)) {
        for (int32_t b = breaker->next(); b != icu::BreakIterator::DONE; b = breaker->next()) {
            if (b <= 0 || size_t(b) >= u16.size()) continue;
            int32_t k = cluster_at[u16_bytes[b]];
            if (k < 0) continue;
            int32_t status = breaker->getRuleStatus();
            p.clusters[k].flags |= kBreakBefore;
            if (status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT) p.clusters[k].flags |= kMandatoryBefore;
        }
    }
    utext_close(&ut);
    release_if_large(cps);
    release_if_large(cp_bytes);
    release_if_large(u16);
    release_if_large(u16_bytes);
}

void TextLayoutEngine::Impl::break_lines(std::string_view, std::optional<float> max_width, Paragraph& p) {
    p.lines.clear();
    p.width = p.height = 0;
    const size_t n = p.clusters.size();
    if (n == 0) return;

    float y = 0;
    auto emit = [&](size_t begin, size_t end, bool wrapped) {
        VisualLine vl;
        vl.cluster_begin = uint32_t(begin);
        vl.cluster_end = uint32_t(end);
        vl.wrapped = wrapped;
        vl.para_level = p.clusters[begin].para_level;
        float total = 0;
        for (size_t k = begin; k < end; ++k) total += p.clusters[k].advance;
        size_t t = end;
        while (t > begin && (p.clusters[t - 1].flags & kWhitespace)) vl.trailing += p.clusters[--t].advance;
        vl.advance = total - vl.trailing;
        // Line height: the fonts' own ascent, descent and gap (half above, half below), in whole pixels.
        float above = 0, below = 0;
        uint32_t last_run = UINT32_MAX;
        for (size_t k = begin; k < end; ++k) {
            uint32_t ri = p.clusters[k].run;
            if (ri == last_run) continue;
            last_run = ri;
            const Run& r = p.runs[ri];
            above = std::max(above, (r.font->ascent + r.font->line_gap * 0.5f) * r.scale);
            below = std::max(below, (r.font->descent + r.font->line_gap * 0.5f) * r.scale);
        }
        above = std::round(above);
        below = std::round(below);
        vl.top = y;
        vl.baseline = y + above;
        vl.height = above + below;
        y += vl.height;
        p.width = std::fmax(p.width, vl.advance);
        p.lines.push_back(vl);
    };

    const bool wrap = max_width.has_value();
    const float limit = wrap ? *max_width : 0.0f;
    size_t start = 0;
    size_t last_break = SIZE_MAX;
    float width = 0;  // advance of the clusters [start, i)
    for (size_t i = 0; i < n; ++i) {
        const Cluster& c = p.clusters[i];
        if (i > start) {
            if (c.flags & kMandatoryBefore) {
                emit(start, i, false);
                start = i;
                width = 0;
                last_break = SIZE_MAX;
            } else if (c.flags & kBreakBefore) {
                last_break = i;
            }
        }
        // Trailing white space hangs; only a visible cluster that overflows moves to a new
        // line, and only when the line has a break opportunity. A line thus always keeps at
        // least one cluster, whatever the width (0, negative or NaN).
        if (wrap && !(c.flags & kWhitespace) && last_break != SIZE_MAX && width + c.advance > limit) {
            emit(start, last_break, true);
            width = 0;
            for (size_t k = last_break; k < i; ++k) width += p.clusters[k].advance;
            start = last_break;
            last_break = SIZE_MAX;
        }
        width += c.advance;
    }
    emit(start, n, false);
    p.height = y;
}

}  // namespace renderer_core::text_layout
