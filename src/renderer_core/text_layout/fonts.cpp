// Font selection of a layout engine: CSS family lists resolved against the font collection,
// face matching by style and weight, per-character fallback, and the per-thread caches of
// opened faces, fonts and outlines.

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include <hb-ot.h>
#include <unicode/ubrk.h>

#include "base/fault.h"
#include "base/trim.h"
#include "renderer_core/text_layout/engine_impl.h"

namespace renderer_core::text_layout {

using resources::FontFace;
using resources::FontSet;
using resources::FontStyle;

namespace {

// Bounds the outlines one engine keeps: beyond it an instance's outlines are dropped and
// drawn again when next needed.
constexpr size_t kMaxCachedOutlines = 8192;

// CSS font matching distance of a face's weight range from a wanted weight.
float weight_distance(float want, float lo, float hi) {
    // Smaller is better, and the steps of 1000 put the less wanted direction behind the preferred
    // one. For a wanted 450, a face at 500 scores 50, one at 400 scores 1050 and one at 600 scores
    // 2150.
    if (want >= lo && want <= hi) return 0;
    if (want >= 400 && want <= 500) {
        if (lo > want && lo <= 500) return lo - want;
        if (hi < want) return 1000 + (want - hi);
        return 2000 + (lo - want);
    }
    // Light weights look for lighter faces first: for 300, a face at 200 scores 100 and one at 400
    // scores 1100. Weights above 500 do the reverse below.
    if (want < 400) {
        if (hi < want) return want - hi;
        return 1000 + (lo - want);
    }
    if (lo > want) return lo - want;
    return 1000 + (want - hi);
}

// Oblique is the second choice both ways, standing between italic and upright.
int style_distance(FontStyle have, bool italic) {
    if (italic) return have == FontStyle::Italic ? 0 : have == FontStyle::Oblique ? 1 : 2;
    return have == FontStyle::Normal ? 0 : have == FontStyle::Oblique ? 1 : 2;
}

// The face of a family that best matches a weight and style.
const FontFace* match_face(const FontSet& set, const std::vector<uint32_t>& faces, float weight, bool italic) {
    // Scores compare as tuples, so style outweighs stretch and stretch outweighs weight. The
    // strict comparison keeps the earlier face on a tie, and an empty list gives null.
    const FontFace* best = nullptr;
    std::tuple<int, float, float> best_score{};
    for (uint32_t i : faces) {
        const FontFace& f = *set.faces[i];
        std::tuple<int, float, float> score{style_distance(f.style, italic), std::fabs(f.stretch - 1.0f),
                                            weight_distance(weight, f.weight_min, f.weight_max)};
        if (!best || score < best_score) {
            best = &f;
            best_score = score;
        }
    }
    return best;
}

// The folded family names a CSS font-family list stands for, generic names expanded.
std::vector<std::string> resolve_family_list(const FontSet& set, std::string_view list) {
    std::vector<std::string> out;
    // A repeated name keeps its first, higher-priority place.
    auto add = [&](std::string key) {
        if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
    };
    size_t pos = 0;
    // The end position is still visited, which is harmless because empty items are skipped. For
    // "A, B" the second search finds no comma, takes "B", and sets pos to 5, past the size of 4,
    // which ends the loop.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view item = base::trim_ascii_white_space(list.substr(pos, comma - pos));
        pos = comma + 1;
        if (item.empty()) continue;
        // A quoted name is taken literally, so a generic keyword in quotes means a family of that
        // name. The size test keeps a lone quote character from counting as both its opening and
        // closing quote.
        bool quoted = item.size() >= 2 && (item.front() == '"' || item.front() == '\'') && item.back() == item.front();
        if (quoted) {
            add(resources::fold_family_name(item.substr(1, item.size() - 2)));
            continue;
        }
        std::string folded = resources::fold_family_name(item);
        // The generic's families take its place in the list in their configured order, and are not
        // themselves expanded again.
        if (auto g = resources::parse_generic_family(folded)) {
            for (const std::string& fam : set.generics[static_cast<size_t>(*g)]) add(fam);
            continue;
        }
        add(std::move(folded));
    }
    return out;
}

}  // namespace

// The font holds its own reference to the face. The source member is released after this body, so
// the bytes outlast both calls.
FontInstance::~FontInstance() {
    if (font) hb_font_destroy(font);
    if (face) hb_face_destroy(face);
}

// Asks the font's character map, without shaping, so it says nothing about sequences that need
// several characters.
bool FontInstance::has_char(char32_t c) const {
    hb_codepoint_t g;
    return hb_font_get_nominal_glyph(font, c, &g);
}

TextLayoutEngine::Impl::Impl(const resources::FontCollection& fonts_in) : collection(fonts_in) {
    fonts = collection.snapshot();
    buffer = hb_buffer_create();
    UErrorCode err = U_ZERO_ERROR;
    bidi = ubidi_open();
    line_bidi = ubidi_open();
    breaker.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), err));
    // A constructor that throws never reaches its destructor, so the raw handles are released by
    // hand before leaving.
    if (U_FAILURE(err) || !breaker) {
        hb_buffer_destroy(buffer);
        ubidi_close(line_bidi);
        ubidi_close(bidi);
        if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();  // a frame failure, not a fault
        base::fault("text layout: the line break iterator cannot be created");
    }
}

// Instances own separate face references, so this loop gives back just the one each map entry
// holds. The sources in that map are destroyed after this body and thus outlive the faces reading
// them.
TextLayoutEngine::Impl::~Impl() {
    instances.clear();
    for (auto& [k, f] : faces) hb_face_destroy(f.face);
    hb_buffer_destroy(buffer);
    ubidi_close(line_bidi);
    ubidi_close(bidi);
    if (draw_funcs) hb_draw_funcs_destroy(draw_funcs);
}

void TextLayoutEngine::Impl::refresh_fonts() {
    // Cheap when nothing changed: comparing generation numbers avoids taking a new snapshot.
    if (collection.generation() == fonts->generation) return;
    fonts = collection.snapshot();
    // Both maps hold choices made from the old font set, so they must go, and references handed
    // out by style_fonts end here. Instances and open faces may stay: they are keyed by source
    // address, and each holds its source alive, so that address cannot be reused by another font.
    styles.clear();
    fallbacks.clear();
}

FontInstance* TextLayoutEngine::Impl::instance(const FontFace& face, float weight) {
    const bool variable = face.weight_min < face.weight_max;
    // A variable face is clamped to its range, so a wanted 950 on a 100 to 900 face shares the
    // instance for 900. A face with one fixed weight uses 0 as its key, giving one instance
    // whatever weight is asked for.
    const float w = variable ? std::clamp(weight, face.weight_min, face.weight_max) : 0.0f;
    auto key = std::make_tuple(face.source.get(), face.index, w);
    auto it = instances.find(key);
    if (it != instances.end()) return it->second.get();

    // The lookup creates an empty entry on first use, and the null face marks it as not yet
    // opened. Instances at different weights then share one face.
    OpenFace& open = faces[{face.source.get(), face.index}];
    if (!open.face) {
        auto data = face.source->data();
        // The blob refers to the source's bytes without copying them, which is why the source is
        // stored beside the face.
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data.data()), unsigned(data.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        open.source = face.source;
        open.face = hb_face_create(blob, face.index);
        // The face has taken its own reference to the blob, so the local one can be dropped.
        hb_blob_destroy(blob);
    }
    hb_face_t* hb_face = open.face;
    auto inst = std::make_unique<FontInstance>();
    inst->source = face.source;
    inst->face = hb_face_reference(hb_face);
    inst->font = hb_font_create(hb_face);
    unsigned upem = hb_face_get_upem(hb_face);
    // The fallback keeps the later division of size by upem from dividing by zero.
    inst->upem = float(upem ? upem : 1000);
    hb_font_set_scale(inst->font, int(inst->upem), int(inst->upem));
    // The variation has to be set before the extents and decoration metrics are read below,
    // because those can change with weight.
    if (variable) {
        hb_variation_t v{HB_TAG('w', 'g', 'h', 't'), w};
        hb_font_set_variations(inst->font, &v, 1);
        unsigned n = 0;
        const int* coords = hb_font_get_var_coords_normalized(inst->font, &n);
        inst->varied = std::any_of(coords, coords + n, [](int c) { return c != 0; });
    }
    inst->glyph_count = hb_face_get_glyph_count(hb_face);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(inst->font, &ext);
    inst->ascent = float(ext.ascender);
    // HarfBuzz reports a descender below the baseline as negative; flipping it gives the
    // downward-positive value the field holds.
    inst->descent = float(-ext.descender);
    inst->line_gap = float(ext.line_gap);
    hb_position_t uo, ut, so, st;
    // All four values are needed: if one is absent the chain stops and decoration stays empty, so
    // no partly filled metrics get out.
    if (hb_ot_metrics_get_position(inst->font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &uo) &&
        hb_ot_metrics_get_position(inst->font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &ut) &&
        hb_ot_metrics_get_position(inst->font, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, &so) &&
        hb_ot_metrics_get_position(inst->font, HB_OT_METRICS_TAG_STRIKEOUT_SIZE, &st))
        inst->decoration = glyph_cache::DecorationMetrics{float(uo), float(ut), float(so), float(st)};
    inst->has_space_glyph = hb_font_get_nominal_glyph(inst->font, ' ', &inst->space_glyph);
    // The map owns the object through a unique_ptr, so this address stays valid while more
    // instances are added.
    FontInstance* raw = inst.get();
    instances.emplace(key, std::move(inst));
    return raw;
}

const StyleFonts& TextLayoutEngine::Impl::style_fonts(const SpanStyle& style) {
    // The key uses the family list as written, so two spellings of the same list are resolved
    // separately but end up with the same instances.
    auto key = std::make_tuple(std::string(style.family), style.weight, style.italic);
    auto it = styles.find(key);
    if (it != styles.end()) return it->second;
    StyleFonts sf;
    sf.weight = style.weight;
    sf.italic = style.italic;
    for (const std::string& fam : resolve_family_list(*fonts, style.family)) {
        const std::vector<uint32_t>* faces_of = fonts->family(fam);
        // A family the collection does not know is passed over, so the resulting list can be
        // empty. font_for handles that case.
        if (!faces_of) continue;
        if (const FontFace* f = match_face(*fonts, *faces_of, style.weight, style.italic)) {
            FontInstance* inst = instance(*f, style.weight);
            // Two names can lead to the same instance, for example through a generic; the first
            // place counts.
            if (std::find(sf.fonts.begin(), sf.fonts.end(), inst) == sf.fonts.end()) sf.fonts.push_back(inst);
        }
    }
    // Map nodes do not move on insertion, so the reference stays good until refresh_fonts clears
    // the map.
    return styles.emplace(std::move(key), std::move(sf)).first->second;
}

FontInstance* TextLayoutEngine::Impl::fallback_font(char32_t c, const StyleFonts& style) {
    // The italic flag takes bit 0, the weight's 32 bits take bits 1 to 32, and the character
    // starts at bit 33, so the parts cannot overlap.
    uint64_t key = (uint64_t(c) << 33) | (uint64_t(std::bit_cast<uint32_t>(style.weight)) << 1) | style.italic;
    auto it = fallbacks.find(key);
    if (it != fallbacks.end()) return it->second;
    FontInstance* found = nullptr;
    for (uint32_t idx : fonts->fallback) {
        const FontFace& face = *fonts->faces[idx];
        // Recorded coverage is tested before instance is called, so fonts that lack the character
        // are not opened for it.
        if (!face.coverage || !resources::covers(*face.coverage, c)) continue;
        // Prefer the face of the covering family that matches the wanted style.
        const FontFace* best = &face;
        if (const std::vector<uint32_t>* fam = fonts->family(face.family_keys.front())) {
            const FontFace* m = match_face(*fonts, *fam, style.weight, style.italic);
            if (m && m->coverage && resources::covers(*m->coverage, c)) best = m;
        }
        FontInstance* inst = instance(*best, style.weight);
        // Coverage comes from the collection's records, so the opened font is asked too, and the
        // search goes on if it disagrees.
        if (inst->has_char(c)) {
            found = inst;
            break;
        }
    }
    // A failed search is stored as null, so a character no font has costs one search per weight
    // and style.
    fallbacks.emplace(key, found);
    return found;
}

// The style's own fonts are tried in list order, then the fallbacks. If neither has the character,
// the style's first font is used, so the missing glyph matches the surrounding text.
FontInstance* TextLayoutEngine::Impl::font_for(char32_t c, const StyleFonts& style) {
    for (FontInstance* f : style.fonts)
        if (f->has_char(c)) return f;
    if (FontInstance* f = fallback_font(c, style)) return f;
    if (!style.fonts.empty()) return style.fonts.front();
    // Nothing has the character: shape it with the first fallback font (its .notdef glyph).
    for (uint32_t idx : fonts->fallback) return instance(*fonts->faces[idx], style.weight);
    // Reached when the style has no fonts and the fallback list is empty, so callers must expect
    // null.
    return nullptr;
}

namespace {

struct DrawSink {
    path_utils::PathVerbs* verbs;
};

// HarfBuzz passes back the pointer given to hb_font_get_glyph_shape, here the DrawSink in outline,
// and each callback appends one verb to its list.
void draw_move(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
    static_cast<DrawSink*>(d)->verbs->push_back(path_utils::PathVerb::move_to(x, y));
}
void draw_line(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
    static_cast<DrawSink*>(d)->verbs->push_back(path_utils::PathVerb::line_to(x, y));
}
// Quadratic curves are stored as they are, not raised to cubics, so users of the outlines must
// handle both kinds.
void draw_quad(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
    static_cast<DrawSink*>(d)->verbs->push_back(path_utils::PathVerb::quad_to(cx, cy, x, y));
}
void draw_cubic(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
                float y, void*) {
    static_cast<DrawSink*>(d)->verbs->push_back(path_utils::PathVerb::cubic_to(c1x, c1y, c2x, c2y, x, y));
}
void draw_close(hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) {
    static_cast<DrawSink*>(d)->verbs->push_back(path_utils::PathVerb::close());
}

}  // namespace

const path_utils::PathVerbs& TextLayoutEngine::Impl::outline(FontInstance& font, hb_codepoint_t glyph) {
    auto it = font.outlines.find(glyph);
    if (it != font.outlines.end()) return it->second;
    // Created on the first outline, then made immutable and reused for every font of the engine.
    if (!draw_funcs) {
        draw_funcs = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(draw_funcs, draw_move, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(draw_funcs, draw_line, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(draw_funcs, draw_quad, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(draw_funcs, draw_cubic, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(draw_funcs, draw_close, nullptr, nullptr);
        hb_draw_funcs_make_immutable(draw_funcs);
    }
    // Reaching the limit empties the outline caches of all instances, not just this font's.
    // References returned by earlier calls become invalid, so a caller must not hold one across
    // another call.
    if (cached_outlines >= kMaxCachedOutlines) {
        for (auto& [k, inst] : instances) {
            inst->outlines.clear();
            inst->scaled_outlines.clear();  // lines keep what they use
        }
        cached_outlines = 0;
    }
    path_utils::PathVerbs verbs;
    DrawSink sink{&verbs};
    // A glyph without a shape leaves the list empty, and that empty list is cached as well.
    hb_font_get_glyph_shape(font.font, glyph, draw_funcs, &sink);
    ++cached_outlines;
    // Rehashing does not move the elements of an unordered_map, so the returned reference lasts
    // until the caches are next emptied.
    return font.outlines.emplace(glyph, std::move(verbs)).first->second;
}

glyph_cache::SharedOutline TextLayoutEngine::Impl::scaled_outline(FontInstance& font, hb_codepoint_t glyph,
                                                                  float scale) {
    // Using the exact bits of the scale means that sizes differing by the smallest step get
    // separate entries, never a slightly wrong outline.
    const uint64_t key = uint64_t(glyph) << 32 | std::bit_cast<uint32_t>(scale);
    if (auto it = font.scaled_outlines.find(key); it != font.scaled_outlines.end()) return it->second;
    // This call may empty scaled_outlines, so the new entry is inserted afterwards with a fresh
    // lookup. The reference stays valid to the end because outline is not called again.
    const path_utils::PathVerbs& units = outline(font, glyph);
    // The same products the pen used to take per glyph instance, so drawn points are unchanged.
    auto scaled = std::make_shared<path_utils::PathVerbs>();
    scaled->reserve(units.size());
    for (const path_utils::PathVerb& v : units)
        scaled->push_back({v.kind, v.x1 * scale, v.y1 * scale, v.x2 * scale, v.y2 * scale, v.x3 * scale, v.y3 * scale});
    // Scaled copies count towards the same limit as the unscaled outlines; the limit itself is
    // checked in outline.
    ++cached_outlines;
    return font.scaled_outlines.emplace(key, std::move(scaled)).first->second;
}

}  // namespace renderer_core::text_layout
