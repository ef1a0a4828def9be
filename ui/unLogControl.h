#pragma once

// TLogControl: the log document that shows messages on screen, as a tree view
// that fills its page. Each message becomes one node at the top of the tree,
// newest first: "nn:ss:zzz [T] Cat: text" (minute, second, milliseconds of its
// arrival, type and category abbreviations). A line may also be nested under
// an earlier line by identifier. The tree keeps at most 10001 lines: a line
// that arrives while more than 10000 are shown empties it first.
//
// Usual use: Make<TLogControl>(page), Initialize (builds the tree view), then
// attach it to a log fan-out. The tree view belongs to the user-interface
// thread; a message reported from another thread is handed over to it.
//
// A long series of lines (a program's run) goes in under a TBatch: the lines
// are gathered and enter the tree together when the batch ends, so the view
// is updated once, not once per line, and only the lines that stay shown are
// built.
//
// Each line keeps the full date and time of its arrival (its tool tip), its
// type and its category (unknown for a line given to AddLine directly). The
// bar above the tree (TLogFilterBar) narrows the lines by these and by text:
// a line the filter leaves out is hidden, not removed, so it shows again when
// the filter is cleared, and lines arriving meanwhile are narrowed as they
// come. The context menu copies the selected lines, selects all, searches,
// clears the page and saves the lines it shows as a UTF-8 text file.

#include "unDateTime.h"
#include "unLogFilter.h"
#include "unLogGlobals.h"

#include <QPointer>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTreeWidgetItem;

class TLogControl : public TLogDocument {
public:
    static constexpr int MaxLines = 10000;
    static constexpr const char* TimePattern = "nn:ss:zzzz";
    // The context menu.
    static constexpr const char* TextCopy = "Копировать";
    static constexpr const char* TextSelectAll = "Выделить всё";
    static constexpr const char* TextClear = "Очистить";
    static constexpr const char* TextSaveAsText = "Сохранить как текст…";
    // The name the save offers.
    static constexpr const char* SaveName = "log.txt";

    // Where a line came from: a report of run Run at Line:Column of its program (0: none).
    struct TLineTag {
        int Run = 0;
        int Line = 0;
        int Column = 0;
    };

    explicit TLogControl(QWidget* sheet);

    // Builds the filter bar and the tree view on Sheet (once); true.
    kiv::Result<bool> Initialize() override;
    // Shows "[T] Cat: " + the filled format (unfilled when it does not fit its
    // arguments) as a new top line; 1.
    int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    // Converts the codes (an unknown code gives value 0) and shows the text; 1.
    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override;

    // Adds "time + blank + text" as the first top-level node, or as the first
    // child of the first line with parentId when there is one; its category is
    // not known. Answers the node, or nullptr when there is no tree (not built,
    // or gone with its window) or the line was handed over to the
    // user-interface thread.
    QTreeWidgetItem* AddLine(TMessageType type, int id, const std::string& text, int parentId);

    struct TLine {
        int ID = 0;
        QTreeWidgetItem* Node = nullptr; // owned by Tree
    };

    // The next line added on the user-interface thread (shown at once or
    // waiting in a batch) carries this tag.
    void TagNextLine(const TLineTag& tag);
    // Double-click or Enter on a line with a tag (Run != 0).
    std::function<void(const TLineTag&)> OnActivate;
    // Selects and shows the newest line (the top one), e.g. the report a
    // paused run reached; nothing when there is none or the filter hides it.
    void SelectNewest();
    // Lets the owner add items to the page's context menu (called each time it opens).
    std::function<void(QMenu&)> ExtendMenu;

    // Hides the lines the filter leaves out and shows the others; a line
    // stays shown while a line nested under it matches.
    void ApplyFilter(const TLogFilter& filter);
    // Selects the next (or previous) shown line holding the text, in any
    // case, from the current line on, going round the page once.
    TLogFilterBar::TFound Find(const QString& text, bool backwards);
    // The selected lines the page shows, top to bottom, one a line as shown.
    QString SelectedText() const;
    // Empties the tree and Lines, the lines waiting in a batch included.
    void Clear();
    // The lines the page shows, top to bottom: the full date and time of each,
    // a blank and its text (two blanks more per level of nesting), each ended
    // by a line feed; UTF-8.
    std::string ShownText() const;
    // Asks for a file name and writes ShownText there whole; nothing when the
    // user cancels. Raises EKivError naming the file when it cannot be written.
    void SaveAsText();
    // The context menu's items, as it opens.
    void FillMenu(QMenu& menu);

    // While one lives, the lines added on the user-interface thread without a
    // parent wait and enter the tree when the last one ends, as if added one
    // by one then (AddLine answers nullptr for them).
    class TBatch {
    public:
        explicit TBatch(TLogControl* control);
        ~TBatch();
        TBatch(const TBatch&) = delete;
        TBatch& operator=(const TBatch&) = delete;

    private:
        kiv::Ptr<TLogControl> control_;
    };

    QPointer<QWidget> Sheet;    // the page the tree is built on (owned by the window)
    std::vector<TLine> Lines;   // one per line shown since the last clearing
    QPointer<QTreeWidget> Tree; // owned by Sheet; empty before Initialize
    // Owned by Sheet; empty before Initialize.
    QPointer<TLogFilterBar> Bar;
    // The context menu's own items, owned by Tree (Copy and Select all also
    // act on their keys while the tree has the focus).
    QAction* CopyAction = nullptr;
    QAction* SelectAllAction = nullptr;
    QAction* ClearAction = nullptr;
    QAction* SaveAction = nullptr;

private:
    // What a line keeps beside its text.
    struct TLineInfo {
        kiv::TDateTime Time = 0;
        int Type = mtNone;
        int Category = TLogFilter::Any;
        TLineTag Tag;
    };
    class TItem;

    QTreeWidgetItem* AddLineOf(TMessageType type, int category, int id, const std::string& text,
                               int parentId);
    QTreeWidgetItem* AddLineNow(int id, const std::string& nodeText, int parentId,
                                const TLineInfo& info);
    // Puts the waiting lines into the tree.
    void Flush();
    void BuildTools();
    void ShowMenu(const QPoint& where);
    void Activated(QTreeWidgetItem* item);
    bool Matches(const QTreeWidgetItem* item) const;
    // Narrows a line (at row of parent) and the lines under it; answers whether it shows.
    bool Narrow(QTreeWidgetItem* item, int row, const QModelIndex& parent);
    // Narrows a new line at row of its parent; a nested one that shows brings
    // its parents back.
    void NarrowNew(QTreeWidgetItem* item, int row);
    // The index of a line found by searching its parent's rows (the root for null).
    QModelIndex IndexOf(QTreeWidgetItem* item) const;
    void SetShown(QTreeWidgetItem* item, int row, const QModelIndex& parent, bool shown);
    // The lines the page shows, in its order, with their nesting levels.
    std::vector<std::pair<QTreeWidgetItem*, int>> ShownItems() const;

    int batches_ = 0;
    std::vector<TLine> waiting_; // ID only; the texts are in waitingTexts_
    std::vector<std::string> waitingTexts_;
    std::vector<TLineInfo> waitingInfo_;
    bool clearBeforeWaiting_ = false; // the lines shown went while lines waited
    TLineTag nextTag_;                // for the next line added on the user-interface thread
    TLogFilter filter_;
    int hidden_ = 0; // lines the filter hides now
};
