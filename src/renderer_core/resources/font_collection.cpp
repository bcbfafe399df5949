/*
 * Collects the fonts that fontconfig lists and those registered from memory into numbered,
 * immutable font sets that readers hold without locking. A system load turns fontconfig patterns
 * into faces, sorts them, indexes them by folded family name, and only then derives the generic
 * families and the fallback order, because both refer to faces already in the set. Later changes
 * copy the current set under the mutex, alter the copy and publish it, so a set that a reader
 * already holds stays as it was. Font files are mapped only when their bytes are first asked for.
 */
#include "renderer_core/resources/font_collection.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/files.h"
#include "renderer_core/resources/font_files.h"

namespace renderer_core::resources {

namespace {

// Indexed by the enum value, so the order must follow GenericFamily: SystemUi is value 5 and finds
// "system-ui" here.
constexpr std::string_view kGenericNames[kGenericFamilyCount] = {
    "serif",        "sans-serif",  "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
    "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",  "math",    "fangsong"};

// Generation numbers are unique across all collections of the process, so a number read from
// one collection never matches a state of another.
std::atomic<uint64_t> g_next_generation{1};

}  // namespace

std::string_view generic_family_name(GenericFamily g) { return kGenericNames[static_cast<size_t>(g)]; }

std::optional<GenericFamily> parse_generic_family(std::string_view name) {
    for (size_t i = 0; i < kGenericFamilyCount; ++i)
        if (kGenericNames[i] == name) return static_cast<GenericFamily>(i);
    return std::nullopt;
}

std::string fold_family_name(std::string_view name) {
    // Pure ASCII names skip ICU: "DejaVu Sans" becomes "dejavu sans" byte by byte. The cast
    // matters where char is signed, since bytes from 0x80 up would be negative and pass the test.
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string s(name);
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
    // The root locale keeps keys the same whatever the user's language is. Under Turkish rules "I"
    // would become a dotless i, and a name folded here would no longer equal its ASCII-folded
    // form.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ---- FontSource ------------------------------------------------------------------------

struct FontSource::Mapping {
    std::once_flag once;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Spans handed out by data() point into this mapping, so they are valid only while the
    // FontSource lives. Holders of a face keep it alive through FontFace::source.
    ~Mapping() {
        if (data) munmap(const_cast<uint8_t*>(data), size);
    }
};

std::shared_ptr<const FontSource> FontSource::from_file(std::string path) {
    std::shared_ptr<FontSource> s(new FontSource());
    s->path_ = std::move(path);
    // A non-null mapping_ is what marks a source as file-backed in data(). Nothing is opened yet,
    // so listing many system fonts costs no file access here.
    s->mapping_ = std::make_unique<Mapping>();
    return s;
}

std::shared_ptr<const FontSource> FontSource::from_bytes(std::vector<uint8_t> bytes) {
    std::shared_ptr<FontSource> s(new FontSource());
    s->bytes_ = std::move(bytes);
    return s;
}

// Defined here because destroying the unique_ptr needs the complete Mapping type, which the header
// only declares.
FontSource::~FontSource() = default;

std::span<const uint8_t> FontSource::data() const {
    if (!mapping_) return {bytes_.data(), bytes_.size()};
    Mapping& m = *mapping_;
    // Faces of one file share the source across threads, so the first caller maps it and
    // concurrent callers wait. A failure is remembered too: data stays null and later calls return
    // an empty span without trying again.
    std::call_once(m.once, [&] {
        // Only a regular file is mapped: a FIFO or device placed among the fonts is never opened.
        int fd = base::open_regular_file(path_);
        if (fd < 0) return;
        struct stat st {};
        // An empty file is left unmapped because mmap rejects a length of zero. The mapping
        // outlives the descriptor, which can therefore be closed straight away.
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                m.data = static_cast<const uint8_t*>(p);
                m.size = size_t(st.st_size);
            }
        }
        ::close(fd);
    });
    return {m.data, m.size};
}

// Uses the fontconfig set when there is one, otherwise the ranges, which must be sorted, disjoint
// and inclusive at both ends. With ranges 0x20-0x7E and 0xA0-0xFF, 0x90 finds the second range as
// the first one starting beyond it, steps back to the first, and fails because 0x90 is above 0x7E.
bool covers(const CharCoverage& coverage, char32_t c) {
    if (coverage.set) return FcCharSetHasChar(coverage.set, c);
    auto it = std::upper_bound(coverage.ranges.begin(), coverage.ranges.end(), c,
                               [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
    return it != coverage.ranges.begin() && c <= std::prev(it)->second;
}

// The returned pointer refers into this set, so the caller must hold the snapshot for as long as
// it uses the list.
const std::vector<uint32_t>* FontSet::family(std::string_view folded) const {
    auto it = families.find(std::string(folded));
    return it == families.end() ? nullptr : &it->second;
}

// ---- FontCollection --------------------------------------------------------------------

struct FontCollection::Shared {
    std::mutex mutex;  // serialises changes; guards `current`
    std::shared_ptr<const FontSet> current;
    std::atomic<uint64_t> generation{0};

    // Callers hold the mutex, except the constructor, whose state nobody else can see yet. The set
    // is stamped while still mutable. A reader that sees the new generation before `current` is
    // replaced still gets a set at least that new, because snapshot() waits for the mutex.
    void publish(std::shared_ptr<FontSet> set) {
        set->generation = g_next_generation.fetch_add(1);
        generation.store(set->generation, std::memory_order_release);
        current = std::move(set);
    }
};

namespace {

void add_face(FontSet& set, std::shared_ptr<const FontFace> face) {
    // The index is taken before the push, so it equals the position the face is about to get.
    // Faces are only ever appended, which keeps indices already stored in families and fallback
    // valid.
    uint32_t idx = uint32_t(set.faces.size());
    for (const std::string& key : face->family_keys) set.families[key].push_back(idx);
    set.faces.push_back(std::move(face));
}

// Converts between two scales: fontconfig's regular 80 becomes CSS 400 and its bold 200 becomes
// 700.
float fc_weight_to_css(double fc) { return float(FcWeightToOpenTypeDouble(fc)); }

// One face from a fontconfig pattern; nothing for formats the shaper cannot read or
// for named instances of variable fonts (their base face is listed and varied directly).
std::optional<FontFace> face_from_pattern(FcPattern* p, std::map<std::string, std::shared_ptr<const FontSource>>& sources) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    FcChar8* format = nullptr;
    if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) == FcResultMatch) {
        std::string_view f(reinterpret_cast<const char*>(format));
        if (f != "TrueType" && f != "CFF") return std::nullopt;
    }
    int index = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    // The low 16 bits are the face index and the high bits the named instance, so 0x20001 is
    // dropped while 1 is kept as the second face of a collection.
    if ((index >> 16) != 0) return std::nullopt;

    FontFace face;
    std::string path(reinterpret_cast<const char*>(file));
    // Faces of one file get the same FontSource, so a collection file is mapped once rather than
    // once for each face.
    auto& src = sources[path];
    if (!src) src = FontSource::from_file(path);
    face.source = src;
    face.index = uint32_t(index);

    FcChar8* fam = nullptr;
    for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
        std::string name(reinterpret_cast<const char*>(fam));
        if (i == 0) face.family = name;
        std::string key = fold_family_name(name);
        // Names that differ only in case fold to one key. Without this check add_face would list
        // the face twice under that family.
        if (std::find(face.family_keys.begin(), face.family_keys.end(), key) == face.family_keys.end())
            face.family_keys.push_back(std::move(key));
    }
    if (face.family_keys.empty()) return std::nullopt;

    FcValue v;
    if (FcPatternGet(p, FC_WEIGHT, 0, &v) == FcResultMatch) {
        // A variable font reports a range. Its default weight is 400 moved into that range:
        // fontconfig weights 100 to 210 give 500 to 900, so weight becomes 500. Without a weight
        // the defaults of FontFace stay.
        if (v.type == FcTypeRange) {
            double lo = 0, hi = 0;
            FcRangeGetDouble(v.u.r, &lo, &hi);
            face.weight_min = fc_weight_to_css(lo);
            face.weight_max = fc_weight_to_css(hi);
            face.weight = std::clamp(400.0f, face.weight_min, face.weight_max);
        } else if (v.type == FcTypeDouble || v.type == FcTypeInteger) {
            face.weight = fc_weight_to_css(v.type == FcTypeDouble ? v.u.d : v.u.i);
            face.weight_min = face.weight_max = face.weight;
        }
    }
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    face.style = slant == FC_SLANT_ITALIC ? FontStyle::Italic
                 : slant == FC_SLANT_OBLIQUE ? FontStyle::Oblique
                                             : FontStyle::Normal;
    if (FcPatternGet(p, FC_WIDTH, 0, &v) == FcResultMatch) {
        // fontconfig gives widths in percent of normal, so 75 becomes 0.75.
        if (v.type == FcTypeInteger) face.stretch = float(v.u.i) / 100.0f;
        else if (v.type == FcTypeDouble) face.stretch = float(v.u.d) / 100.0f;
    }
    FcCharSet* cs = nullptr;
    // The pattern owns `cs` and goes away with the font list, so the face takes its own reference.
    // A face without a character set gets an empty one, which covers nothing.
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) == FcResultMatch)
        face.coverage = std::make_shared<const CharCoverage>(FcCharSetCopy(cs));
    else
        face.coverage = std::make_shared<const CharCoverage>(FcCharSetCreate());
    return face;
}

// The families fontconfig substitutes for a generic name, restricted to families we have.
std::vector<std::string> substituted_families(FcConfig* cfg, const FontSet& set, std::string_view generic) {
    std::vector<std::string> out;
    FcPattern* p = FcPatternCreate();
    std::string name(generic);
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(cfg, p, FcMatchPattern);
    FcChar8* fam = nullptr;
    for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
        std::string key = fold_family_name(reinterpret_cast<const char*>(fam));
        // Substitution adds many names that may not be installed. If "serif" expands to DejaVu
        // Serif, Times and serif and only the first is in the set, the result is just "dejavu
        // serif"; it may also be empty.
        if (set.families.count(key) && std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    }
    FcPatternDestroy(p);
    return out;
}

// fontconfig's preference order over all fonts for sans-serif text: the order in which
// characters missing from the requested families are looked for.
std::vector<uint32_t> fallback_order(FcConfig* cfg, const FontSet& set) {
    std::map<std::pair<std::string, int>, uint32_t> by_file;
    for (uint32_t i = 0; i < set.faces.size(); ++i)
        by_file[{set.faces[i]->source->path(), int(set.faces[i]->index)}] = i;
    std::vector<uint32_t> order;
    std::vector<bool> seen(set.faces.size(), false);
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(cfg, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult res;
    // FcFalse turns trimming off, so fonts that add no new characters stay in the list. If sorting
    // fails, the loop at the end still lists the faces in set order.
    if (FcFontSet* fs = FcFontSort(cfg, p, FcFalse, nullptr, &res)) {
        for (int i = 0; i < fs->nfont; ++i) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(fs->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(fs->fonts[i], FC_INDEX, 0, &index);
            // Masking off the instance bits maps a named instance to its base face, 0x20000 to
            // face 0. `seen` keeps only the first, most preferred place of each face.
            auto it = by_file.find({reinterpret_cast<const char*>(file), index & 0xffff});
            if (it != by_file.end() && !seen[it->second]) {
                seen[it->second] = true;
                order.push_back(it->second);
            }
        }
        FcFontSetDestroy(fs);
    }
    FcPatternDestroy(p);
    // Faces that fontconfig did not return go last, so the order holds every face index exactly
    // once.
    for (uint32_t i = 0; i < set.faces.size(); ++i)
        if (!seen[i]) order.push_back(i);
    return order;
}

}  // namespace

FontCollection::FontCollection() : shared_(std::make_shared<Shared>()) {
    shared_->publish(std::make_shared<FontSet>());
}

FontCollection::FontCollection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

FontCollection FontCollection::from_system() {
    FontCollection fc;
    FcConfig* cfg = FcInitLoadConfigAndFonts();
    // Without a configuration the caller gets a usable collection with the empty set that the
    // constructor published.
    if (!cfg) return fc;
    auto set = std::make_shared<FontSet>();

    FcPattern* all = FcPatternCreate();
    // Patterns come back with only these properties, so anything face_from_pattern reads must be
    // named here.
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_CHARSET,
                                       FC_FONTFORMAT, nullptr);
    std::vector<FontFace> faces;
    std::map<std::string, std::shared_ptr<const FontSource>> sources;
    if (FcFontSet* fs = FcFontList(cfg, all, os)) {
        for (int i = 0; i < fs->nfont; ++i)
            if (auto f = face_from_pattern(fs->fonts[i], sources)) faces.push_back(std::move(*f));
        FcFontSetDestroy(fs);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(all);

    // fontconfig lists in cache order; sort so that ties in font matching resolve the same way
    // on every run.
    std::sort(faces.begin(), faces.end(), [](const FontFace& a, const FontFace& b) {
        return std::tie(a.source->path(), a.index) < std::tie(b.source->path(), b.index);
    });
    // std::unique drops only neighbouring duplicates and relies on the sort above.
    faces.erase(std::unique(faces.begin(), faces.end(),
                            [](const FontFace& a, const FontFace& b) {
                                return a.source->path() == b.source->path() && a.index == b.index;
                            }),
                faces.end());
    for (FontFace& f : faces) add_face(*set, std::make_shared<const FontFace>(std::move(f)));

    // Both steps look faces up in the finished set and need the configuration, so they sit between
    // add_face and FcConfigDestroy.
    for (size_t g = 0; g < kGenericFamilyCount; ++g) set->generics[g] = substituted_families(cfg, *set, kGenericNames[g]);
    set->fallback = fallback_order(cfg, *set);
    FcConfigDestroy(cfg);

    std::lock_guard lock(fc.shared_->mutex);
    fc.shared_->publish(std::move(set));
    return fc;
}

std::shared_ptr<const FontSet> FontCollection::snapshot() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->current;
}

uint64_t FontCollection::generation() const { return shared_->generation.load(std::memory_order_acquire); }

size_t FontCollection::register_fonts(std::vector<uint8_t> bytes) {
    std::vector<FontFace> added;
    // Parsing happens before the lock is taken, so a large font does not hold up readers. When no
    // face results, nothing is published and the generation stays the same.
    for (const FaceBytes& fb : open_font_file(std::move(bytes)))
        if (auto f = inspect_face(fb)) added.push_back(std::move(*f));
    if (added.empty()) return 0;

    std::lock_guard lock(shared_->mutex);
    // The copy duplicates the index tables but shares the faces themselves. Its old generation is
    // overwritten by publish.
    auto set = std::make_shared<FontSet>(*shared_->current);
    for (FontFace& f : added) {
        uint32_t idx = uint32_t(set->faces.size());
        add_face(*set, std::make_shared<const FontFace>(std::move(f)));
        // Registered faces go behind those already in the fallback order, so they do not displace
        // system fonts there.
        set->fallback.push_back(idx);
    }
    shared_->publish(std::move(set));
    return added.size();
}

bool FontCollection::has_family(std::string_view name) const {
    // The temporary snapshot lives until the end of the expression, which is long enough for the
    // null test. A family entry exists only once a face was added under it.
    return snapshot()->family(fold_family_name(name)) != nullptr;
}

void FontCollection::set_generic_family(GenericFamily generic, std::string_view family) {
    std::lock_guard lock(shared_->mutex);
    auto set = std::make_shared<FontSet>(*shared_->current);
    // Stores a folded name rather than face indices, so the family may be registered after the
    // alias is set.
    set->generics[static_cast<size_t>(generic)] = {fold_family_name(family)};
    shared_->publish(std::move(set));
}

}  // namespace renderer_core::resources
