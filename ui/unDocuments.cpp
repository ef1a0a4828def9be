/*
 * Manages the code tabs of the window's page widget: creating, opening, saving and closing them,
 * and the File menu and page-switching actions bound to those operations. Each tab is a
 * TZemCodeControl owned by CodeTabs, and per-tab records elsewhere (newFiles_, discarded_,
 * keptPlaces_, keptBreakpoints_) are keyed by its address and cleared in RemoveTab. Files above
 * ReadAtOnceSize are read through reads_: the job runs on the global thread pool and its
 * completion is queued back to qApp's event loop. Edits restart a single-shot idle timer that
 * leads to WriteRecovery, and file watcher events lead to DiskEvent, with a delayed CheckFiles.
 * Every save passes through SaveTo, which checks the disk stamp, chooses format and encoding
 * policy, writes, then refreshes the tab, the recent list and the watches.
 */
#include "unDocuments.h"

#include "aiInterpretator.h"
#include "unAsk.h"
#include "unAtomicFile.h"
#include "unCodeEditor.h"
#include "unHomeFolder.h"
#include "unKivControl.h"
#include "unUiGuard.h"
#include "unXml3.h"
#include "zemSamples.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QThreadPool>
#include <QToolButton>

#include <cstdio>
#include <utility>

namespace {

// Converts with fromStdString, which reads the bytes as UTF-8, the same as the const char*
// overload below.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// The first runner passed to reads_ starts work on the global thread pool; the second queues work
// onto qApp's event loop, so whatever it carries runs on the GUI thread.
TDocuments::TDocuments(TDocumentsHost host)
    : host_(std::move(host)), recovery_(kiv::ProgramHomeFolder() + "Recovery/"),
      reads_(
          [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); },
          [](std::function<void()> job) {
              QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
          }),
      openFiles_(std::make_unique<TOpenFiles>(kiv::ProgramHomeFolder() + OpenFilesFolder)) {
    // The key is a tab's address. If no tab in CodeTabs has it any more, the finished read is
    // ignored.
    reads_.OnDone = [this](const void* key) {
        for (const auto& tab : CodeTabs)
            if (tab.get() == key) {
                TZemCodeControl* reading = tab.get();
                // The search returns right after TakeRead, so iteration over CodeTabs does not
                // continue past this call.
                kiv::ui::Guarded(host_.Window, [&] { TakeRead(reading, false); });
                return;
            }
    };
    // Single-shot, and restarted on every counted edit, so the timeout comes RecoveryIdleMs after
    // the last edit rather than once per edit.
    RecoveryTimer.setSingleShot(true);
    RecoveryTimer.setInterval(RecoveryIdleMs);
    connect(&RecoveryTimer, &QTimer::timeout, this,
            [this] { kiv::ui::Guarded(host_.Window, [this] { WriteRecovery(); }); });
    // Single-shot: CheckFiles runs once, DiskCheckDelayMs after the timer is last started.
    diskTimer_.setSingleShot(true);
    diskTimer_.setInterval(DiskCheckDelayMs);
    connect(&diskTimer_, &QTimer::timeout, this,
            [this] { kiv::ui::Guarded(host_.Window, [this] { CheckFiles(); }); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { DiskEvent(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { DiskEvent(); });
    // Middle-button releases on the tab bar reach eventFilter from here on.
    if (host_.Pages)
        host_.Pages->tabBar()->installEventFilter(this);
}

TDocuments::~TDocuments() = default;

// Build's result is taken before the tab joins CodeTabs, so TabCreated and callers see a built
// tab.
TZemCodeControl* TDocuments::AddCodeTab(const std::string& caption) {
    auto tab = std::make_unique<TZemCodeControl>(host_.AddPage(caption));
    tab->Build().get();
    CodeTabs.push_back(std::move(tab));
    if (host_.TabCreated)
        host_.TabCreated(CodeTabs.back().get());
    return CodeTabs.back().get();
}

// Null when the active page is not a code tab or no page is active; the File actions and the title
// depend on this.
TZemCodeControl* TDocuments::CurrentCodeTab() const {
    QWidget* active = host_.Pages->currentWidget();
    for (const auto& tab : CodeTabs)
        if (active && tab->Sheet == active)
            return tab.get();
    return nullptr;
}

// Linear search by editor pointer; a null editor always gives null.
TZemCodeControl* TDocuments::TabOf(const TCodeEditor* editor) const {
    for (const auto& tab : CodeTabs)
        if (editor && tab->Memo == editor)
            return tab.get();
    return nullptr;
}

// Menu ----------------------------------------------------------------------------

void TDocuments::CreateMenuItems() {
    TDocumentsHost& w = host_;
    // Every menu handler runs inside Guarded with the window, so an exception from it does not
    // escape the Qt slot.
    auto bind = [this](QAction* action, std::function<void()> handler) {
        connect(action, &QAction::triggered, this,
                [this, handler] { kiv::ui::Guarded(host_.Window, handler); });
    };
    w.CreateItem->setText(QStringLiteral("&Create"));
    w.CreateItem->setShortcut(QKeySequence::New);
    w.OpenItem->setText(QStringLiteral("&Open"));
    w.OpenItem->setShortcut(QKeySequence::Open);
    w.SaveItem->setText(QStringLiteral("&Save"));
    w.SaveItem->setShortcut(QKeySequence::Save);
    w.CloseItem->setText(QStringLiteral("C&lose"));
    w.CloseItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // Save As and Save All are placed before Close, and the Recent and Quit entries are then
    // appended after separators.
    SaveAsItem = new QAction(QStringLiteral("Save &As…"), w.FileMenu);
    SaveAsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    w.FileMenu->insertAction(w.CloseItem, SaveAsItem);
    SaveAllItem = new QAction(Q(TextSaveAll), w.FileMenu);
    SaveAllItem->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    w.FileMenu->insertAction(w.CloseItem, SaveAllItem);
    w.FileMenu->addSeparator();
    RecentMenu = w.FileMenu->addMenu(QStringLiteral("&Recent"));
    w.FileMenu->addSeparator();
    QuitItem = w.FileMenu->addAction(QStringLiteral("&Quit"));
    QuitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Both keys of each: the first is the one menus and tooltips show.
    NextPageItem = new QAction(w.Window);
    NextPageItem->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), QKeySequence(Qt::CTRL | Qt::Key_Tab)});
    PreviousPageItem = new QAction(w.Window);
    PreviousPageItem->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    const QList<QAction*> items = {w.CreateItem, w.OpenItem,   w.SaveItem,
                                   SaveAsItem,   SaveAllItem,  w.CloseItem,
                                   QuitItem,     NextPageItem, PreviousPageItem};
    // The window shortcut context makes the keys work anywhere in the window, not only when the
    // menu has focus.
    for (QAction* item : items)
        item->setShortcutContext(Qt::WindowShortcut);
    // The menu bar is a child widget, so the window carries the keys.
    w.Window->addActions(items);

    bind(w.CreateItem, [this] { New(); });
    bind(w.OpenItem, [this] { Open(); });
    bind(w.SaveItem, [this] { Save(CurrentCodeTab()); });
    bind(SaveAsItem, [this] { SaveAs(CurrentCodeTab()); });
    bind(SaveAllItem, [this] { SaveAll(); });
    bind(w.CloseItem, [this] { CloseTab(CurrentCodeTab()); });
    bind(QuitItem, [this] { host_.Window->close(); });
    bind(NextPageItem, [this] { SwitchPage(1); });
    bind(PreviousPageItem, [this] { SwitchPage(-1); });
    // Changing pages refreshes enabled actions, moves focus into the editor and lets the host
    // retitle the window.
    connect(w.Pages, &QTabWidget::currentChanged, this, [this] {
        UpdateActions();
        FocusCurrent();
        NotifyTitle();
    });
    UpdateActions();
}

void TDocuments::SwitchPage(int step) {
    QTabWidget* pages = host_.Pages;
    const int count = pages->count();
    if (count == 0)
        return;
    // Wraps in both directions. With 3 pages, current 0 and step -1: -1 % 3 is -1 in C++, +3 gives
    // 2, % 3 gives 2, the last page.
    const int index = ((pages->currentIndex() + step) % count + count) % count;
    pages->setCurrentIndex(index);
    if (CurrentCodeTab())
        return; // it has the focus already
    // A page of the program's own: its first control that takes the keyboard.
    for (QWidget* child : pages->widget(index)->findChildren<QWidget*>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(pages) &&
            child->isEnabled()) {
            child->setFocus(Qt::TabFocusReason);
            return;
        }
}

// Only the name and the modified mark go into the title; the read-only and new-file marks appear
// on the tab text only.
QString TDocuments::WindowTitle(const QString& caption) const {
    const TZemCodeControl* tab = CurrentCodeTab();
    if (!tab)
        return caption;
    QString name = Q(tab->Name);
    if (tab->Modified())
        name += Q(ModifiedMark);
    return name + Q(TitleSeparator) + caption;
}

void TDocuments::NotifyTitle() {
    if (host_.TitleChanged)
        host_.TitleChanged();
}

void TDocuments::FocusCurrent() {
    if (TZemCodeControl* tab = CurrentCodeTab())
        tab->Memo->setFocus(Qt::OtherFocusReason);
}

// A middle-button release over a code tab closes it and consumes the event. Releases over other
// pages, or away from any tab, go on unchanged.
bool TDocuments::eventFilter(QObject* object, QEvent* event) {
    if (host_.Pages && object == host_.Pages->tabBar() &&
        event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::MiddleButton) {
            // tabAt gives -1 when no tab lies under the point, which leaves page null and the loop
            // matching nothing.
            const int index = host_.Pages->tabBar()->tabAt(mouse->position().toPoint());
            QWidget* page = index >= 0 ? host_.Pages->widget(index) : nullptr;
            for (const auto& tab : CodeTabs)
                if (page && tab->Sheet == page) {
                    TZemCodeControl* closing = tab.get();
                    kiv::ui::Guarded(host_.Window, [&] { CloseTab(closing); });
                    return true;
                }
        }
    }
    return QObject::eventFilter(object, event);
}

// Save, Save As and Close follow whether a code tab is active; Save All needs at least one
// modified tab, and Recent needs at least one recent file.
void TDocuments::UpdateActions() {
    const bool code = CurrentCodeTab() != nullptr;
    for (QAction* item : {host_.SaveItem, SaveAsItem, host_.CloseItem})
        if (item)
            item->setEnabled(code);
    if (SaveAllItem)
        SaveAllItem->setEnabled(std::any_of(CodeTabs.begin(), CodeTabs.end(),
                                            [](const auto& tab) { return tab->Modified(); }));
    if (RecentMenu)
        RecentMenu->setEnabled(!recent_.Files().empty());
}

// The marks are appended in a fixed order: modified, read-only, new file. The accessible name gets
// the same caption, and the tooltip gets the full path.
void TDocuments::UpdateCaption(TZemCodeControl* tab) {
    const int index = host_.Pages->indexOf(tab->Sheet);
    if (index < 0)
        return;
    QString caption = Q(tab->Name);
    if (tab->Modified())
        caption += Q(ModifiedMark);
    if (ReadOnlyView(tab))
        caption += Q(ReadOnlyMark);
    if (NewFile(tab))
        caption += Q(NewFileMark);
    host_.Pages->setTabText(index, caption);
    tab->Memo->setAccessibleName(Q(TextEditorName) + caption);
    host_.Pages->setTabToolTip(index, Q(tab->FilePath));
    if (tab == CurrentCodeTab())
        NotifyTitle();
}

// Tabs ----------------------------------------------------------------------------

TZemCodeControl* TDocuments::AddTab(const std::string& name, const std::string& path,
                                    std::string text, TProgramFormat format) {
    // The new tab goes right after the rightmost other code tab, wherever AddPage put it. Example:
    // code tabs at 0 and 1 give target 2, pushing the later pages one to the right; with no other
    // code tab, target is 0.
    TZemCodeControl* tab = AddCodeTab(name);
    // After the other code tabs, before "Frames" and "Help".
    QTabWidget* pages = host_.Pages;
    int target = 0;
    for (const auto& other : CodeTabs)
        if (other.get() != tab)
            target = std::max(target, pages->indexOf(other->Sheet) + 1);
    pages->tabBar()->moveTab(pages->indexOf(tab->Sheet), target);
    AddCloseButton(tab);

    tab->Name = name;
    tab->FilePath = path;
    tab->Format = format;
    // Only a tab without a path can be a sample; SampleBytes returning empty means the name is not
    // one, and the given text is loaded instead.
    const std::string_view sample = path.empty() ? SampleBytes(name) : std::string_view();
    if (!sample.empty()) {
        tab->Format = DecodeProgramBytes(sample).Format;
        tab->SetCodeText(SampleCodeText(sample));
    } else {
        tab->Memo->LoadDocumentText(std::move(text)); // a long one in pieces
    }
    QTextDocument* document = tab->Memo->document();
    // Switching the document's modified flag either way refreshes the tab caption and Save All.
    connect(document, &QTextDocument::modificationChanged, this, [this, tab] {
        UpdateCaption(tab);
        UpdateActions();
    });
    // Text set while loading, or changes that leave the document unmodified, do not mark the
    // recovery copy stale.
    connect(document, &QTextDocument::contentsChanged, this, [this, tab] {
        if (tab->Memo->Loading() || !tab->Modified())
            return;
        tab->RecoveryStale = true;
        RecoveryTimer.start(); // the copy waits for a pause
    });
    // Editor status messages go to the status bar for 5000 ms, when the host has one.
    tab->Memo->OnStatus = [this](const QString& text) {
        if (host_.Status)
            host_.Status->showMessage(text, 5000);
    };
    connect(tab->ReloadButton, &QPushButton::clicked, this,
            [this, tab] { kiv::ui::Guarded(host_.Window, [&] { Reload(tab); }); });
    connect(tab->KeepMineButton, &QPushButton::clicked, this,
            [this, tab] { kiv::ui::Guarded(host_.Window, [&] { KeepMine(tab); }); });
    UpdateCaption(tab);
    UpdateActions();
    return tab;
}

// Null is ignored, so callers can pass a tab search result without checking it.
void TDocuments::Activate(TZemCodeControl* tab) {
    if (!tab)
        return;
    host_.Pages->setCurrentWidget(tab->Sheet);
    FocusCurrent(); // also when it was the active tab already
}

// The accessible description adds the Close item's shortcut in native text to the close tooltip.
void TDocuments::AddCloseButton(TZemCodeControl* tab) {
    QTabBar* bar = host_.Pages->tabBar();
    auto* button = new QToolButton(bar);
    button->setIcon(bar->style()->standardIcon(QStyle::SP_TabCloseButton, nullptr, bar));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // the tab row keeps the keyboard as it is
    button->setToolTip(Q(TextCloseTab));
    button->setAccessibleName(Q(TextCloseTab));
    button->setAccessibleDescription(
        Q(TextCloseTab) + QStringLiteral(" (") +
        host_.CloseItem->shortcut().toString(QKeySequence::NativeText) + QStringLiteral(")"));
    button->setObjectName(QStringLiteral("CloseTabButton"));
    const int size = bar->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, bar);
    button->setIconSize(QSize(size, size));
    connect(button, &QToolButton::clicked, this,
            [this, tab] { kiv::ui::Guarded(host_.Window, [&] { CloseTab(tab); }); });
    // The style decides whether the close button sits on the left or the right side of the tab.
    const auto side = static_cast<QTabBar::ButtonPosition>(
        bar->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, bar));
    // The button goes with its tab when the tab moves, and with it when it is removed.
    bar->setTabButton(host_.Pages->indexOf(tab->Sheet), side, button);
}

// A pending background read for this tab is dropped first, and the document's signals are cut
// before the tab goes.
void TDocuments::RemoveTab(TZemCodeControl* tab) {
    reads_.Drop(tab); // its file's text, if it is being read, goes nowhere
    disconnect(tab->Memo->document(), nullptr, this, nullptr);
    QTabWidget* pages = host_.Pages;
    // A neighbouring code tab comes forward, not "Frames" after the last one.
    auto codeAt = [&](int index) -> TZemCodeControl* {
        QWidget* page = pages->widget(index);
        for (const auto& other : CodeTabs)
            if (page && other->Sheet == page && other.get() != tab)
                return other.get();
        return nullptr;
    };
    // The successor is found before removeTab shifts the indexes: the code tab to the right, else
    // the one to the left, and only when the closing tab is the active one.
    const int index = pages->indexOf(tab->Sheet);
    TZemCodeControl* next = nullptr;
    if (pages->currentIndex() == index)
        next = codeAt(index + 1) ? codeAt(index + 1) : codeAt(index - 1);
    pages->removeTab(index);
    // Later: the call may come from a key press inside the page.
    tab->Sheet->deleteLater();
    auto& tabs = CodeTabs;
    // Erasing the unique_ptr destroys the tab; the erases after this use its address only as a
    // key.
    tabs.erase(std::remove_if(tabs.begin(), tabs.end(),
                              [tab](const auto& owned) { return owned.get() == tab; }),
               tabs.end());
    newFiles_.erase(tab);
    discarded_.erase(tab);
    keptPlaces_.erase(tab);
    keptBreakpoints_.erase(tab);
    PublishOpenFiles();
    UpdateWatches();
    UpdateActions();
    Activate(next);
    FocusCurrent(); // also when another page was the active one
    NotifyTitle();
}

// Takes the smallest number whose name no open tab has. Example: with NewName+"1" and NewName+"3"
// open, the result is NewName+"2".
TZemCodeControl* TDocuments::New() {
    std::string name;
    for (int number = 1; name.empty(); ++number) {
        const std::string candidate = NewName + std::to_string(number);
        const bool taken = std::any_of(CodeTabs.begin(), CodeTabs.end(),
                                       [&](const auto& tab) { return tab->Name == candidate; });
        if (!taken)
            name = candidate;
    }
    TZemCodeControl* tab = AddTab(name, {}, {}, {});
    Activate(tab);
    return tab;
}

// For a path that does not exist yet: an open tab for it is reused; otherwise the tab is recorded
// in newFiles_, and the caption is redone so it gains NewFileMark.
TZemCodeControl* TDocuments::NewForFile(const QString& path) {
    const QFileInfo file(path);
    if (TZemCodeControl* open = FindByPath(file.absoluteFilePath())) {
        Activate(open);
        return open;
    }
    const std::string absolute = file.absoluteFilePath().toStdString();
    TZemCodeControl* tab = AddTab(file.fileName().toStdString(), absolute, {}, {});
    newFiles_.insert(tab);
    UpdateCaption(tab);
    Activate(tab);
    Say(mtWarning, TextMissingFile, {absolute});
    return tab;
}

// The dialog starts in the active tab's folder, else in the most recent file's folder, else in the
// home folder.
void TDocuments::Open() {
    QString folder = QDir::homePath();
    if (TZemCodeControl* tab = CurrentCodeTab(); tab && !tab->FilePath.empty())
        folder = QFileInfo(Q(tab->FilePath)).absolutePath();
    else if (!recent_.Files().empty())
        folder = QFileInfo(Q(recent_.Files().front())).absolutePath();
    OpenFiles(kiv::ui::AskOpenFiles(host_.Window, folder));
}

// Paths that fail are skipped; the last tab that opened is shown. With no success, Activate
// receives null and does nothing.
TZemCodeControl* TDocuments::OpenFiles(const QStringList& paths) {
    TZemCodeControl* last = nullptr;
    for (const QString& path : paths)
        if (TZemCodeControl* tab = OpenFile(path))
            last = tab;
    Activate(last);
    return last;
}

// The order of steps: reuse an open tab; read the size; on a file open elsewhere, ask whether to
// edit, view read-only or cancel; confirm large files; then read now or in the background.
TZemCodeControl* TDocuments::OpenFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (TZemCodeControl* open = FindByPath(absolute)) {
        Activate(open);
        return open;
    }
    const std::string file = absolute.toStdString();
    std::uint64_t size = 0;
    try {
        // A failure to get the size is reported, and no tab is made.
        size = ProgramFileSize(file);
    } catch (const std::exception& e) {
        kiv::ui::ReportHandlerError(host_.Window, e.what());
        return nullptr;
    }
    const std::string name = QFileInfo(absolute).fileName().toStdString();
    bool readOnly = false;
    if (openFiles_->OpenElsewhere(file)) {
        switch (kiv::ui::AskReadOnlyOrEdit(host_.Window, Q(TextOpenElsewhere).arg(absolute))) {
        case kiv::ui::TOpenAnswer::Cancel:
            return nullptr;
        case kiv::ui::TOpenAnswer::ReadOnly:
            readOnly = true;
            break;
        case kiv::ui::TOpenAnswer::Edit:
            break;
        }
    }
    // Before the text comes: loading keeps the editor as it was before it.
    auto addTab = [&] {
        TZemCodeControl* tab = AddTab(name, file, {}, {});
        if (readOnly) {
            tab->Memo->EditLock.Take(TEditLockOwner::ReadOnlyView);
            UpdateCaption(tab);
        }
        // Publishing comes after the tab exists, so the list of open files includes this one.
        PublishOpenFiles();
        return tab;
    };
    // size >> 20 is whole MiB in the question: 3,145,728 bytes shows as 3. Declining returns
    // before any tab is made.
    if (size > TProgramFile::AskAboveSize &&
        !kiv::ui::AskYesNo(
            host_.Window,
            Q(TextLargeQuestion).arg(absolute).arg(static_cast<qulonglong>(size >> 20))))
        return nullptr;
    if (size > ReadAtOnceSize) {
        // Reading and decoding take a while: elsewhere, the tab waiting.
        TZemCodeControl* tab = addTab();
        // The tab exists and waits; the reader lambda holds its own copy of the path.
        ReadElsewhere(tab, false, [file] { return ReadProgramFile(file); });
        Activate(tab);
        return tab;
    }
    // Smaller files are read here; a read failure is reported, and no tab is added.
    kiv::Result<TProgramText> read = ReadProgramFile(file);
    if (read.failed()) {
        kiv::ui::ReportHandlerError(host_.Window, read.status().message());
        return nullptr;
    }
    TZemCodeControl* tab = addTab();
    Opened(tab, std::move(read).get());
    Activate(tab);
    return tab;
}

bool TDocuments::Save(TZemCodeControl* tab) {
    if (!tab)
        return false;
    tab->Memo->FinishLoading(); // a file that turns out unreadable is the tab's no more
    // A tab without a path, or a read-only view, goes through the Save As dialog instead of
    // writing in place.
    if (tab->FilePath.empty() || ReadOnlyView(tab))
        return SaveAs(tab);
    if (!SaveTo(tab, tab->FilePath))
        return false;
    RemoveLeftovers(tab->FilePath);
    return true;
}

bool TDocuments::SaveAs(TZemCodeControl* tab) {
    return SaveAs(tab, true);
}

// The list of modified tabs is taken before saving. Saving stops at the first failure with that
// tab in view; on success, the tab that was active is shown again.
bool TDocuments::SaveAll() {
    TZemCodeControl* active = CurrentCodeTab();
    const std::vector<TZemCodeControl*> tabs = ModifiedTabs();
    for (TZemCodeControl* tab : tabs) {
        // A tab that asks for a file shows itself; one that fails stays in view.
        if (tab->FilePath.empty() || ReadOnlyView(tab))
            Activate(tab);
        if (!Save(tab))
            return false;
    }
    Activate(active);
    return true;
}

bool TDocuments::SaveAs(TZemCodeControl* tab, bool askIfChanged) {
    if (!tab)
        return false;
    // With no path, the suggestion is the tab name plus ".zem" in the most recent file's folder,
    // or in the home folder.
    QString suggested = Q(tab->FilePath);
    if (suggested.isEmpty()) {
        const QString folder = recent_.Files().empty()
                                   ? QDir::homePath()
                                   : QFileInfo(Q(recent_.Files().front())).absolutePath();
        suggested = folder + "/" + Q(tab->Name) + ".zem";
    }
    const QString path = kiv::ui::AskSaveFile(host_.Window, suggested);
    if (path.isEmpty())
        return false;
    const std::string before = tab->FilePath;
    // askIfChanged is false when this comes from a disk conflict's "save elsewhere", so picking
    // the same file again writes it without asking a second time.
    if (!SaveTo(tab, QFileInfo(path).absoluteFilePath().toStdString(), askIfChanged))
        return false;
    // A read-only view saved under another name is that file's own tab.
    if (tab->FilePath != before && ReadOnlyView(tab)) {
        tab->Memo->EditLock.Release(TEditLockOwner::ReadOnlyView);
        UpdateCaption(tab);
    }
    RemoveLeftovers(tab->FilePath);
    PublishOpenFiles();
    return true;
}

bool TDocuments::SaveTo(TZemCodeControl* tab, const std::string& path, bool askIfChanged) {
    // Someone else's newer file is not written over unasked; the same file
    // chosen again after the question is written over.
    if (askIfChanged && path == tab->FilePath && tab->DiskStamp) {
        const TDiskCheck check = CheckDisk(*tab->DiskStamp, path);
        if (check.Change == TDiskChange::Gone) {
            Log(mtWarning, TextWrittenAgain, {path});
        } else if (check.Change == TDiskChange::Changed) {
            switch (kiv::ui::AskDiskConflict(host_.Window,
                                             Q(TextDiskConflictQuestion).arg(Q(tab->Name)))) {
            case kiv::ui::TDiskConflictAnswer::Overwrite:
                break;
            case kiv::ui::TDiskConflictAnswer::SaveElsewhere:
                return SaveAs(tab, false);
            case kiv::ui::TDiskConflictAnswer::Reload:
                Reload(tab);
                return false;
            case kiv::ui::TDiskConflictAnswer::Cancel:
                return false;
            }
        }
    }
    const std::string text = tab->DocumentText();
    TProgramFormat format;
    try {
        // The format is derived from the text and the tab's current format; failure ends the save
        // with a report naming the path.
        format = ProgramFormatFor(text, tab->Format);
    } catch (const std::exception& e) {
        kiv::ui::ReportHandlerError(host_.Window, "Cannot save \"" + path + "\": " + e.what());
        return false;
    }
    TUnencodable policy = TUnencodable::Refuse;
    // The first character the encoding cannot hold is described by line and column. Agreeing
    // switches to character references; otherwise the policy stays Refuse.
    if (const std::optional<TUnencodableChar> bad = FindUnencodable(text, format.Encoding)) {
        if (kiv::ui::AskYesNo(host_.Window, Q(TextUnencodableQuestion)
                                                .arg(bad->Line)
                                                .arg(bad->Column)
                                                .arg(Q(DescribeChar(bad->Code)))
                                                .arg(Q(path))))
            policy = TUnencodable::CharacterReference;
    }
    TDiskStamp written;
    const kiv::Status status = SaveProgramFile(path, text, format, policy, &written);
    if (status.failed()) {
        kiv::ui::ReportHandlerError(host_.Window, status.message());
        return false;
    }
    // Only the path the tab was opened on is the file it was to create.
    const bool created = NewFile(tab) && path == tab->FilePath;
    newFiles_.erase(tab);
    tab->DiskStamp = written;
    tab->DiskSeen.reset();
    tab->HideDiskBar();
    tab->FilePath = path;
    tab->Name = QFileInfo(Q(path)).fileName().toStdString();
    tab->Format = format;
    recovery_.Drop(*tab);
    // Clearing the flag emits modificationChanged, which refreshes the caption; the call at the
    // end refreshes it again after the name change.
    tab->Memo->document()->setModified(false);
    AddRecent(Q(path));
    UpdateWatches();
    if (created)
        Say(mtInfo, TextCreated, {path});
    else
        Log(mtInfo, TextSaved, {path});
    UpdateCaption(tab);
    return true;
}

// A failed Save turns into Cancel, so callers keep the tab and its edits.
kiv::ui::TSaveAnswer TDocuments::AskAndSave(TZemCodeControl* tab) {
    Activate(tab);
    const kiv::ui::TSaveAnswer answer =
        kiv::ui::AskSaveDiscardCancel(host_.Window, Q(TextSaveQuestion).arg(Q(tab->Name)));
    if (answer == kiv::ui::TSaveAnswer::Save && !Save(tab))
        return kiv::ui::TSaveAnswer::Cancel;
    return answer;
}

bool TDocuments::CloseTab(TZemCodeControl* tab) {
    if (!tab)
        return false;
    // While shutting down, modified tabs close without a question.
    if (tab->Modified() && !shuttingDown_ && AskAndSave(tab) == kiv::ui::TSaveAnswer::Cancel)
        return false;
    recovery_.Drop(*tab);
    RemoveTab(tab);
    return true;
}

// One modified tab gets the simple save/discard/cancel question; several get one list dialog.
bool TDocuments::QueryClose() {
    if (shuttingDown_)
        return true;
    const std::vector<TZemCodeControl*> tabs = ModifiedTabs();
    if (tabs.empty())
        return true;
    if (tabs.size() == 1) {
        const kiv::ui::TSaveAnswer answer = AskAndSave(tabs.front());
        if (answer == kiv::ui::TSaveAnswer::Discard)
            Discard(tabs.front());
        return answer != kiv::ui::TSaveAnswer::Cancel;
    }
    QStringList files;
    for (const TZemCodeControl* tab : tabs)
        files << (tab->FilePath.empty() ? Q(tab->Name) : Q(tab->FilePath));
    const kiv::ui::TSaveManyAnswer answer =
        kiv::ui::AskSaveMany(host_.Window, Q(TextSaveManyQuestion), files);
    if (answer.Answer == kiv::ui::TSaveAnswer::Cancel)
        return false;
    std::vector<TZemCodeControl*> discarded;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        // Ticked unless the answer says otherwise, as the boxes start.
        const bool chosen = answer.Answer == kiv::ui::TSaveAnswer::Save &&
                            (i >= answer.Chosen.size() || answer.Chosen[i]);
        if (!chosen) {
            discarded.push_back(tabs[i]);
            continue;
        }
        // A tab that asks for a file shows itself; one that fails stays in view.
        if (tabs[i]->FilePath.empty() || ReadOnlyView(tabs[i]))
            Activate(tabs[i]);
        if (!Save(tabs[i]))
            return false; // the unticked ones keep their edits for another try
    }
    // Discarding happens only after every chosen save succeeded.
    for (TZemCodeControl* tab : discarded)
        Discard(tab);
    return true;
}

// With a tab, the cursor goes to the error's line and column before the message is logged and
// shown.
void TDocuments::ShowProgramError(TZemCodeControl* tab, const TRunError& error) {
    if (tab) {
        Activate(tab);
        tab->Memo->MoveCursorTo(error.Line, error.Column);
    }
    Log(mtError, "%s", {error.Text});
    kiv::ui::ShowError(
        host_.Window, Q(TextNotWellFormed).arg(error.Line).arg(error.Column).arg(Q(error.Message)));
}

// Recent files --------------------------------------------------------------------

void TDocuments::FillRecentMenu() {
    if (!RecentMenu)
        return;
    RecentMenu->clear();
    const QStringList recent = RecentFiles();
    for (int i = 0; i < recent.size(); ++i) {
        const QString path = recent[i];
        QAction* item = RecentMenu->addAction(
            QStringLiteral("&%1 %2").arg(i < 9 ? QString::number(i + 1) : QStringLiteral("0"),
                                         QString(path).replace(u'&', QStringLiteral("&&"))));
        // The path is copied into the lambda, so clearing the menu later does not affect a pending
        // open.
        connect(item, &QAction::triggered, this,
                [this, path] { kiv::ui::Guarded(host_.Window, [&] { OpenFile(path); }); });
    }
    UpdateActions();
}
