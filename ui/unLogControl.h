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

#include "unLogGlobals.h"

#include <QPointer>
#include <QTreeWidget>

#include <string>
#include <vector>

class QTreeWidgetItem;

class TLogControl : public TLogDocument {
public:
    static constexpr int MaxLines = 10000;
    static constexpr const char* TimePattern = "nn:ss:zzzz";

    explicit TLogControl(QWidget* sheet);

    // Builds the tree view on Sheet (once); true.
    kiv::Result<bool> Initialize() override;
    // Shows "[T] Cat: " + the filled format (unfilled when it does not fit its
    // arguments) as a new top line; 1.
    int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    // Converts the codes (an unknown code gives value 0) and shows the text; 1.
    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override;

    // Adds "time + blank + text" as the first top-level node, or as the first
    // child of the first line with parentId when there is one. Answers the node,
    // or nullptr when there is no tree (not built, or gone with its window) or
    // the line was handed over to the user-interface thread.
    QTreeWidgetItem* AddLine(TMessageType type, int id, const std::string& text, int parentId);

    struct TLine {
        int ID = 0;
        QTreeWidgetItem* Node = nullptr; // owned by Tree
    };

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

private:
    QTreeWidgetItem* AddLineNow(int id, const std::string& nodeText, int parentId);
    // Puts the waiting lines into the tree.
    void Flush();

    int batches_ = 0;
    std::vector<TLine> waiting_; // ID only; the texts are in waitingTexts_
    std::vector<std::string> waitingTexts_;
    bool clearBeforeWaiting_ = false; // the lines shown went while lines waited
};
