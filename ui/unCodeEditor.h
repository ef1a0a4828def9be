#pragma once

// The code tabs' editor: a memo (so the pages' line operations still apply)
// with a line-number gutter, the current line marked, XML highlighting, find
// and replace (through the find bar under it, unFindBar) and go to line, tabs
// of two spaces, and wrapping only when asked for. The gutter also shows
// breakpoints (a click sets or clears one), where a paused run waits and where
// a run found the text not well-formed.
//
// Enter starts the new line at the element's depth (see IndentAfter), and
// between a start tag and an end tag puts the end tag on a line of its own
// below; Ctrl+Y redoes, as Ctrl+Shift+Z does; Ctrl+wheel zooms
// (OnZoomChanged tells it).
//
// Highlighting is lazy: only the blocks on screen (and a margin around them)
// are formatted, when they come into view. What a block's highlighting needs
// from the text above it (inside a comment, a CDATA section, a tag...) is
// kept in the block's state and brought up to date by a quick scan without
// formats, so a program of any size opens without formatting all of it.
//
// SetDocumentText loads a text as it is (no narrow form, no undo history,
// not modified); DocumentText answers it with '\n' line ends.

#include "unMemo.h"
#include "unXmlHighlighter.h"
#include "zemEditLock.h"

#include <QPointer>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QTextBlock;
class QTimer;
class TFindBar;

class TCodeEditor : public TMemo {
    Q_OBJECT
public:
    // Blocks formatted beyond the visible ones, above and below.
    static constexpr int Margin = 20;
    // Lines whose states one turn of HighlightVisible scans at most (about
    // 15 ms); farther down, the scan goes on in the next turns.
    static constexpr int ScanPerTurn = 20000;
    static constexpr const char* TextFind = "Find";
    static constexpr const char* TextFindNext = "Find next";
    static constexpr const char* TextFindPrevious = "Find previous";
    static constexpr const char* TextReplace = "Replace";
    static constexpr const char* TextGoToLine = "Go to line";
    // Zoom: steps of one unit of the editor's own font size (a point, or a
    // pixel for a font sized in pixels, as the window's is).
    static constexpr int ZoomMin = -3;
    static constexpr int ZoomMax = 24;

    explicit TCodeEditor(QWidget* parent);

    // Replaces the text (kept as it is), forgets the undo history and the
    // modified mark, and puts the cursor at the start.
    void SetDocumentText(const QString& text);
    // The same for a text in UTF-8 with '\n' line ends, without holding the
    // window however long it is: the start at once, the rest a piece per
    // event-loop turn. The editor takes no typing and is not highlighted until
    // the whole text is in. A `modified` text (a recovered edit) keeps the
    // modified mark throughout.
    void LoadDocumentText(std::string text, bool modified = false);
    // The text is still being read elsewhere: the editor stays empty and
    // takes no typing until LoadDocumentText brings it. FinishLoading calls
    // `wait` meanwhile, which is to bring it (or leave the editor empty).
    void AwaitText(std::function<void()> wait);
    bool Loading() const { return pending_ != nullptr || awaited_ != nullptr; }
    // The text LoadDocumentText was given, while the document holds it
    // unchanged (lines the document makes of "\n" only, no edit since):
    // what the document would give back, without copying it out. Empty
    // otherwise.
    std::shared_ptr<const std::string> LoadedText() const { return Loading() ? nullptr : loaded_; }
    // Puts the rest of a text being loaded in at once.
    void FinishLoading();
    // Called once when the text being loaded is whole in the document; a
    // text SetDocumentText puts in its place drops it.
    std::function<void()> OnLoaded;
    // The whole text, a text being loaded included.
    QString DocumentText() const;

    // The find bar: its find field (seeded from a selection within a line),
    // with the replace row for Replace. FindNext and FindPrevious select the
    // next or previous match; with nothing to find, they are Find. Nothing
    // without a bar.
    void Find();
    void Replace();
    void FindNext();
    void FindPrevious();
    // Asks for a line number and goes there.
    void GoToLine();
    // Moves the cursor to a line and column (both from 1, clamped) and shows
    // it; the editor takes the focus when asked to.
    void MoveCursorTo(int line, int column, bool focus = true);

    // Breakpoints, by line (from 1): a run pauses before the first element
    // that starts on one. Each stays with its line as lines above it are
    // added or removed; a text put in anew has none.
    void ToggleBreakpoint(int line);
    bool HasBreakpoint(int line) const;
    std::vector<int> Breakpoints() const;
    void SetBreakpoints(const std::vector<int>& lines);
    // A breakpoint was set or cleared by the user.
    std::function<void()> OnBreakpointsChanged;

    // Where a paused run waits: the construct starting at line:column (column
    // counted in characters, as a run counts them) is highlighted and shown,
    // its line marked in the gutter. A line of 0 clears it.
    void SetRunPlace(int line, int column);
    // A parse error's place: marked in the gutter and underlined, until the
    // text is edited or another place is set. A line of 0 clears it.
    void SetErrorPlace(int line, int column);
    int ErrorLine() const;
    int RunLine() const;
    // Selects the construct that starts at line:column (a start tag up to its
    // '>', a comment, a CDATA section, an instruction or a reference) and
    // shows it; the editor takes the focus when asked to.
    void SelectConstructAt(int line, int column, bool focus = true);
    // The document position of a character column (from 1) on a line (from 1).
    int PositionOf(int line, int column) const;

    // The font's size in steps from the editor's own (clamped to ZoomMin..ZoomMax).
    int Zoom() const { return zoom_; }
    void SetZoom(int steps);
    // Ctrl+wheel changed the zoom; the argument is the new one.
    std::function<void(int zoom)> OnZoomChanged;
    // Long lines wrap at the editor's width; each line keeps one number.
    void SetWordWrap(bool wrap);
    bool WordWrap() const { return lineWrapMode() != QPlainTextEdit::NoWrap; }
    // The cursor's column in characters, from 1 (a tab is one).
    int CursorColumn() const;
    // The indentation of a line that Enter starts after `line` (the text left
    // before the cursor): that line's own, plus a level when it opens an
    // element it does not close.
    static QString IndentAfter(QStringView line);

    // Formats the blocks in view (done on every repaint; public for tests).
    void HighlightVisible();

    TXmlHighlighter* Highlighter() const { return highlighter_; }
    int GutterWidth() const;
    // Where the count of a replace all is said when the find bar was closed
    // meanwhile; a status bar, or nothing.
    std::function<void(const QString&)> OnStatus;

    // The numbers of the first and last blocks in view.
    std::pair<int, int> VisibleBlocks() const;
    // The find bar's marks, shown with the editor's own.
    void SetSearchMarks(QList<QTextEdit::ExtraSelection> marks);
    // A problem the language service found, as document positions. Marks
    // move with the edits around them until the next SetDiagnostics; only
    // those near the view are underlined, so any number costs the same.
    struct TDiagnosticMark {
        int Begin = 0;
        int End = 0;
        bool Error = false;
        QString Text; // the tooltip: the message and its code
    };
    // Sorted by Begin.
    void SetDiagnostics(std::vector<TDiagnosticMark> marks);
    const std::vector<TDiagnosticMark>& Diagnostics() const { return diagnostics_; }
    // The gutter's mark of a line (from 1): none, a warning or an error.
    enum class TLineMark { None, Warning, Error };
    TLineMark DiagnosticMarkOf(int line) const;
    // More items for the context menu (the language's commands).
    QList<QAction*> MenuActions;
    // Keys a helper takes before the editor (the language's): true when it
    // took the key, accepted or left ignored for a popup to handle.
    std::function<bool(QKeyEvent*)> KeyFilter;
    // Changes with every change of the text, not with its highlighting.
    std::uint64_t TextRevision() const { return textRevision_; }
    // Set while an edit goes on in slices (the find bar's replace all, an
    // undo of one): it ends the edit at once, for whoever wants the whole
    // text (FinishLoading, DocumentText).
    std::function<void()> FinishSlicedEdit;
    // Who holds the text against typing; the editor is read-only while anyone does.
    TEditLock EditLock;

    // An edit of many places (replace all, rename), which may be many of the
    // document's undo steps (replace all's slices), is undone and redone as
    // one: a slice of time per event-loop turn, the editor read-only
    // meanwhile, the selection put back as it was before the edit (undo) or
    // after it (redo). The document's steps between the two calls make it.
    void BeginCompoundEdit();
    void EndCompoundEdit();
    // Ctrl+Z; Ctrl+Shift+Z and Ctrl+Y; the context menu's items.
    void Undo();
    void Redo();
    // An undo or a redo of a compound edit going on.
    bool Undoing() const { return undoTo_ >= 0; }
    // Time of one slice of an undo or redo, in milliseconds.
    static constexpr int UndoSliceMs = 8;
    QPointer<TFindBar> FindBar; // set by the bar, which the page owns

    QAction* FindAction = nullptr;         // Ctrl+F
    QAction* ReplaceAction = nullptr;      // Ctrl+H
    QAction* FindNextAction = nullptr;     // F3
    QAction* FindPreviousAction = nullptr; // Shift+F3
    QAction* GoToLineAction = nullptr;     // Ctrl+G

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Enter: the selection replaced by a line break and the new line's
    // indentation, as one undo step.
    void NewIndentedLine();
    friend class TLineGutter;
    void PaintGutter(QPaintEvent* event);
    void GutterClicked(int y);
    // The end of the construct starting at position (exclusive).
    int ConstructEnd(int position) const;
    // The construct at line:column selected, the cursor at its start.
    QTextCursor ConstructAt(int line, int column);
    void UpdateMarks();
    // The marks whose text starts in [from, to), as indexes into diagnostics_.
    std::pair<std::size_t, std::size_t> DiagnosticsIn(int from, int to) const;
    // The tooltip of the marks at a document position, or of a whole block.
    QString DiagnosticTip(int from, int to) const;
    void UpdateGutterWidth();
    void MarkCurrentLine();
    void TextChanged(int position, int removed, int added);
    // Appends pieces of a text being loaded for about a slice of time, or all
    // of them; at the end the editor is as SetDocumentText leaves it.
    void AppendPieces(bool all);
    // Forgets the rest of a text being loaded; typing and undo come back.
    void EndLoading();
    // The text being loaded is whole: OnLoaded, once.
    void Loaded();
    // Whether the highlighter hears of edits; not while a text is loaded.
    void ListenToEdits(bool listen);
    // Formats the blocks from `block` to number `to` that are not formatted
    // for the state they start in; answers the block after them.
    QTextBlock FormatWindow(QTextBlock block, int state, int to);
    // Undoes or redoes the document's steps down or up to `to`, in slices,
    // and then puts the selection back.
    void Retrace(int to, std::pair<int, int> selection);
    // Undoes (or redoes) the document's steps of a compound edit for about a
    // slice of time, or all of them; at the end the selection is put back.
    void UndoSlice(bool all);

    QWidget* gutter_;              // owned by the editor (Qt parent)
    TXmlHighlighter* highlighter_; // owned by the editor (Qt parent)
    int wantedFirst_ = -1;         // block numbers the highlighter formats now
    int wantedLast_ = -1;
    int validUpTo_ = 0;                          // blocks before it have up-to-date states
    bool highlighting_ = false;                  // format changes of our own are no edits
    std::shared_ptr<const std::string> pending_; // a text being loaded; none when none
    std::shared_ptr<const std::string> loaded_;  // see LoadedText
    std::function<void()> awaited_;              // see AwaitText
    std::size_t pendingAt_ = 0;                  // what of it is in the document
    bool loadedModified_ = false;                // see LoadDocumentText
    int loadingBlocks_ = 0;                      // the lines of a text being loaded, for the gutter
    bool scanQueued_ = false;                    // HighlightVisible comes again to go on scanning
    // Cursors move with edits: the places stay on their text.
    QTextCursor runPlace_;   // selects the construct a paused run waits before
    QTextCursor errorPlace_; // the character a parse error points at
    int zoom_ = 0;
    int wheelRest_ = 0; // the part of a wheel step not zoomed yet (fine-grained wheels)
    QList<QTextEdit::ExtraSelection> searchMarks_; // see SetSearchMarks
    std::vector<TDiagnosticMark> diagnostics_;     // see SetDiagnostics
    std::uint64_t textRevision_ = 0;
    // Compound edits, by the document's undo steps they span (its count of
    // undo steps before and after each), in order; the selection before and after.
    struct TCompound {
        int From = 0;
        int To = 0;
        std::pair<int, int> Before; // anchor, position
        std::pair<int, int> After;
    };
    std::vector<TCompound> compounds_;
    int compoundFrom_ = -1;              // a compound edit begun: its first step
    std::pair<int, int> compoundBefore_; // and the selection then
    int knownSteps_ = 0;                 // the document's undo steps when last seen
    QTimer* undoer_;                     // owned by the editor
    int undoTo_ = -1;                    // an undo or redo going on: the step it goes to
    std::pair<int, int> undoSelection_;  // and the selection it puts back
};
