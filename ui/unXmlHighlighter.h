#pragma once

// XML highlighting for the code tabs' editor, a block at a time. A block's
// state carries what the next line needs of the text above it (inside a
// comment, a CDATA section, a tag...), so a quick scan without formats brings
// a far block's state up to date and only the blocks in view are formatted.

#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCharFormat>

#include <array>
#include <functional>

// XML highlighting per block. The editor says which blocks it wants formatted;
// the others keep their state and are left alone.
class TXmlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // The lexical states a line can end in.
    enum TState { StText, StComment, StCData, StTag, StValueDouble, StValueSingle, StPi, StDecl };
    enum TKind { KElement, KAttribute, KValue, KComment, KCData, KEntity, KPi, KindCount };

    static constexpr int FormattedBit = 1 << 8;
    // A longer line is scanned for its state but not formatted, nor
    // underlined by the editor: Qt splits a line's layout at each format
    // with a copy of all its items, so a formatted line of a megabyte takes
    // seconds to lay out, at every edit and paint.
    static constexpr int LongLineChars = 10000;
    static int EndState(int blockState) { return blockState < 0 ? StText : blockState & 0xF; }
    static int StartState(int blockState) {
        return blockState < 0 ? StText : (blockState >> 4) & 0xF;
    }

    explicit TXmlHighlighter(QObject* parent);

    // The state at the end of a line that starts in `state`; without a sink it
    // only scans.
    using TSink = std::function<void(int start, int length, TKind kind)>;
    static int ScanLine(QStringView text, int state, const TSink& sink = {});

    const QTextCharFormat& Format(TKind kind) const { return formats_[kind]; }

    // The editor's wish: whether a block is to be formatted now.
    std::function<bool(const QTextBlock&)> IsWanted;
    // Blocks formatted so far: the work highlighting has done.
    long long FormattedBlocks = 0;
    // Blocks handed to highlightBlock at all, formatted or left for later.
    long long VisitedBlocks = 0;

protected:
    void highlightBlock(const QString& text) override;

private:
    std::array<QTextCharFormat, KindCount> formats_;
};
