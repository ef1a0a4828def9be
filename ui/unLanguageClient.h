#pragma once

// The language service at a code tab's editor (TLanguageClient), and the two
// views of its newest analysis that the window shows for the active tab: the
// outline (TOutlineTree) and the problems (TProblemsList).
//
// The client analyses the editor's text off the window's thread after a pause
// in typing; a result stands only while the text is the one it was made from,
// so the newest text's result wins and typing never waits for one. The
// commands that need the text as it is now (definition, references, rename)
// analyse it at once when the last result is older.

#include "lnService.h"
#include "unCodeEditor.h"

#include <QObject>
#include <QPointer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QCompleter;
class QKeyEvent;
class QListWidget;
class QStringListModel;
class QTimer;

// An outline symbol's places in the editor's units: the element, its name.
struct TOutlinePlace {
    int Begin = 0;
    int End = 0;
    int NameBegin = 0;
    int NameEnd = 0;
};

class TLanguageClient : public QObject {
    Q_OBJECT
public:
    // About this long of copying per event-loop turn.
    static constexpr int CopySliceMs = 8;
    // The pause in typing before the text is analysed.
    static constexpr int PauseMs = 300;
    static constexpr const char* TextComplete = "Complete";
    static constexpr const char* TextDefinition = "Go to definition";
    static constexpr const char* TextReferences = "Find references";
    static constexpr const char* TextRename = "Rename";
    static constexpr const char* TextRenameLabel = "New name:";
    static constexpr const char* TextNoDefinition = "No definition of a method or class here";
    static constexpr const char* TextNoReferences = "No method or class name here";
    // A problem's tooltip: the message and its code.
    static constexpr const char* TextTip = "%1 [%2]";

    // Made for the editor and owned by it.
    explicit TLanguageClient(TCodeEditor* editor);
    // The editor's client, or null.
    static TLanguageClient* Of(const TCodeEditor* editor);
    TCodeEditor* Editor() const { return editor_; }

    // The newest analysis of the editor's text; the text may have changed since.
    std::shared_ptr<const zem::language::TAnalysis> Latest() const { return latest_; }
    // Its outline, made off the window's thread with the analysis, and the
    // symbols' places in depth-first order.
    using TOutline = std::vector<zem::language::TSymbol>;
    std::shared_ptr<const TOutline> LatestOutline() const { return latestOutline_; }
    std::shared_ptr<const std::vector<TOutlinePlace>> OutlinePlaces() const {
        return latestPlaces_;
    }
    bool UpToDate() const;
    // An analysis of the text as it is now: the latest, or one made at once.
    std::shared_ptr<const zem::language::TAnalysis> Current();
    // Analyses the text after `delayMs` (an edit asks with the pause).
    void Schedule(int delayMs = PauseMs);
    // An analysis is under way off the window's thread.
    bool Busy() const { return running_; }
    // Analyses whose results were taken, for those who wait for one.
    int Results() const { return results_; }
    // A new analysis was taken (its problems are marked in the editor already).
    std::function<void()> OnAnalysed;

    // The editor's document position of an offset into the analysed text, and back.
    static int PositionOf(const zem::language::TAnalysis& analysis, std::size_t offset);
    static std::size_t OffsetOf(const zem::language::TAnalysis& analysis, int position);

    // Ctrl+Space: the completions at the cursor in a popup; taking one
    // replaces what is typed of it.
    void Complete();
    // F12 and Ctrl+click: the definition's name selected.
    void GoToDefinition();
    // Shift+F12: the name's places, definitions with them, in a popup list.
    void ShowReferences();
    // F2: asks the new name and renames every place as one undo step.
    void Rename();
    // '>' typed at the end of a start tag: its end tag after the cursor, as
    // one undo step. False, changing nothing, anywhere else.
    bool CloseStartTag();
    // '>' typed to end an end tag the same as the one CloseStartTag added
    // last, with only white space before that one: the added one goes, so the
    // typed one takes its place. False, changing nothing, otherwise.
    bool TypeOverEndTag();

    QAction* CompleteAction = nullptr;     // Ctrl+Space
    QAction* DefinitionAction = nullptr;   // F12
    QAction* ReferencesAction = nullptr;   // Shift+F12
    QAction* RenameAction = nullptr;       // F2
    QCompleter* Completer = nullptr;       // owned by the client
    QListWidget* ReferencesList = nullptr; // a popup, owned by the editor

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TResult {
        std::shared_ptr<const zem::language::TAnalysis> Analysis;
        std::vector<TCodeEditor::TDiagnosticMark> Marks;
        std::shared_ptr<const TOutline> Outline;
        std::shared_ptr<const std::vector<TOutlinePlace>> Places;
        std::uint64_t Revision = 0;
    };
    static TResult Analyse(std::string text, std::uint64_t revision);
    // The result taken as the newest.
    void Keep(TResult result);
    void Start();
    // Copies the editor's text a slice of lines per event-loop turn, so that
    // a long text never holds the window; an edit meanwhile starts it over.
    void CopySlice();
    // Hands the text of `revision` to an analysis on the thread pool.
    void Analyse(std::shared_ptr<const std::string> loaded, QString text, std::uint64_t revision);
    void Take(TResult result);
    void Say(const QString& text);
    // Selects the range of the analysed text and shows it.
    void Select(const zem::language::TAnalysis& analysis, zem::language::TRange range);
    void InsertCompletion(const QString& label);
    // The editor's keys: the completion popup's, and '>' (CloseStartTag).
    bool TakeKey(QKeyEvent* key);

    TCodeEditor* editor_; // the parent
    QWidget* viewport_;   // the editor's, watched for Ctrl+click
    QTimer* pause_;       // owned by the client
    QStringListModel* completions_ = nullptr;
    std::vector<zem::language::TCompletion> offered_; // what the popup shows
    int completionStart_ = -1;                        // the document position typed from
    std::shared_ptr<const zem::language::TAnalysis> latest_;
    std::shared_ptr<const TOutline> latestOutline_;
    std::shared_ptr<const std::vector<TOutlinePlace>> latestPlaces_;
    std::uint64_t latestRevision_ = 0;
    std::uint64_t seenRevision_ = 0; // the editor's text revision last heard of
    bool running_ = false;
    bool again_ = false; // the text changed while an analysis ran
    // The text being copied: the next block to take, its revision.
    QString copy_;
    int copyBlock_ = -1; // -1: no copy under way
    std::uint64_t copyRevision_ = 0;
    int results_ = 0;
    QTextCursor added_; // selects the end tag CloseStartTag added last
};

// The active tab's outline: program, classes, objects and interfaces, their
// methods and properties. It follows the cursor (the innermost element around
// it is the current item); a click or Enter goes to the element's name.
class TOutlineTree : public QTreeWidget {
    Q_OBJECT
public:
    // An item's tooltip: its whole name and its kind.
    static constexpr const char* TextTip = "%1 (%2)";
    // The item that stands for what nests below MaxDepth.
    static constexpr const char* TextDeeper = zem::language::TAnalysis::TextOutlineMore;
    // Levels shown; a deeper program shows TextDeeper under the last one. The
    // analysis cuts its outline at the same depth, so the two agree.
    static constexpr int MaxDepth = zem::language::TAnalysis::MaxOutlineDepth;

    explicit TOutlineTree(QWidget* parent);
    // Shows the client's newest analysis (nothing for null) and follows its editor.
    void Show(TLanguageClient* client);
    TLanguageClient* Client() const { return client_; }
    // The item of the innermost element around the editor's cursor made current.
    void FollowCursor();

private:
    void Go(QTreeWidgetItem* item);
    // The item's symbol's places; null when there are none.
    const TOutlinePlace* PlaceOf(const QTreeWidgetItem* item) const;

    QPointer<TLanguageClient> client_;
    // What the items show; each item keeps its symbol's index into places_.
    std::shared_ptr<const TLanguageClient::TOutline> shown_;
    // Its names are views into the text of this analysis.
    std::shared_ptr<const zem::language::TAnalysis> shownAnalysis_;
    std::shared_ptr<const std::vector<TOutlinePlace>> places_;
};

// The active tab's problems: severity, line:column, code and message; a
// double-click or Enter goes to the place. The rows are read from the
// analysis as they come into view, so a program with a hundred thousand
// problems shows them all without holding the window.
class TProblemsList : public QTreeView {
    Q_OBJECT
public:
    static constexpr const char* TextSeverity = "Severity";
    static constexpr const char* TextPlace = "Line:Column";
    static constexpr const char* TextCode = "Code";
    static constexpr const char* TextMessage = "Message";
    static constexpr const char* TextError = "Error";
    static constexpr const char* TextWarning = "Warning";

    explicit TProblemsList(QWidget* parent);
    void Show(TLanguageClient* client);
    TLanguageClient* Client() const { return client_; }
    // A row's text, as shown.
    QString Text(int row, int column) const;
    int Count() const;

private:
    class TModel;
    void Go(const QModelIndex& index);

    QPointer<TLanguageClient> client_;
    TModel* model_; // owned by the view
};
