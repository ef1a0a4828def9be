/*
 * Colours XML one text block at a time, carrying the lexical state across lines. TLineScan walks a
 * line as a small state machine over text, tags, quoted values, comments, CDATA, processing
 * instructions and declarations. It hands each marked span to an optional sink and returns the
 * state the line ends in. highlightBlock packs that end state, the start state shifted left by
 * four, and FormattedBit into the block state, so the next block resumes where this one stopped.
 * Unwanted blocks keep their old state, and lines over LongLineChars are scanned without formats.
 */
#include "unXmlHighlighter.h"

#include <algorithm>

namespace {

// Any character except whitespace and the markup delimiters counts as a name character, so names
// are read loosely.
bool IsNameChar(QChar c) {
    return !c.isSpace() && c != u'>' && c != u'/' && c != u'=' && c != u'"' && c != u'\'' &&
           c != u'<';
}

QTextCharFormat MakeFormat(QColor colour, bool bold = false, bool italic = false) {
    QTextCharFormat format;
    format.setForeground(colour);
    if (bold)
        format.setFontWeight(QFont::Bold);
    format.setFontItalic(italic);
    return format;
}

} // namespace

// There is one format per TKind, indexed by the enum; only element names are bold and only
// comments italic.
TXmlHighlighter::TXmlHighlighter(QObject* parent) : QSyntaxHighlighter(parent) {
    formats_[KElement] = MakeFormat(QColor(0x1F, 0x4E, 0x79), true);
    formats_[KAttribute] = MakeFormat(QColor(0x9C, 0x2A, 0x00));
    formats_[KValue] = MakeFormat(QColor(0x1A, 0x1A, 0xA6));
    formats_[KComment] = MakeFormat(QColor(0x70, 0x70, 0x70), false, true);
    formats_[KCData] = MakeFormat(QColor(0x00, 0x70, 0x7A));
    formats_[KEntity] = MakeFormat(QColor(0x8B, 0x00, 0x8B));
    formats_[KPi] = MakeFormat(QColor(0x5A, 0x5A, 0x5A));
}

#include <algorithm>

namespace {

// One line's scan: where it is, the state it is in, and where the marks go.
class TLineScan {
public:
    using TKind = TXmlHighlighter::TKind;

    TLineScan(QStringView text, int state, const TXmlHighlighter::TSink& sink)
        : text_(text), n_(text.size()), state_(state), sink_(sink) {}

    // Every Step moves i_ forward at least one character or reaches the line's end, so the loop
    // always finishes.
    int Run() {
        while (i_ < n_)
            Step();
        return state_;
    }

private:
    void Step() {
        switch (static_cast<TXmlHighlighter::TState>(state_)) {
        case TXmlHighlighter::StComment:
            Until(u"-->", TXmlHighlighter::KComment);
            break;
        case TXmlHighlighter::StCData:
            Until(u"]]>", TXmlHighlighter::KCData);
            break;
        case TXmlHighlighter::StPi:
            Until(u"?>", TXmlHighlighter::KPi);
            break;
        case TXmlHighlighter::StDecl:
            Until(u">", TXmlHighlighter::KPi);
            break;
        case TXmlHighlighter::StValueDouble:
        case TXmlHighlighter::StValueSingle:
            Value();
            break;
        case TXmlHighlighter::StTag:
            Tag();
            break;
        case TXmlHighlighter::StText:
            Text();
            break;
        }
    }

    void Mark(qsizetype start, qsizetype length, TKind kind) {
        if (sink_ && length > 0)
            sink_(static_cast<int>(start), static_cast<int>(length), kind);
    }

    // Runs to `close` (which ends the state) or to the end of the line.
    void Until(QStringView close, TKind kind) {
        const qsizetype end = text_.indexOf(close, i_);
        // A missing close marks the rest of the line and keeps the state for the next line. For
        // example, "a -->b" in StComment finds the close at 2, marks 0 to 5 as comment, and
        // returns to StText at 5.
        const qsizetype stop = end < 0 ? n_ : end + close.size();
        Mark(i_, stop - i_, kind);
        i_ = stop;
        if (end >= 0)
            state_ = TXmlHighlighter::StText;
    }

    void Value() {
        // The state remembers which quote opened the value, so an apostrophe inside a
        // double-quoted value does not end it.
        const QChar quote = state_ == TXmlHighlighter::StValueDouble ? u'"' : u'\'';
        const qsizetype end = text_.indexOf(quote, i_);
        const qsizetype stop = end < 0 ? n_ : end + 1;
        Mark(i_, stop - i_, TXmlHighlighter::KValue);
        i_ = stop;
        if (end >= 0)
            state_ = TXmlHighlighter::StTag;
    }

    void Tag() {
        const QChar c = text_[i_];
        // Whitespace and '=' are skipped unmarked; the name branch would otherwise mark each one
        // as a one-character stray attribute.
        if (c.isSpace() || c == u'=') {
            ++i_;
        } else if (c == u'>') {
            Mark(i_++, 1, TXmlHighlighter::KElement);
            state_ = TXmlHighlighter::StText;
        } else if (c == u'/' && i_ + 1 < n_ && text_[i_ + 1] == u'>') {
            Mark(i_, 2, TXmlHighlighter::KElement);
            i_ += 2;
            state_ = TXmlHighlighter::StText;
        } else if (c == u'"' || c == u'\'') {
            state_ = c == u'"' ? TXmlHighlighter::StValueDouble : TXmlHighlighter::StValueSingle;
            Mark(i_++, 1, TXmlHighlighter::KValue);
        } else {
            const qsizetype start = i_;
            SkipName();
            if (i_ == start)
                ++i_; // a stray character
            Mark(start, i_ - start, TXmlHighlighter::KAttribute);
        }
    }

    void Text() {
        // Plain text gets no format; the scan stops only at '<' or '&'.
        while (i_ < n_ && text_[i_] != u'<' && text_[i_] != u'&')
            ++i_;
        if (i_ >= n_)
            return;
        if (text_[i_] == u'&') {
            Entity();
            return;
        }
        const QStringView rest = text_.mid(i_);
        // The order matters: '<!--' and '<![CDATA[' must be tried before the bare '<!' they begin
        // with.
        if (Opens(rest, u"<!--", TXmlHighlighter::KComment, TXmlHighlighter::StComment) ||
            Opens(rest, u"<![CDATA[", TXmlHighlighter::KCData, TXmlHighlighter::StCData) ||
            Opens(rest, u"<?", TXmlHighlighter::KPi, TXmlHighlighter::StPi) ||
            Opens(rest, u"<!", TXmlHighlighter::KPi, TXmlHighlighter::StDecl))
            return;
        const qsizetype start = i_;
        // A closing tag's '</' is taken whole, so it and the name are marked as one element span.
        i_ += rest.startsWith(u"</") ? 2 : 1;
        SkipName();
        Mark(start, i_ - start, TXmlHighlighter::KElement);
        state_ = TXmlHighlighter::StTag;
    }

    // A construct that starts with `open` here: marked, and its state entered.
    bool Opens(QStringView rest, QStringView open, TKind kind, TXmlHighlighter::TState state) {
        if (!rest.startsWith(open))
            return false;
        Mark(i_, open.size(), kind);
        i_ += open.size();
        state_ = state;
        return true;
    }

    void Entity() {
        // Only as far as a reference can reach: a line of ampersands without
        // a semicolon must not be searched to its end from each of them.
        const QStringView near = text_.mid(i_, std::min<qsizetype>(33, n_ - i_));
        const qsizetype semicolon = near.indexOf(u';');
        const qsizetype space = near.indexOf(u' ');
        // A reference needs at least one character before ';' and no space ahead of it; otherwise
        // only the '&' is skipped. For example, "&amp; x" marks five characters, while "&; x" and
        // "& x;" mark none.
        const bool entity = semicolon > 1 && (space < 0 || space > semicolon);
        const qsizetype length = entity ? semicolon + 1 : 1;
        if (entity)
            Mark(i_, length, TXmlHighlighter::KEntity);
        i_ += length;
    }

    void SkipName() {
        while (i_ < n_ && IsNameChar(text_[i_]))
            ++i_;
    }

    const QStringView text_;
    const qsizetype n_;
    qsizetype i_ = 0;
    int state_;
    // The sink is held by reference; ScanLine's argument outlives the scan because the scan ends
    // within the call.
    const TXmlHighlighter::TSink& sink_;
};

} // namespace

int TXmlHighlighter::ScanLine(QStringView text, int state, const TSink& sink) {
    return TLineScan(text, state, sink).Run();
}

void TXmlHighlighter::highlightBlock(const QString& text) {
    ++VisitedBlocks;
    // When IsWanted is unset, every block is formatted.
    if (IsWanted && !IsWanted(currentBlock())) {
        // Left for later: the block keeps what it had, so nothing cascades.
        setCurrentBlockState(currentBlockState());
        return;
    }
    // The low four bits of the previous block give this line's start state; a block never
    // highlighted reads -1 and starts in StText.
    const int start = EndState(previousBlockState());
    // Long lines still compute their end state, so the blocks below stay correct, but they are not
    // counted in FormattedBlocks.
    if (text.size() > LongLineChars) {
        setCurrentBlockState(ScanLine(text, start) | start << 4 | FormattedBit);
        return;
    }
    const int end = ScanLine(text, start, [this](int from, int length, TKind kind) {
        setFormat(from, length, formats_[kind]);
    });
    // For example, a line starting in StComment (1) and ending in StTag (3) stores 3 | 16 | 256 =
    // 275. EndState then reads 275 & 0xF = 3, and StartState reads (275 >> 4) & 0xF = 1.
    setCurrentBlockState(end | start << 4 | FormattedBit);
    ++FormattedBlocks;
}
