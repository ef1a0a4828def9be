#pragma once

// Page controllers: each is given a tab page and builds ordinary controls on it.
// The owner creates a controller with its page, calls Build once (the frames
// page: BuildTree) and keeps it until the window closes; the controls belong to
// the page and go with it.
//
//   THelpControl          a memo for the help text
//   TZemCodeControl       a code editor (SetCodeText, GetLines) and the document
//                         it shows
//   TMessagesControl      a page that takes submitted lines (ProcessLine, OnLine)
//   TMessagesMemoControl  an output memo above a one-line input memo; Enter
//                         submits the input, whose line goes to the top of the
//                         output
//   TAIChatControl        the chat responder's page
//   TAICommandsControl    the commands console's page
//   TAITasksControl       the tasks page (its lines go to OnLine)
//   TAIFramesControl      a tree of schemas beside a memo that shows one

#include "aiChatControl.h"
#include "aiInputHistory.h"
#include "unCodeEditor.h"
#include "unKivObject.h"
#include "zemDocumentSession.h"
#include "zemProgramFile.h"
#include "zemTasksClient.h"

#include <QPointer>
#include <QWidget>

class QMenu;
class QTableView;
class TTaskTableModel;

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TFindBar;
class TMemo;

class TKivControl {
public:
    explicit TKivControl(QWidget* sheet) : Sheet(sheet) {}
    virtual ~TKivControl() = default;
    TKivControl(const TKivControl&) = delete;
    TKivControl& operator=(const TKivControl&) = delete;

    // Nothing calls it in this program; true.
    virtual kiv::Result<bool> Teardown();
    // Builds the page's controls; the base builds nothing. True.
    virtual kiv::Result<bool> Build();

    // Hands the message to OnMessage unchanged and answers its result; 0 without
    // it. An error of the callback propagates.
    int Message(TMessageCategory category, TMessageType type, const std::string& format,
                const kiv::FormatArgs& args = {});

    QPointer<QWidget> Sheet;    // the page (owned by its page control)
    TMessageCallback OnMessage; // empty unless the owner sets it
};

class THelpControl : public TKivControl {
public:
    using TKivControl::TKivControl;
    kiv::Result<bool> Build() override;

    TMemo* Memo = nullptr; // owned by Sheet
};

// The document it shows (file, name, stamps) is its TDocumentState; the
// window's documents controller keeps it.
class TZemCodeControl : public TKivControl, public TDocumentState {
public:
    static constexpr const char* CodeFont = "Courier New";
    static constexpr const char* TextReload = "Reload";
    static constexpr const char* TextKeepMine = "Keep mine";

    using TKivControl::TKivControl;
    // The editor, above it the bar that says the file changed on disk
    // (hidden until then), and under it the find bar (hidden until asked).
    kiv::Result<bool> Build() override;

    // Splits the text at every character 0 and appends each piece as a line in
    // the narrow form, the piece after the last 0 included (so a trailing 0
    // gives an empty last line). The memo is not cleared first; the text is
    // loaded, not typed: no undo step, not modified. Nothing happens before Build.
    void SetCodeText(const std::string& text);
    // The memo's lines in the narrow form, as the interpreter takes them; none
    // before Build.
    std::optional<std::vector<std::string>> GetLines() const;
    // The text as the editor holds it (UTF-8, '\n' line ends); "" before Build.
    std::string DocumentText() const;
    bool Modified() const;
    // The bar with the text; its Reload button only when there is a file to reload.
    void ShowDiskBar(const QString& text, bool reload);
    void HideDiskBar();
    bool DiskBarShown() const;

    TCodeEditor* Memo = nullptr; // owned by Sheet
    TFindBar* FindBar = nullptr; // under the editor, owned by Sheet
    // The disk change bar and its parts, owned by Sheet.
    QWidget* DiskBar = nullptr;
    QLabel* DiskBarText = nullptr;
    QPushButton* ReloadButton = nullptr;
    QPushButton* KeepMineButton = nullptr;
};

class TMessagesControl : public TKivControl {
public:
    // (text, value) -> result: the owner's handler of submitted lines.
    using TLineCallback = std::function<int(const std::string&, std::int32_t)>;

    using TKivControl::TKivControl;

    // Hands the line to OnLine and answers its result; -1 without it.
    virtual int ProcessLine(const std::string& text, std::int32_t value);

    TLineCallback OnLine;
};

class TMessagesMemoControl : public TMessagesControl, public IConsolePage {
public:
    static constexpr int InputHeight = 20;
    // A line longer than this is cut when pasted: laying out a line of
    // hundreds of kilobytes would stall the window for seconds.
    static constexpr int InputLimit = 10000;
    static constexpr const char* TextInputCut =
        "Строка ввода не длиннее %d символов: вставленный текст из %d символов обрезан";

    using TMessagesControl::TMessagesControl;
    kiv::Result<bool> Build() override;
    // The line callback, then the text as the first line of the output.
    int ProcessLine(const std::string& text, std::int32_t value) override;

    // IConsolePage, for the line handlers of the pages below.
    int EchoLine(const std::string& text, std::int32_t value) override;
    void AppendLine(const std::string& text) override;

    // Key handlers of InputMemo: Enter submits a non-empty input (value -1)
    // and clears it; the release of Enter clears it again. With a history,
    // Up and Down recall the lines submitted before.
    bool InputKeyDown(int key);
    void InputKeyUp(int key);

    // The input's history; none unless the owner gives the page one.
    std::unique_ptr<TInputHistory> History;

    TMemo* InputMemo = nullptr;  // owned by Sheet
    TMemo* OutputMemo = nullptr; // owned by Sheet
};

class TAIChatControl : public TMessagesMemoControl {
public:
    using TMessagesMemoControl::TMessagesMemoControl;
    int ProcessLine(const std::string& text, std::int32_t value) override;
};

class TAICommandsControl : public TMessagesMemoControl {
public:
    using TMessagesMemoControl::TMessagesMemoControl;
    int ProcessLine(const std::string& text, std::int32_t value) override;
};

// The Tasks page: beside the answers, above the input, the tasks service's
// list as the tasks client (family/zemTasksClient) reads it while the service
// is on the bus (Attach). The page only shows: the client links, reads and
// parses without ever making the window wait.
class TAITasksControl : public TMessagesMemoControl {
public:
    static constexpr const char* TextAttaching = "Присоединение к объекту работы с заданиями";
    static constexpr const char* TextRemove = "Удалить задание";
    static constexpr const char* TextCopy = "Копировать текст";
    // The grip between the list and the answers.
    static constexpr int SplitterHandle = 6;

    explicit TAITasksControl(QWidget* sheet);
    ~TAITasksControl() override;
    kiv::Result<bool> Teardown() override;
    // The list beside the memo panel's output, then the report of attaching
    // to the tasks service.
    kiv::Result<bool> Build() override;

    // Follows org.zem.Tasks on the bus: the list shown is the service's list.
    void Attach();
    // Whether a tasks service is there.
    bool Attached() const;
    // Reads the list anew; a change seen while it is read is read after it.
    void Refresh();
    // The context menu of a row (removes the task, copies its text); the
    // caller shows it and deletes it.
    QMenu* MenuFor(int row);
    void RemoveTask(int row);
    void CopyText(int row);

    std::unique_ptr<TZemTasksClient> Tasks; // from Attach
    QTableView* TasksView = nullptr;        // owned by Sheet
    TTaskTableModel* TasksModel = nullptr;

private:
    // Shows the rows read, keeping the place in the list.
    void ShowRows(std::vector<TZemTaskRow> rows);
};

class TAIFramesControl : public TKivControl {
public:
    static constexpr int TreeWidth = 200;

    using TKivControl::TKivControl;

    // The tree with the items "Frame", "Code" and "Reason", and the memo. True.
    kiv::Result<bool> BuildTree();
    // Shows the frame schema for "Frame", the code schema for "Code", and
    // nothing for any other name.
    void ShowSchema(const std::string& name);
    // The tree's click: shows the schema of the selected item, if any.
    void ShowSelected();
    // A top item's schema; for an element under "Code", the code schema at
    // its declaration.
    void ShowItem(QTreeWidgetItem* item);

    QTreeWidget* Tree = nullptr; // owned by Sheet
    TMemo* Memo = nullptr;       // owned by Sheet
};
