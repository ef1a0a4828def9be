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

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// The built-in sample of that name, as bytes; empty for any other name.
std::string_view SampleBytes(const std::string& name) {
    if (name == "Example1")
        return SampleExample1();
    if (name == "Reason")
        return SampleReason();
    return {};
}

// Breakpoint lines as the configuration keeps them: "3,10,25".
std::string JoinLines(const std::vector<int>& lines) {
    std::string text;
    for (int line : lines) {
        if (!text.empty())
            text += ',';
        text += std::to_string(line);
    }
    return text;
}

std::vector<int> SplitLines(const std::string& text) {
    std::vector<int> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        // A hand-edited value keeps what reads as a line number.
        if (!item.empty() && item.size() <= 9 &&
            item.find_first_not_of("0123456789") == std::string::npos)
            lines.push_back(std::stoi(item));
        at = end + 1;
    }
    return lines;
}

} // namespace

TDocuments::TDocuments(TDocumentsHost host)
    : host_(std::move(host)),
      recovery_(std::make_unique<TRecoveryStore>(kiv::ProgramHomeFolder() + "Recovery/")),
      openFiles_(std::make_unique<TOpenFiles>(kiv::ProgramHomeFolder() + OpenFilesFolder)) {
    RecoveryTimer.setSingleShot(true);
    RecoveryTimer.setInterval(RecoveryIdleMs);
    connect(&RecoveryTimer, &QTimer::timeout, this,
            [this] { kiv::ui::Guarded(host_.Window, [this] { WriteRecovery(); }); });
    diskTimer_.setSingleShot(true);
    diskTimer_.setInterval(DiskCheckDelayMs);
    connect(&diskTimer_, &QTimer::timeout, this,
            [this] { kiv::ui::Guarded(host_.Window, [this] { CheckFiles(); }); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { DiskEvent(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { DiskEvent(); });
    if (host_.Pages)
        host_.Pages->tabBar()->installEventFilter(this);
}

TDocuments::~TDocuments() = default;

void TDocuments::Log(TMessageType type, const std::string& format, const kiv::FormatArgs& args) {
    if (host_.Message)
        host_.Message(type, format, args);
}

void TDocuments::Say(TMessageType type, const std::string& format, const kiv::FormatArgs& args) {
    Log(type, format, args);
    const std::string line = kiv::Format(format, args);
    if (host_.Notice)
        host_.Notice(line);
    if (host_.Status)
        host_.Status->showMessage(Q(line), 5000);
}

kiv::Ptr<IXMLNode> TDocuments::ConfigRoot() const {
    return host_.ConfigRoot ? host_.ConfigRoot() : kiv::Ptr<IXMLNode>();
}

TZemCodeControl* TDocuments::AddCodeTab(const std::string& caption) {
    auto tab = std::make_unique<TZemCodeControl>(host_.AddPage(caption));
    tab->Build().get();
    CodeTabs.push_back(std::move(tab));
    if (host_.TabCreated)
        host_.TabCreated(CodeTabs.back().get());
    return CodeTabs.back().get();
}

TZemCodeControl* TDocuments::CurrentCodeTab() const {
    QWidget* active = host_.Pages->currentWidget();
    for (const auto& tab : CodeTabs)
        if (active && tab->Sheet == active)
            return tab.get();
    return nullptr;
}

TZemCodeControl* TDocuments::TabOf(const TCodeEditor* editor) const {
    for (const auto& tab : CodeTabs)
        if (editor && tab->Memo == editor)
            return tab.get();
    return nullptr;
}

// Menu ----------------------------------------------------------------------------

void TDocuments::CreateMenuItems() {
    TDocumentsHost& w = host_;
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

bool TDocuments::eventFilter(QObject* object, QEvent* event) {
    if (host_.Pages && object == host_.Pages->tabBar() &&
        event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::MiddleButton) {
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

void TDocuments::UpdateActions() {
    const bool code = CurrentCodeTab() != nullptr;
    for (QAction* item : {host_.SaveItem, SaveAsItem, host_.CloseItem})
        if (item)
            item->setEnabled(code);
    if (SaveAllItem)
        SaveAllItem->setEnabled(std::any_of(CodeTabs.begin(), CodeTabs.end(),
                                            [](const auto& tab) { return tab->Modified(); }));
    if (RecentMenu)
        RecentMenu->setEnabled(!recent_.isEmpty());
}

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
    host_.Pages->setTabToolTip(index, Q(tab->FilePath));
    if (tab == CurrentCodeTab())
        NotifyTitle();
}

// Tabs ----------------------------------------------------------------------------

TZemCodeControl* TDocuments::AddTab(const std::string& name, const std::string& path,
                                    std::string text, TProgramFormat format) {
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
    const std::string_view sample = path.empty() ? SampleBytes(name) : std::string_view();
    if (!sample.empty()) {
        tab->Format = DecodeProgramBytes(sample).Format;
        tab->SetCodeText(SampleCodeText(sample));
    } else {
        tab->Memo->LoadDocumentText(std::move(text)); // a long one in pieces
    }
    QTextDocument* document = tab->Memo->document();
    connect(document, &QTextDocument::modificationChanged, this, [this, tab] {
        UpdateCaption(tab);
        UpdateActions();
    });
    connect(document, &QTextDocument::contentsChanged, this, [this, tab] {
        if (tab->Memo->Loading() || !tab->Modified())
            return;
        tab->RecoveryStale = true;
        RecoveryTimer.start(); // the copy waits for a pause
    });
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

void TDocuments::Activate(TZemCodeControl* tab) {
    if (!tab)
        return;
    host_.Pages->setCurrentWidget(tab->Sheet);
    FocusCurrent(); // also when it was the active tab already
}

void TDocuments::AddCloseButton(TZemCodeControl* tab) {
    QTabBar* bar = host_.Pages->tabBar();
    auto* button = new QToolButton(bar);
    button->setIcon(bar->style()->standardIcon(QStyle::SP_TabCloseButton, nullptr, bar));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // the tab row keeps the keyboard as it is
    button->setToolTip(Q(TextCloseTab));
    button->setObjectName(QStringLiteral("CloseTabButton"));
    const int size = bar->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, bar);
    button->setIconSize(QSize(size, size));
    connect(button, &QToolButton::clicked, this,
            [this, tab] { kiv::ui::Guarded(host_.Window, [&] { CloseTab(tab); }); });
    const auto side = static_cast<QTabBar::ButtonPosition>(
        bar->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, bar));
    // The button goes with its tab when the tab moves, and with it when it is removed.
    bar->setTabButton(host_.Pages->indexOf(tab->Sheet), side, button);
}

void TDocuments::RemoveTab(TZemCodeControl* tab) {
    reads_.erase(tab); // its file's text, if it is being read, goes nowhere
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
    const int index = pages->indexOf(tab->Sheet);
    TZemCodeControl* next = nullptr;
    if (pages->currentIndex() == index)
        next = codeAt(index + 1) ? codeAt(index + 1) : codeAt(index - 1);
    pages->removeTab(index);
    // Later: the call may come from a key press inside the page.
    tab->Sheet->deleteLater();
    auto& tabs = CodeTabs;
    tabs.erase(std::remove_if(tabs.begin(), tabs.end(),
                              [tab](const auto& owned) { return owned.get() == tab; }),
               tabs.end());
    readOnlyViews_.erase(tab);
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

TZemCodeControl* TDocuments::FindByPath(const QString& path) const {
    const QFileInfo wanted(path);
    const QString canonical = wanted.canonicalFilePath();
    for (const auto& tab : CodeTabs) {
        if (tab->FilePath.empty())
            continue;
        const QFileInfo info(Q(tab->FilePath));
        if (info.absoluteFilePath() == wanted.absoluteFilePath() ||
            (!canonical.isEmpty() && info.canonicalFilePath() == canonical))
            return tab.get();
    }
    return nullptr;
}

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

void TDocuments::Open() {
    QString folder = QDir::homePath();
    if (TZemCodeControl* tab = CurrentCodeTab(); tab && !tab->FilePath.empty())
        folder = QFileInfo(Q(tab->FilePath)).absolutePath();
    else if (!recent_.isEmpty())
        folder = QFileInfo(recent_.front()).absolutePath();
    OpenFiles(kiv::ui::AskOpenFiles(host_.Window, folder));
}

TZemCodeControl* TDocuments::OpenFiles(const QStringList& paths) {
    TZemCodeControl* last = nullptr;
    for (const QString& path : paths)
        if (TZemCodeControl* tab = OpenFile(path))
            last = tab;
    Activate(last);
    return last;
}

struct TDocuments::TPendingRead {
    std::mutex Lock;
    std::condition_variable Done;
    std::optional<kiv::Result<TProgramText>> Result; // set once, by the reader
    bool Recovered = false;                          // a recovery copy, not the tab's file
    // The file of a tab that shows it already, read again: the tab keeps its
    // text until the read is done (ReadBack).
    bool Again = false;
    bool Force = false;       // the text is replaced whatever it is
    bool WasReadOnly = false; // a forced read takes no typing meanwhile
};

TZemCodeControl* TDocuments::OpenFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (TZemCodeControl* open = FindByPath(absolute)) {
        Activate(open);
        return open;
    }
    const std::string file = absolute.toStdString();
    std::uint64_t size = 0;
    try {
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
            readOnlyViews_.insert(tab);
            tab->Memo->setReadOnly(true);
            UpdateCaption(tab);
        }
        PublishOpenFiles();
        return tab;
    };
    if (size > TProgramFile::AskAboveSize &&
        !kiv::ui::AskYesNo(
            host_.Window,
            Q(TextLargeQuestion).arg(absolute).arg(static_cast<qulonglong>(size >> 20))))
        return nullptr;
    if (size > ReadAtOnceSize) {
        // Reading and decoding take a while: elsewhere, the tab waiting.
        TZemCodeControl* tab = addTab();
        ReadElsewhere(tab, false, [file] { return ReadProgramFile(file); });
        Activate(tab);
        return tab;
    }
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

void TDocuments::ReadElsewhere(TZemCodeControl* tab, bool recovered,
                               std::function<kiv::Result<TProgramText>()> reader) {
    auto read = std::make_shared<TPendingRead>();
    read->Recovered = recovered;
    reads_[tab] = read;
    tab->Memo->AwaitText([this, tab] { TakeRead(tab, true); });
    StartRead(read, std::move(reader));
}

void TDocuments::StartRead(const std::shared_ptr<TPendingRead>& read,
                           std::function<kiv::Result<TProgramText>()> reader) {
    QPointer<TDocuments> self(this);
    QThreadPool::globalInstance()->start([self, read, reader = std::move(reader)] {
        kiv::Result<TProgramText> result = reader();
        {
            const std::lock_guard guard(read->Lock);
            read->Result.emplace(std::move(result));
        }
        read->Done.notify_all();
        QMetaObject::invokeMethod(
            qApp,
            [self, read] {
                if (!self)
                    return;
                for (const auto& [tab, pending] : self->reads_)
                    if (pending == read) {
                        kiv::ui::Guarded(self->host_.Window,
                                         [&, tab = tab] { self->TakeRead(tab, false); });
                        return;
                    }
            },
            Qt::QueuedConnection);
    });
}

void TDocuments::TakeRead(TZemCodeControl* tab, bool wait) {
    const auto entry = reads_.find(tab);
    if (entry == reads_.end())
        return;
    const std::shared_ptr<TPendingRead> read = entry->second;
    std::unique_lock guard(read->Lock);
    read->Done.wait(guard, [&] { return read->Result.has_value(); });
    kiv::Result<TProgramText>& result = *read->Result;
    if (read->Again) {
        kiv::Result<TProgramText> taken = std::move(result);
        guard.unlock();
        reads_.erase(entry);
        if (read->Force)
            tab->Memo->setReadOnly(read->WasReadOnly);
        ReadBack(tab, std::move(taken), read->Force);
        return;
    }
    if (result.failed()) {
        if (read->Recovered)
            LeaveCopy(tab);
        if (wait) {
            // The tab stays empty until the failure reaches it below; it is
            // no longer the file's, so that a save cannot put nothing there.
            tab->FilePath.clear();
            return;
        }
        const std::string message = result.status().message();
        guard.unlock();
        reads_.erase(entry);
        RemoveTab(tab);
        if (!read->Recovered)
            kiv::ui::ReportHandlerError(host_.Window, message);
        return;
    }
    TProgramText program = std::move(result).get();
    guard.unlock();
    reads_.erase(entry);
    if (read->Recovered)
        Recovered(tab, std::move(program));
    else
        Opened(tab, std::move(program));
}

void TDocuments::Opened(TZemCodeControl* tab, TProgramText program) {
    tab->Format = program.Format;
    tab->DiskStamp = program.Stamp;
    tab->Memo->LoadDocumentText(std::move(program.Text)); // a long one in pieces
    AddRecent(Q(tab->FilePath));
    UpdateWatches();
    Log(mtInfo, TextOpened, {tab->FilePath});
    RemoveLeftovers(tab->FilePath);
}

void TDocuments::RemoveLeftovers(const std::string& file) {
    for (const std::string& removed : kiv::RemoveStaleSaveFiles(file))
        Log(mtInfo, TextLeftoverRemoved, {removed});
}

void TDocuments::PublishOpenFiles() {
    std::vector<std::string> paths;
    for (const auto& tab : CodeTabs)
        if (!tab->FilePath.empty() && !ReadOnlyView(tab.get()))
            paths.push_back(tab->FilePath);
    const kiv::Status status = openFiles_->Set(paths);
    // Opening and saving go on without it; said once, not at every tab.
    if (status.failed() && !openFilesFailed_) {
        openFilesFailed_ = true;
        Log(mtWarning, TextOpenFilesFailed, {status.message()});
    }
}

bool TDocuments::Save(TZemCodeControl* tab) {
    if (!tab)
        return false;
    tab->Memo->FinishLoading(); // a file that turns out unreadable is the tab's no more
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

std::vector<TZemCodeControl*> TDocuments::ModifiedTabs() const {
    std::vector<TZemCodeControl*> tabs;
    for (const auto& tab : CodeTabs)
        if (tab->Modified())
            tabs.push_back(tab.get());
    const QTabWidget* pages = host_.Pages;
    std::sort(tabs.begin(), tabs.end(), [pages](TZemCodeControl* a, TZemCodeControl* b) {
        return pages->indexOf(a->Sheet) < pages->indexOf(b->Sheet);
    });
    return tabs;
}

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
    QString suggested = Q(tab->FilePath);
    if (suggested.isEmpty()) {
        const QString folder =
            recent_.isEmpty() ? QDir::homePath() : QFileInfo(recent_.front()).absolutePath();
        suggested = folder + "/" + Q(tab->Name) + ".zem";
    }
    const QString path = kiv::ui::AskSaveFile(host_.Window, suggested);
    if (path.isEmpty())
        return false;
    const std::string before = tab->FilePath;
    if (!SaveTo(tab, QFileInfo(path).absoluteFilePath().toStdString(), askIfChanged))
        return false;
    // A read-only view saved under another name is that file's own tab.
    if (tab->FilePath != before && readOnlyViews_.erase(tab) > 0) {
        tab->Memo->setReadOnly(false);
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
        format = ProgramFormatFor(text, tab->Format);
    } catch (const std::exception& e) {
        kiv::ui::ReportHandlerError(host_.Window, "Cannot save \"" + path + "\": " + e.what());
        return false;
    }
    TUnencodable policy = TUnencodable::Refuse;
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
    if (tab->RecoveryKey >= 0)
        recovery_->Remove(tab->RecoveryKey);
    tab->RecoveryKey = -1;
    tab->RecoveryStale = false;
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
    if (tab->Modified() && !shuttingDown_ && AskAndSave(tab) == kiv::ui::TSaveAnswer::Cancel)
        return false;
    if (tab->RecoveryKey >= 0)
        recovery_->Remove(tab->RecoveryKey);
    RemoveTab(tab);
    return true;
}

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
    for (TZemCodeControl* tab : discarded)
        Discard(tab);
    return true;
}

void TDocuments::Discard(TZemCodeControl* tab) {
    if (tab->FilePath.empty())
        discarded_.insert(tab); // nothing of it is left to come back
    if (tab->RecoveryKey >= 0)
        recovery_->Remove(tab->RecoveryKey);
    tab->RecoveryKey = -1;
    tab->Memo->document()->setModified(false);
}

void TDocuments::PrepareShutdown() {
    shuttingDown_ = true;
    int written = 0;
    for (const auto& tab : CodeTabs) {
        if (!tab->Modified())
            continue;
        tab->RecoveryStale = true;
        if (WriteCopy(tab.get(), true))
            ++written;
    }
    if (written > 0)
        Log(mtInfo, TextRecoveryWritten, {written});
}

void TDocuments::WriteRecovery() {
    for (const auto& tab : CodeTabs)
        if (tab->Modified() && (tab->RecoveryStale || tab->RecoveryKey < 0))
            WriteCopy(tab.get(), false);
}

bool TDocuments::WriteCopy(TZemCodeControl* tab, bool closing) {
    // An unusable folder is said once, not at every pause.
    if (recovery_->Off().failed() && !closing)
        return false;
    if (tab->RecoveryKey < 0)
        tab->RecoveryKey = nextRecoveryKey_++;
    const TRecoveryEntry entry{tab->FilePath, tab->Name, tab->Format, tab->DocumentText()};
    const kiv::Status status = recovery_->Write(tab->RecoveryKey, entry);
    if (status.ok()) {
        tab->RecoveryStale = false;
        return true;
    }
    if (recovery_->Off().failed() && !closing) {
        SayRecoveryOff();
        return false;
    }
    const std::string text = kiv::Format(TextRecoveryFailed, {tab->Name, status.message()});
    Log(mtError, "%s", {text});
    if (closing) {
        std::fprintf(stderr, "Zem_Developer: %s\n", text.c_str());
        // Nobody could answer a box during a shutdown.
        if (!shuttingDown_)
            kiv::ui::ShowErrorBox(host_.Window, text);
    }
    return false;
}

void TDocuments::SayRecoveryOff() {
    if (recoveryOffSaid_)
        return;
    recoveryOffSaid_ = true;
    const std::string text = kiv::Format(TextRecoveryOff, {recovery_->Off().message()});
    Log(mtError, "%s", {text});
    std::fprintf(stderr, "Zem_Developer: %s\n", text.c_str());
}

void TDocuments::Finish() {
    RecoveryTimer.stop();
    openFiles_->Clear(); // the window lets go of its files
    const kiv::Ptr<IXMLNode> root = ConfigRoot();
    if (root) {
        if (const kiv::Ptr<IXMLNode> old = root->FindElement(Section))
            root->RemoveChild(old);
        const kiv::Ptr<IXMLNode> section = TKivXmlNode::FindOrAddChild(root, Section);
        QTabWidget* pages = host_.Pages;
        std::vector<TZemCodeControl*> tabs;
        for (const auto& tab : CodeTabs)
            // A discarded new tab would come back empty; a sample's own text
            // comes back as it always does.
            if (!discarded_.count(tab.get()) || tab->Modified() || !SampleBytes(tab->Name).empty())
                tabs.push_back(tab.get());
        std::sort(tabs.begin(), tabs.end(), [pages](TZemCodeControl* a, TZemCodeControl* b) {
            return pages->indexOf(a->Sheet) < pages->indexOf(b->Sheet);
        });
        int count = 0;
        for (TZemCodeControl* tab : tabs) {
            const kiv::Ptr<IXMLNode> node =
                TKivXmlNode::FindOrAddChild(section, "Tab" + std::to_string(count));
            TKivXmlNode::WriteString(node, "Name", tab->Name);
            if (!tab->FilePath.empty())
                TKivXmlNode::WriteString(node, "Path", tab->FilePath);
            const QTextCursor cursor = tab->Memo->textCursor();
            std::pair<int, int> place{cursor.blockNumber() + 1, cursor.positionInBlock() + 1};
            // A text that has not come yet keeps the place it was to go to.
            if (const auto kept = keptPlaces_.find(tab); kept != keptPlaces_.end())
                place = kept->second;
            TKivXmlNode::WriteInteger(node, "Line", place.first);
            TKivXmlNode::WriteInteger(node, "Column", place.second);
            std::vector<int> breakpoints = tab->Memo->Breakpoints();
            if (const auto kept = keptBreakpoints_.find(tab); kept != keptBreakpoints_.end())
                breakpoints = kept->second;
            if (!breakpoints.empty())
                TKivXmlNode::WriteString(node, "Breakpoints", JoinLines(breakpoints));
            if (tab == CurrentCodeTab())
                TKivXmlNode::WriteInteger(section, "Active", count);
            ++count;
        }
        TKivXmlNode::WriteInteger(section, "Count", count);
        const kiv::Ptr<IXMLNode> recent = TKivXmlNode::FindOrAddChild(section, "Recent");
        TKivXmlNode::WriteInteger(recent, "Count", static_cast<int>(recent_.size()));
        for (int i = 0; i < recent_.size(); ++i)
            TKivXmlNode::WriteString(recent, "File" + std::to_string(i), recent_[i].toStdString());
    }

    // Modified tabs that nobody saved or discarded come back at the next start.
    // After a signal their copies were written (or their failure said) already.
    bool kept = false;
    for (const auto& tab : CodeTabs) {
        if (!tab->Modified())
            continue;
        if (!shuttingDown_ && (tab->RecoveryStale || tab->RecoveryKey < 0))
            WriteCopy(tab.get(), true);
        kept = true;
    }
    if (!kept)
        recovery_->RemoveAll();
}

// Restoring -----------------------------------------------------------------------

void TDocuments::Restore() {
    LoadRecent();
    const kiv::Ptr<IXMLNode> root = ConfigRoot();
    const kiv::Ptr<IXMLNode> section = root ? root->FindElement(Section) : kiv::Ptr<IXMLNode>();
    TZemCodeControl* active = nullptr;
    if (!section) {
        active = AddTab("Example1", {}, {}, {});
        AddTab("Reason", {}, {}, {});
    } else {
        active = RestoreTabs(section);
    }
    RecoverTexts();
    PublishOpenFiles(); // recovered tabs of files too
    Activate(active);
    FocusCurrent(); // without an active one kept, the first tab
    UpdateActions();
    NotifyTitle();
}

TZemCodeControl* TDocuments::RestoreTabs(const kiv::Ptr<IXMLNode>& section) {
    TZemCodeControl* active = nullptr;
    const int count = TKivXmlNode::ReadIntegerDef(section, "Count", 0);
    const int activeIndex = TKivXmlNode::ReadIntegerDef(section, "Active", -1);
    for (int i = 0; i < count; ++i) {
        const kiv::Ptr<IXMLNode> node = section->FindElement("Tab" + std::to_string(i));
        if (!node)
            continue;
        const std::string path = TKivXmlNode::ReadStringDef(node, "Path", "");
        const std::string name = TKivXmlNode::ReadStringDef(node, "Name", "");
        TZemCodeControl* tab = nullptr;
        if (!path.empty()) {
            if (!QFileInfo::exists(Q(path))) {
                Log(mtWarning, TextVanished, {path});
                continue;
            }
            tab = OpenFile(Q(path));
        } else if (!name.empty()) {
            tab = AddTab(name, {}, {}, {});
        }
        if (!tab)
            continue;
        const int line = TKivXmlNode::ReadIntegerDef(node, "Line", 1);
        const int column = TKivXmlNode::ReadIntegerDef(node, "Column", 1);
        const std::vector<int> breakpoints =
            SplitLines(TKivXmlNode::ReadStringDef(node, "Breakpoints", ""));
        // A long text comes later, off the window's thread: waiting for it
        // here would hold back the window's first paint.
        if (tab->Memo->Loading()) {
            keptPlaces_[tab] = {line, column};
            keptBreakpoints_[tab] = breakpoints;
            tab->Memo->OnLoaded = [this, tab, line, column, breakpoints] {
                keptPlaces_.erase(tab);
                keptBreakpoints_.erase(tab);
                tab->Memo->SetBreakpoints(breakpoints);
                tab->Memo->MoveCursorTo(line, column, false); // the user may be elsewhere
            };
        } else {
            tab->Memo->SetBreakpoints(breakpoints);
            tab->Memo->MoveCursorTo(line, column);
        }
        if (i == activeIndex)
            active = tab;
    }
    return active;
}

void TDocuments::RecoverTexts() {
    // The size checks of Open, before a copy is taken: a refused one stays.
    std::vector<std::pair<std::string, std::string>> left; // name, why
    TRecoveryStore::TTakeOver taken =
        recovery_->TakeOver(nextRecoveryKey_, [&](const TRecoveredCopy& copy) {
            if (copy.TextSize > TProgramFile::MaxSize) {
                left.emplace_back(copy.Name, TProgramFile::TextTooLarge);
                return false;
            }
            if (copy.TextSize > TProgramFile::AskAboveSize &&
                !kiv::ui::AskYesNo(host_.Window,
                                   Q(TextLargeRecoveredQuestion)
                                       .arg(Q(copy.Name))
                                       .arg(static_cast<qulonglong>(copy.TextSize >> 20)))) {
                left.emplace_back(copy.Name, TextRecoveryNotWanted);
                return false;
            }
            return true;
        });
    if (taken.Status.failed())
        SayRecoveryOff();
    for (const TRecoveredCopy& copy : taken.Copies) {
        nextRecoveryKey_ = std::max(nextRecoveryKey_, copy.Key + 1);
        // A long text is read elsewhere, as Open reads a long file.
        std::optional<kiv::Result<TRecoveryEntry>> read;
        if (copy.TextSize <= ReadAtOnceSize) {
            read.emplace(TRecoveryStore::Read(copy.File));
            if (read->failed()) {
                Log(mtError, TextRecoveryUnread, {recovery_->Leave(copy.Key)});
                continue;
            }
        }
        TZemCodeControl* tab = nullptr;
        for (const auto& open : CodeTabs)
            if (open->FilePath == copy.Path && (!copy.Path.empty() || open->Name == copy.Name) &&
                !open->Modified())
                tab = open.get();
        if (!tab)
            tab = AddTab(copy.Name, copy.Path, {}, copy.Format);
        // A restored file still being read must not replace the recovered text.
        reads_.erase(tab);
        keptPlaces_.erase(tab);
        keptBreakpoints_.erase(tab);
        tab->RecoveryKey = copy.Key;
        if (read) {
            Recovered(tab, {std::move(*read).get().Text, copy.Format, {}});
            continue;
        }
        tab->Format = copy.Format;
        ReadElsewhere(tab, true, [file = copy.File, format = copy.Format] {
            kiv::Result<TRecoveryEntry> entry = TRecoveryStore::Read(file);
            if (entry.failed())
                return kiv::Result<TProgramText>(entry.status());
            return kiv::Result<TProgramText>(TProgramText{std::move(entry).get().Text, format, {}});
        });
        tab->Memo->document()->setModified(true); // its edits are on their way
    }
    for (const std::string& file : taken.Skipped)
        Log(mtError, TextRecoveryUnread, {file});
    for (const auto& [name, why] : left)
        Log(mtWarning, TextRecoveryLeft, {name, why});
}

void TDocuments::Recovered(TZemCodeControl* tab, TProgramText program) {
    tab->Format = program.Format;
    tab->Memo->LoadDocumentText(std::move(program.Text), true);
    tab->RecoveryStale = false;
    Log(mtWarning, TextRecovered, {tab->Name});
}

void TDocuments::LeaveCopy(TZemCodeControl* tab) {
    if (tab->RecoveryKey < 0)
        return;
    Log(mtError, TextRecoveryUnread, {recovery_->Leave(tab->RecoveryKey)});
    tab->RecoveryKey = -1;
    tab->Memo->document()->setModified(false); // nothing of the user's is in it
}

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

void TDocuments::AddRecent(const QString& path) {
    recent_.removeAll(path);
    recent_.prepend(path);
    while (recent_.size() > RecentLimit)
        recent_.removeLast();
    FillRecentMenu();
}

void TDocuments::LoadRecent() {
    recent_.clear();
    const kiv::Ptr<IXMLNode> root = ConfigRoot();
    const kiv::Ptr<IXMLNode> section = root ? root->FindElement(Section) : kiv::Ptr<IXMLNode>();
    const kiv::Ptr<IXMLNode> recent =
        section ? section->FindElement("Recent") : kiv::Ptr<IXMLNode>();
    const int count = std::min(TKivXmlNode::ReadIntegerDef(recent, "Count", 0), RecentLimit);
    for (int i = 0; i < count; ++i) {
        const std::string path = TKivXmlNode::ReadStringDef(recent, "File" + std::to_string(i), "");
        if (!path.empty() && !recent_.contains(Q(path)))
            recent_ << Q(path);
    }
    FillRecentMenu();
}

void TDocuments::FillRecentMenu() {
    if (!RecentMenu)
        return;
    RecentMenu->clear();
    for (int i = 0; i < recent_.size(); ++i) {
        const QString path = recent_[i];
        QAction* item = RecentMenu->addAction(
            QStringLiteral("&%1 %2").arg(i < 9 ? QString::number(i + 1) : QStringLiteral("0"),
                                         QString(path).replace(u'&', QStringLiteral("&&"))));
        connect(item, &QAction::triggered, this,
                [this, path] { kiv::ui::Guarded(host_.Window, [&] { OpenFile(path); }); });
    }
    UpdateActions();
}

// Files changed on disk -----------------------------------------------------------

void TDocuments::UpdateWatches() {
    QStringList files;
    QStringList folders;
    for (const auto& tab : CodeTabs) {
        if (tab->FilePath.empty() || !tab->DiskStamp)
            continue;
        const QFileInfo info(Q(tab->FilePath));
        files << info.absoluteFilePath();
        folders << info.absolutePath();
    }
    folders.removeDuplicates();
    for (const QString& file : watcher_.files())
        if (!files.contains(file))
            watcher_.removePath(file);
    for (const QString& folder : watcher_.directories())
        if (!folders.contains(folder))
            watcher_.removePath(folder);
    // A file replaced (a rename over it, as most saves do) or deleted is no
    // longer watched: it is added again once it is there.
    const QStringList watchedFiles = watcher_.files();
    for (const QString& file : files)
        if (!watchedFiles.contains(file) && QFileInfo::exists(file))
            watcher_.addPath(file);
    const QStringList watchedFolders = watcher_.directories();
    for (const QString& folder : folders)
        if (!watchedFolders.contains(folder) && QFileInfo::exists(folder))
            watcher_.addPath(folder);
}

void TDocuments::DiskEvent() {
    // A burst of events (a write in pieces, a save's temporary file) is
    // looked at once.
    if (!diskTimer_.isActive())
        diskTimer_.start();
}

void TDocuments::CheckFiles() {
    if (shuttingDown_)
        return;
    // Not under a question: its answer may be about this very text.
    if (QApplication::activeModalWidget()) {
        diskTimer_.start();
        return;
    }
    UpdateWatches();
    std::vector<TZemCodeControl*> tabs;
    for (const auto& tab : CodeTabs)
        tabs.push_back(tab.get());
    for (TZemCodeControl* tab : tabs)
        if (Alive(tab))
            CheckTab(tab);
}

bool TDocuments::Busy(const TZemCodeControl* tab) const {
    return tab->Memo->isReadOnly() && !tab->Memo->Loading();
}

bool TDocuments::Alive(const TZemCodeControl* tab) const {
    return std::any_of(CodeTabs.begin(), CodeTabs.end(),
                       [tab](const auto& owned) { return owned.get() == tab; });
}

void TDocuments::CheckTab(TZemCodeControl* tab) {
    if (tab->FilePath.empty() || !tab->DiskStamp || reads_.count(tab) != 0)
        return;
    if (Busy(tab)) {
        diskTimer_.start(); // again when the run has its copy
        return;
    }
    const TDiskStamp& known = *tab->DiskStamp;
    const TDiskStamp now = StatStamp(tab->FilePath);
    if (now.Exists && (now.Inode != known.Inode || now.Device != known.Device)) {
        // A watch kept on the replaced file (still open elsewhere) sees nothing more.
        const QString file = QFileInfo(Q(tab->FilePath)).absoluteFilePath();
        watcher_.removePath(file);
        watcher_.addPath(file);
    }
    if (!now.Exists) {
        if (!known.Exists || (tab->DiskSeen && !tab->DiskSeen->Exists))
            return; // as known, or said already
        tab->DiskSeen = TDiskStamp{};
        tab->ShowDiskBar(Q(TextDiskDeleted), false);
        Log(mtWarning, TextDeletedOnDisk, {tab->FilePath});
        return;
    }
    if (now.SameEntry(known) && !known.Unsure()) {
        // Back as it was (moved away and back again).
        tab->DiskSeen.reset();
        tab->HideDiskBar();
        return;
    }
    const std::optional<TDiskStamp>& seen = tab->DiskSeen;
    if (seen && now.SameEntry(*seen) && !seen->Unsure())
        return; // the bar speaks of it already
    ReadAgain(tab, false);
}

void TDocuments::Reload(TZemCodeControl* tab) {
    if (!tab || tab->FilePath.empty())
        return;
    ReadAgain(tab, true);
}

void TDocuments::KeepMine(TZemCodeControl* tab) {
    if (!tab)
        return;
    if (tab->DiskSeen)
        tab->DiskStamp = tab->DiskSeen;
    tab->DiskSeen.reset();
    tab->HideDiskBar();
    DiskEvent(); // a change since the bar was shown brings it back
}

void TDocuments::ReadAgain(TZemCodeControl* tab, bool force) {
    if (reads_.count(tab) != 0)
        return; // it is being read; its end looks again
    const std::string file = tab->FilePath;
    if (StatStamp(file).Size <= ReadAtOnceSize) {
        ReadBack(tab, ReadProgramFile(file), force);
        return;
    }
    // As a large file opens: elsewhere, the tab showing its text meanwhile.
    auto read = std::make_shared<TPendingRead>();
    read->Again = true;
    read->Force = force;
    if (force) {
        // A replace all under way holds the editor read-only: it ends first.
        if (std::function<void()> finish = tab->Memo->FinishSlicedEdit)
            finish();
        read->WasReadOnly = tab->Memo->isReadOnly();
        tab->Memo->setReadOnly(true); // its edits are going anyway
    }
    reads_[tab] = read;
    StartRead(read, [file] { return ReadProgramFile(file); });
}

void TDocuments::ReadBack(TZemCodeControl* tab, kiv::Result<TProgramText> result, bool force) {
    if (Busy(tab)) {
        // A run is copying the text: the same again a little later.
        QPointer<QWidget> sheet = tab->Sheet;
        QTimer::singleShot(DiskCheckDelayMs, this, [this, tab, sheet, force] {
            if (sheet && Alive(tab))
                kiv::ui::Guarded(host_.Window, [&] {
                    if (force)
                        ReadAgain(tab, true);
                    else
                        CheckTab(tab);
                });
        });
        return;
    }
    if (result.failed()) {
        const std::string message = result.status().message();
        if (force) {
            kiv::ui::ReportHandlerError(host_.Window, message);
        } else if (!tab->DiskSeen || !tab->DiskSeen->SameEntry(StatStamp(tab->FilePath))) {
            // Said once for the file as it is; a later change is looked at again.
            tab->DiskSeen = StatStamp(tab->FilePath);
            Log(mtError, TextReloadFailed, {message});
        }
        return;
    }
    TProgramText program = std::move(result).get();
    if (!force) {
        if (!StatStamp(tab->FilePath).SameEntry(program.Stamp)) {
            DiskEvent(); // changed again since it was read (or saved by us)
            return;
        }
        if (tab->DiskStamp && program.Stamp.SameBytes(*tab->DiskStamp)) {
            // Touched, or written with the same bytes: nothing changed.
            tab->DiskStamp = program.Stamp;
            tab->DiskSeen.reset();
            tab->HideDiskBar();
            return;
        }
        if (tab->Modified()) {
            const bool said = tab->DiskSeen && tab->DiskSeen->SameBytes(program.Stamp);
            tab->DiskSeen = program.Stamp;
            tab->ShowDiskBar(Q(TextDiskChanged), true);
            if (!said)
                Log(mtWarning, TextChangedKept, {tab->FilePath});
            return;
        }
    }
    LoadFromDisk(tab, std::move(program));
}

void TDocuments::LoadFromDisk(TZemCodeControl* tab, TProgramText program) {
    const QTextCursor cursor = tab->Memo->textCursor();
    const int line = cursor.blockNumber() + 1;
    const int column = cursor.positionInBlock() + 1;
    const std::vector<int> breakpoints = tab->Memo->Breakpoints();
    tab->Format = program.Format;
    tab->DiskStamp = program.Stamp;
    tab->DiskSeen.reset();
    tab->HideDiskBar();
    tab->Memo->LoadDocumentText(std::move(program.Text)); // a long one in pieces
    if (line > tab->Memo->blockCount() ||
        (!breakpoints.empty() && breakpoints.back() > tab->Memo->blockCount()))
        tab->Memo->FinishLoading();         // the cursor's line is further down
    tab->Memo->SetBreakpoints(breakpoints); // they stay on their lines
    tab->Memo->MoveCursorTo(line, column);
    // The edits it held are dropped, so is their copy.
    if (tab->RecoveryKey >= 0)
        recovery_->Remove(tab->RecoveryKey);
    tab->RecoveryKey = -1;
    tab->RecoveryStale = false;
    UpdateCaption(tab);
    UpdateWatches();
    Log(mtInfo, TextReloaded, {tab->FilePath});
}
