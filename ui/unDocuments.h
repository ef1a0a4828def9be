#pragma once

// The code tabs as documents: the File menu's actions, the recent files, the
// modified mark, the "save, discard or cancel" question, the recovery copies
// and the open tabs kept in the configuration ("Documents", next to
// "FormMain"). It owns the code tabs; what it needs of the window that holds
// it comes through a TDocumentsHost, so it knows nothing else of the window.
// It watches the tabs' files: a save asks before it writes over a file that
// changed on disk, an unmodified tab takes the disk's new text by itself and a
// modified one shows a bar that offers to reload it.
//
// Usual use (the window): construct after the menus, CreateMenuItems, Restore
// once the configuration is open, QueryClose from the close event,
// PrepareShutdown when a signal closes the window (nothing may be asked), and
// Finish among the closing steps, before the configuration is written.

#include "unAsk.h"
#include "unFormat.h"
#include "unKivEnums.h"
#include "unXmlDom.h"
#include "zemDocumentRecovery.h"
#include "zemDocumentSession.h"
#include "zemOpenFiles.h"
#include "zemProgramFile.h"
#include "zemRecovery.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QStatusBar;
class QTabWidget;
class QWidget;
class TCodeEditor;
class TZemCodeControl;
struct TRunError;

// What the documents need of the window that holds them.
struct TDocumentsHost {
    // Parent of every box, and closed by "Quit".
    QWidget* Window = nullptr;
    // The page control the code tabs join, before its other pages.
    QTabWidget* Pages = nullptr;
    // Adds a code page with the caption to Pages and answers it.
    std::function<QWidget*(const std::string& caption)> AddPage;
    // The window's log: a format and its arguments.
    std::function<void(TMessageType, const std::string& format, const kiv::FormatArgs&)> Message;
    // A line for the user on the messages page, beside the log.
    std::function<void(const std::string& line)> Notice;
    // The configuration's root element, or none while there is no configuration.
    std::function<kiv::Ptr<IXMLNode>()> ConfigRoot;
    // What WindowTitle answers may have changed (another tab, an edit, a save).
    std::function<void()> TitleChanged;
    // Where passing texts show (the editor's "not found", ...).
    QStatusBar* Status = nullptr;
    // The File menu and the items whose actions the documents give.
    QMenu* FileMenu = nullptr;
    QAction* CreateItem = nullptr;
    QAction* OpenItem = nullptr;
    QAction* SaveItem = nullptr;
    QAction* CloseItem = nullptr;
    // A code tab was built, before it takes its text: the window's view
    // settings (zoom, wrapping) and its watchers join it here.
    std::function<void(TZemCodeControl*)> TabCreated;
};

// A QObject for its connections' lifetime; it has no signals of its own.
class TDocuments : public QObject {
public:
    static constexpr const char* Section = TDocumentSession::Section;
    static constexpr int RecentLimit = TDocumentSession::RecentLimit;
    static constexpr int RecoveryIdleMs = 10000;
    static constexpr const char* NewName = "Program";
    static constexpr const char* ModifiedMark = "*";
    // The window's title: the active code tab's name, its mark, then the caption.
    static constexpr const char* TitleSeparator = " — ";
    static constexpr const char* TextSaveAll = "Sa&ve All";
    // A code editor's accessible name: the tab's caption after it.
    static constexpr const char* TextEditorName = "Code: ";
    static constexpr const char* TextCloseTab = "Close the tab";
    // Under the program's home folder: the files each live window has open.
    static constexpr const char* OpenFilesFolder = "OpenFiles/";
    // Larger files are read and decoded off the window's thread; their tab
    // shows at once and takes the text when it is there.
    static constexpr std::uint64_t ReadAtOnceSize = 1 << 20;
    // The files are looked at this long after the first event of a burst (a
    // save is several).
    static constexpr int DiskCheckDelayMs = 200;

    static constexpr const char* TextSaveQuestion = "Save the changes to \"%1\"?";
    static constexpr const char* TextSaveManyQuestion =
        "Save the changes to these programs? The changes of those left unticked are lost.";
    static constexpr const char* TextDiskConflictQuestion =
        "\"%1\" changed on disk since it was opened or saved. Overwrite it with this text, save "
        "this text elsewhere, or reload the file from disk and drop the changes?";
    static constexpr const char* TextDiskChanged = "The file changed on disk.";
    static constexpr const char* TextDiskDeleted =
        "The file was deleted on disk. Saving writes it again.";
    static constexpr const char* TextLargeQuestion =
        "\"%1\" is %2 MiB, larger than 64 MiB; opening it may take a while. Open it anyway?";
    static constexpr const char* TextUnencodableQuestion =
        "Line %1, column %2: the character %3 cannot be written in Windows-1251, the encoding "
        "\"%4\" declares. Write such characters as character references (&#N;)?";
    static constexpr const char* TextNotWellFormed =
        "Программа не является правильным XML: строка %1, столбец %2: %3";
    static constexpr const char* TextOpened = "Opened \"%s\"";
    static constexpr const char* TextLeftoverRemoved =
        "Removed \"%s\", left behind by a save that did not finish";
    static constexpr const char* TextOpenElsewhere =
        "\"%1\" is open in another window. Open a read-only view of it, or open it for editing "
        "anyway?";
    static constexpr const char* ReadOnlyMark = " (read-only)";
    // A tab on a file that is not there yet, until its first save creates it.
    static constexpr const char* NewFileMark = " (new)";
    static constexpr const char* TextMissingFile =
        "Файла \"%s\" нет: он открыт в новой вкладке и будет создан при первом сохранении";
    static constexpr const char* TextCreated = "Создан файл \"%s\"";
    static constexpr const char* TextOpenFilesFailed =
        "Cannot keep the list of this window's open files: %s";
    static constexpr const char* TextSaved = "Saved \"%s\"";
    static constexpr const char* TextReloaded = "Reloaded \"%s\": it changed on disk";
    static constexpr const char* TextChangedKept =
        "\"%s\" changed on disk; its tab keeps the unsaved changes until you choose";
    static constexpr const char* TextDeletedOnDisk =
        "\"%s\" was deleted on disk; its tab stays, and saving writes the file again";
    static constexpr const char* TextWrittenAgain =
        "\"%s\" was gone from disk; it is written again";
    static constexpr const char* TextReloadFailed = "The file changed on disk cannot be read: %s";
    static constexpr const char* TextVanished = "The file \"%s\" of an open tab is gone; its tab "
                                                "is not restored";
    static constexpr const char* TextRecovered =
        "The unsaved text of \"%s\" was recovered from the recovery folder";
    static constexpr const char* TextRecoveryUnread =
        "A recovery file could not be read and stays where it is: \"%s\"";
    static constexpr const char* TextRecoveryFailed =
        "Cannot write the recovery copy of \"%s\": %s";
    static constexpr const char* TextRecoveryWritten =
        "Unsaved texts written to the recovery folder: %d";
    static constexpr const char* TextRecoveryOff = "Crash copies of unsaved programs are off: %s";
    static constexpr const char* TextLargeRecoveredQuestion =
        "The unsaved text of \"%1\" in the recovery folder is %2 MiB, larger than 64 MiB; "
        "opening it may take a while. Open it anyway?";
    static constexpr const char* TextRecoveryLeft =
        "The unsaved text of \"%s\" stays in the recovery folder, not opened: %s";
    static constexpr const char* TextRecoveryNotWanted = "the user chose not to open it";

    explicit TDocuments(TDocumentsHost host);
    ~TDocuments() override;

    // Adds a central tab page with the caption, builds a code page on it and
    // appends it to CodeTabs.
    TZemCodeControl* AddCodeTab(const std::string& caption);
    // The code tab whose page is the active centre page, or nullptr.
    TZemCodeControl* CurrentCodeTab() const;
    // The open code tab with this editor, or nullptr.
    TZemCodeControl* TabOf(const TCodeEditor* editor) const;
    // Makes the tab the active centre page.
    void Show(TZemCodeControl* tab) { Activate(tab); }
    // The centre page `step` pages after the active one (before it when
    // negative), round the ends; a code tab takes the keyboard focus.
    void SwitchPage(int step);
    // "name* — caption" while a code tab is the active centre page, else the caption.
    QString WindowTitle(const QString& caption) const;

    // Adds "Save As…", "Save All", "Recent" and "Quit" to the File menu, binds
    // the items and gives them their keys and mnemonics; the keys that go from
    // page to page (Ctrl+PgUp/PgDn, Ctrl+Tab/Ctrl+Shift+Tab) act in the window.
    void CreateMenuItems();
    // The tabs kept in the configuration (the samples on a fresh one), then
    // the texts left in the recovery folder by workbenches that are gone.
    void Restore();

    // "Create": a new empty tab "Program<N>".
    TZemCodeControl* New();
    // A new empty tab named after a file that is not there yet, said in the
    // log and on the messages page; the tab keeps the path and is marked new,
    // so its first save writes there without asking and says that it created
    // the file. A tab already on that path is activated instead.
    TZemCodeControl* NewForFile(const QString& path);
    // "Open": asks for files and opens them.
    void Open();
    // Opens each file in a tab, or activates its tab when it is open; the
    // last one becomes the active tab. A file that cannot be opened is
    // reported (log and box) and the others still open. Answers the last tab.
    TZemCodeControl* OpenFiles(const QStringList& paths);
    TZemCodeControl* OpenFile(const QString& path);
    // Saves the tab to its file, asking for one when it has none. False when
    // the user cancelled or the save failed (reported; the tab stays modified).
    bool Save(TZemCodeControl* tab);
    bool SaveAs(TZemCodeControl* tab);
    // Saves every modified tab in the order of the tabs, asking a file for
    // those that have none; false at the first that is cancelled or fails.
    bool SaveAll();
    // `askIfChanged`: a file that changed on disk since it was read or saved
    // is asked about first (overwrite, save elsewhere or reload).
    bool SaveTo(TZemCodeControl* tab, const std::string& path, bool askIfChanged = true);
    // Asks about a modified tab, then closes it; false when cancelled.
    bool CloseTab(TZemCodeControl* tab);
    // The tab's file is read again and replaces its text (the user chose to
    // drop the edits): at once when small, else when the read is done.
    void Reload(TZemCodeControl* tab);
    // The bar's "Keep mine": the disk's version is taken as known, so that the
    // next save does not ask again for it.
    void KeepMine(TZemCodeControl* tab);
    // Asks about the modified tabs: one of them as CloseTab does, several in
    // one question that lists them. False when the user cancels or a save
    // fails. Without a question after PrepareShutdown.
    bool QueryClose();
    // A signal closes the window: the modified tabs go to the recovery folder
    // and the close asks nothing.
    void PrepareShutdown();
    // The open tabs into the configuration; the recovery copies of modified
    // tabs written (they come back at the next start), the others removed.
    void Finish();
    // Writes the copies of modified tabs edited since their last copy.
    void WriteRecovery();

    // A run failed at a place in the program: the tab's cursor goes there, the
    // error goes to the log as it is and the box says it in plain words.
    void ShowProgramError(TZemCodeControl* tab, const TRunError& error);

    // Enables what can act now, and the tab's caption with its mark.
    void UpdateActions();
    void UpdateCaption(TZemCodeControl* tab);
    // A tab opened as a read-only view: its editor takes no typing and Save
    // asks for another file.
    bool ReadOnlyView(const TZemCodeControl* tab) const;
    // A tab on a file that its first save creates.
    bool NewFile(const TZemCodeControl* tab) const { return newFiles_.count(tab) > 0; }
    QStringList RecentFiles() const;
    const TRecoveryStore& Recovery() const { return recovery_.Store(); }

    std::vector<std::unique_ptr<TZemCodeControl>> CodeTabs; // in creation order
    // Owned by the window's File menu (Qt parents).
    QAction* SaveAsItem = nullptr;
    QAction* SaveAllItem = nullptr;
    QAction* QuitItem = nullptr;
    QMenu* RecentMenu = nullptr;
    // In no menu, owned by the window.
    QAction* NextPageItem = nullptr;
    QAction* PreviousPageItem = nullptr;
    QTimer RecoveryTimer; // single shot, restarted by every edit

protected:
    // A middle click on a code tab closes it.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // A tab with a sample (by its name, without a path) or a text in UTF-8.
    TZemCodeControl* AddTab(const std::string& name, const std::string& path, std::string text,
                            TProgramFormat format);
    void Activate(TZemCodeControl* tab);
    // The active code tab's editor takes the keyboard focus (when the window
    // is not active yet, once it is).
    void FocusCurrent();
    // The tab's own close button on the tab row.
    void AddCloseButton(TZemCodeControl* tab);
    // A modified tab's edits are dropped for good at the close.
    void Discard(TZemCodeControl* tab);
    void NotifyTitle();
    // The tabs the configuration's section keeps; answers the one that was active.
    TZemCodeControl* RestoreTabs(const std::vector<TDocumentSession::TTab>& tabs);
    // The texts other workbenches left in the recovery folder, as modified tabs.
    void RecoverTexts();
    // Asks "save, discard or cancel" about a modified tab and saves it when
    // told to; Cancel also when that save fails (it is reported).
    kiv::ui::TSaveAnswer AskAndSave(TZemCodeControl* tab);
    void RemoveTab(TZemCodeControl* tab);
    // The modified code tabs, in the order the tab row shows them.
    std::vector<TZemCodeControl*> ModifiedTabs() const;
    TZemCodeControl* FindByPath(const QString& path) const;
    // Save As; after "save elsewhere" was answered, the file chosen is
    // written without asking about it again.
    bool SaveAs(TZemCodeControl* tab, bool askIfChanged);
    // The tab of a file being read takes its text, waiting for it when asked
    // to; a file that could not be read closes its tab (when it is no wait
    // that meets the failure) and is reported.
    void TakeRead(TZemCodeControl* tab, bool wait);
    // The tab waits while `reader` runs on a worker thread; a recovered text
    // is no file of the tab's.
    void ReadElsewhere(TZemCodeControl* tab, bool recovered,
                       std::function<kiv::Result<TProgramText>()> reader);
    void Opened(TZemCodeControl* tab, TProgramText program);
    // A recovered text in its tab, modified.
    void Recovered(TZemCodeControl* tab, TProgramText program);
    // The tab's recovered copy could not be read: it stays for the next start.
    void LeaveCopy(TZemCodeControl* tab);
    // Says once that the recovery folder cannot be used.
    void SayRecoveryOff();

    // Watching the files: the watcher follows the tabs' files and their
    // folders (a file replaced or deleted is no longer watched; its folder
    // sees it come back).
    void UpdateWatches();
    void DiskEvent();
    void CheckFiles();
    void CheckTab(TZemCodeControl* tab);
    // Reads the tab's file again; `force`: the text is replaced whatever it is.
    void ReadAgain(TZemCodeControl* tab, bool force);
    void ReadBack(TZemCodeControl* tab, kiv::Result<TProgramText> result, bool force);
    void LoadFromDisk(TZemCodeControl* tab, TProgramText program);
    bool Alive(const TZemCodeControl* tab) const;
    void AddRecent(const QString& path);
    void FillRecentMenu();
    void LoadRecent();
    // Writes the tab's copy; false when it could not be. A failure goes to the
    // log, and when `closing` also to standard error and, unless a signal
    // closes the window, a box: the edit may be lost.
    bool WriteCopy(TZemCodeControl* tab, bool closing);
    void Log(TMessageType type, const std::string& format, const kiv::FormatArgs& args);
    // Logs the line and shows it to the user: the messages page and the status bar.
    void Say(TMessageType type, const std::string& format, const kiv::FormatArgs& args);
    // This window's files (read-only views aside) into the list other windows read.
    void PublishOpenFiles();
    // Removes what saves of the file killed half-way left beside it, each logged.
    void RemoveLeftovers(const std::string& file);

    kiv::Ptr<IXMLNode> ConfigRoot() const;

    TDocumentsHost host_;
    TDocumentRecovery recovery_;
    TRecentFiles recent_;
    bool shuttingDown_ = false;
    TDocumentReads reads_; // files being read elsewhere, by tab
    std::unique_ptr<TOpenFiles> openFiles_;
    bool openFilesFailed_ = false;               // said once
    std::set<const TZemCodeControl*> newFiles_;  // not on disk until their first save
    std::set<const TZemCodeControl*> discarded_; // new tabs discarded at the close
    // Restored tabs whose text is still coming: the cursor's place, line and column.
    std::map<const TZemCodeControl*, std::pair<int, int>> keptPlaces_;
    // Their breakpoints, by line, set once the text is in.
    std::map<const TZemCodeControl*, std::vector<int>> keptBreakpoints_;
    QFileSystemWatcher watcher_;
    QTimer diskTimer_; // single shot: the files are looked at
};
