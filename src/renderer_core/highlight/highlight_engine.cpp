// The one file that speaks KSyntaxHighlighting and Qt.
#include "renderer_core/highlight/highlight_engine.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <QColor>
#include <QString>
#include <QtGlobal>

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>

#include "base/fault.h"
#include "base/utf8.h"

// Our "Plain Text" syntax and "InspiredGitHub" theme are compiled-in Qt resources; a static
// library drops them unless something calls their initialiser (which must be global).
static void init_highlight_resources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(highlight_data); });
}

namespace renderer_core::highlight {
namespace ksh = KSyntaxHighlighting;
namespace {

std::string to_utf8(const QString& s) {
    QByteArray b = s.toUtf8();
    return std::string(b.constData(), std::size_t(b.size()));
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The extensions a definition lists: "*.py" gives "py", a plain file name such as "Makefile"
// counts whole; other wildcard patterns cannot equal a language name and are left out.
std::vector<std::string> definition_extensions(const ksh::Definition& def) {
    std::vector<std::string> out;
    for (const QString& pattern : def.extensions()) {
        std::string p = to_utf8(pattern);
        if (p.starts_with("*.")) p.erase(0, 2);
        if (p.empty() || p.find_first_of("*?[") != std::string::npos) continue;
        out.push_back(ascii_lower(std::move(p)));
    }
    return out;
}

Rgba8 to_rgba8(QRgb c) {
    return {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c)), std::uint8_t(qAlpha(c))};
}

// Decodes UTF-8 into UTF-16 and records the byte offset of every UTF-16 unit plus the end, so
// the highlighter's UTF-16 columns map back to bytes. An invalid byte becomes one U+FFFD.
void decode_utf8(std::string_view s, QString& out, std::vector<std::uint32_t>& byte_of) {
    out.resize(qsizetype(s.size()));  // UTF-16 never needs more units than UTF-8 has bytes
    QChar* dst = out.data();
    qsizetype n = 0;
    byte_of.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        const base::Utf8Char c = base::decode_utf8_char(s.substr(i));
        const char32_t cp = c.code_point;
        const std::size_t len = c.length;
        if (cp >= 0x10000) {
            dst[n++] = QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            dst[n++] = QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            byte_of.push_back(std::uint32_t(i));
            byte_of.push_back(std::uint32_t(i));  // a low surrogate never starts a run
        } else {
            dst[n++] = QChar(char16_t(cp));
            byte_of.push_back(std::uint32_t(i));
        }
        i += len;
    }
    byte_of.push_back(std::uint32_t(s.size()));
    out.truncate(n);
}

// Collects the (column, length, colour) runs of one line.
class LineHighlighter : public ksh::AbstractHighlighter {
public:
    struct Run {
        int offset;
        int length;
        QRgb color;
    };
    std::vector<Run> runs;

    using ksh::AbstractHighlighter::highlightLine;

protected:
    void applyFormat(int offset, int length, const ksh::Format& format) override {
        runs.push_back({offset, length, format.textColor(theme()).rgba()});
    }
};

}  // namespace

struct HighlightEngine::Impl {
    ksh::Repository repo;
    // Reused per line.
    QString line16;
    std::vector<std::uint32_t> byte_of;
};

HighlightEngine::HighlightEngine() {
    init_highlight_resources();
    impl_ = std::make_unique<Impl>();
}

HighlightEngine::~HighlightEngine() = default;

DefaultSets HighlightEngine::sets() const {
    DefaultSets out;
    // Search order: ascending priority, so the definition the highlighter prefers for a shared
    // extension (C++ over C for "h") comes last and wins. Hidden definitions are building blocks
    // of others, not languages of their own.
    std::vector<ksh::Definition> defs;
    for (const ksh::Definition& d : impl_->repo.definitions())
        if (!d.isHidden()) defs.push_back(d);
    std::ranges::stable_sort(defs, {}, [](const ksh::Definition& d) { return d.priority(); });
    for (const ksh::Definition& d : defs) out.syntax_set.syntaxes.push_back({to_utf8(d.name()), definition_extensions(d)});
    for (const ksh::Theme& t : impl_->repo.themes()) out.theme_set.names.push_back(to_utf8(t.name()));
    return out;
}

std::vector<HighlightRange> HighlightEngine::highlight(std::string_view text, const std::string& syntax,
                                                       const std::string& theme) {
    ksh::Definition def = impl_->repo.definitionForName(QString::fromStdString(syntax));
    ksh::Theme th = impl_->repo.theme(QString::fromStdString(theme));
    if (!def.isValid() || !th.isValid()) base::fault("highlighter: a syntax or theme of the default sets is missing");

    LineHighlighter hl;
    hl.setDefinition(def);
    hl.setTheme(th);
    const QRgb normal = QColor(th.textColor(ksh::Theme::Normal)).rgba();

    std::vector<HighlightRange> out;
    ksh::State state;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        // The highlighter works on lines without their terminator; the terminator joins the
        // line's last piece.
        std::string_view content = text.substr(start, (nl == std::string_view::npos ? end : nl) - start);
        if (content.ends_with('\r')) content.remove_suffix(1);

        decode_utf8(content, impl_->line16, impl_->byte_of);
        hl.runs.clear();
        state = hl.highlightLine(impl_->line16, state);

        const auto& byte_of = impl_->byte_of;
        const int units = int(impl_->line16.size());
        const std::size_t first = out.size();
        auto emit = [&](int column, QRgb color) {
            std::size_t offset = start + byte_of[std::size_t(column)];
            // A run may start inside a surrogate pair: the later colour wins that character.
            if (out.size() > first && out.back().offset == offset) out.back().color = to_rgba8(color);
            else out.push_back({offset, to_rgba8(color)});
        };
        int covered = 0;
        for (const LineHighlighter::Run& r : hl.runs) {
            int from = std::max(r.offset, covered);
            int to = std::min(r.offset + r.length, units);
            if (to <= from) continue;
            if (from > covered) emit(covered, normal);
            emit(from, r.color);
            covered = to;
        }
        if (covered < units) emit(covered, normal);
        if (out.size() == first) emit(0, normal);  // an empty line still colours its terminator
        start = end;
    }
    return out;
}

}  // namespace renderer_core::highlight
