// The documents' files, behind the tabs: texts read off the window's
// thread, the recent files, the recovery copies and the session kept in the
// configuration, and the files watched for changes on disk. What they decide
// comes from family/zemDocumentSession; this part carries it out on the tabs.

#include "unDocuments.h"

#include "unAsk.h"
#include "unAtomicFile.h"
#include "unCodeEditor.h"
#include "unKivControl.h"
#include "unUiGuard.h"
#include "zemSamples.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <tuple>
#include <utility>

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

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

// Reading files -----------------------------------------------------------------

void TDocuments::ReadElsewhere(TZemCodeControl* tab, bool recovered,
                               std::function<kiv::Result<TProgramText>()> reader) {
    using TKind = TDocumentReads::TKind;
    reads_.Start(tab, recovered ? TKind::Recovered : TKind::Open, false, std::move(reader));
    tab->Memo->AwaitText([this, tab] { TakeRead(tab, true); });
}

void TDocuments::TakeRead(TZemCodeControl* tab, bool wait) {
    if (!reads_.Reading(tab))
        return;
    const TDocumentReads::TKind kind = reads_.Kind(tab);
    const bool recovered = kind == TDocumentReads::TKind::Recovered;
    if (kind == TDocumentReads::TKind::Again) {
        const bool force = reads_.Force(tab);
        kiv::Result<TProgramText> taken = reads_.Take(tab);
        if (force)
            tab->Memo->EditLock.Release(TEditLockOwner::Reloading);
        ReadBack(tab, std::move(taken), force);
        return;
    }
    if (reads_.Wait(tab).failed()) {
        if (recovered)
            LeaveCopy(tab);
        if (wait) {
            // The tab stays empty until the failure reaches it below; it is
            // no longer the file's, so that a save cannot put nothing there.
            tab->FilePath.clear();
            return;
        }
        const std::string message = reads_.Take(tab).status().message();
        RemoveTab(tab);
        if (!recovered)
            kiv::ui::ReportHandlerError(host_.Window, message);
        return;
    }
    TProgramText program = reads_.Take(tab).get();
    if (recovered)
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

// Recent files --------------------------------------------------------------------

void TDocuments::AddRecent(const QString& path) {
    recent_.Add(path.toStdString());
    FillRecentMenu();
}

void TDocuments::LoadRecent() {
    recent_.Assign(TDocumentSession::ReadRecent(ConfigRoot()));
    FillRecentMenu();
}

QStringList TDocuments::RecentFiles() const {
    QStringList files;
    for (const std::string& file : recent_.Files())
        files << Q(file);
    return files;
}

// Recovery copies and the session -----------------------------------------------

void TDocuments::Discard(TZemCodeControl* tab) {
    if (tab->FilePath.empty())
        discarded_.insert(tab); // nothing of it is left to come back
    recovery_.Drop(*tab);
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
    const TDocumentRecovery::TWriteResult result = recovery_.Write(
        *tab, [tab] { return tab->DocumentText(); }, closing);
    switch (result.Outcome) {
    case TDocumentRecovery::TWrite::Written:
        return true;
    case TDocumentRecovery::TWrite::Skipped:
        return false;
    case TDocumentRecovery::TWrite::Off:
        SayRecoveryOff();
        return false;
    case TDocumentRecovery::TWrite::Failed:
        break;
    }
    const std::string text = kiv::Format(TextRecoveryFailed, {tab->Name, result.Message});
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
    if (!recovery_.SayOffOnce())
        return;
    const std::string text = kiv::Format(TextRecoveryOff, {recovery_.Store().Off().message()});
    Log(mtError, "%s", {text});
    std::fprintf(stderr, "Zem_Developer: %s\n", text.c_str());
}

void TDocuments::Finish() {
    RecoveryTimer.stop();
    openFiles_->Clear(); // the window lets go of its files
    if (const kiv::Ptr<IXMLNode> root = ConfigRoot()) {
        std::vector<TZemCodeControl*> kept;
        for (const auto& tab : CodeTabs)
            // A discarded new tab would come back empty; a sample's own text
            // comes back as it always does.
            if (!discarded_.count(tab.get()) || tab->Modified() || !SampleBytes(tab->Name).empty())
                kept.push_back(tab.get());
        QTabWidget* pages = host_.Pages;
        std::sort(kept.begin(), kept.end(), [pages](TZemCodeControl* a, TZemCodeControl* b) {
            return pages->indexOf(a->Sheet) < pages->indexOf(b->Sheet);
        });
        std::vector<TDocumentSession::TTab> tabs;
        for (TZemCodeControl* tab : kept) {
            const QTextCursor cursor = tab->Memo->textCursor();
            TDocumentSession::TTab saved{tab->Name,
                                         tab->FilePath,
                                         cursor.blockNumber() + 1,
                                         cursor.positionInBlock() + 1,
                                         tab->Memo->Breakpoints(),
                                         tab == CurrentCodeTab()};
            // A text that has not come yet keeps the place it was to go to.
            if (const auto place = keptPlaces_.find(tab); place != keptPlaces_.end())
                std::tie(saved.Line, saved.Column) = place->second;
            if (const auto lines = keptBreakpoints_.find(tab); lines != keptBreakpoints_.end())
                saved.Breakpoints = lines->second;
            tabs.push_back(std::move(saved));
        }
        TDocumentSession::Write(root, tabs, recent_.Files());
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
        recovery_.RemoveAll();
}

void TDocuments::Restore() {
    LoadRecent();
    const std::optional<std::vector<TDocumentSession::TTab>> tabs =
        TDocumentSession::ReadTabs(ConfigRoot());
    TZemCodeControl* active = nullptr;
    if (!tabs) {
        active = AddTab("Example1", {}, {}, {});
        AddTab("Reason", {}, {}, {});
    } else {
        active = RestoreTabs(*tabs);
    }
    RecoverTexts();
    PublishOpenFiles(); // recovered tabs of files too
    Activate(active);
    FocusCurrent(); // without an active one kept, the first tab
    UpdateActions();
    NotifyTitle();
}

TZemCodeControl* TDocuments::RestoreTabs(const std::vector<TDocumentSession::TTab>& tabs) {
    TZemCodeControl* active = nullptr;
    for (const TDocumentSession::TTab& kept : tabs) {
        TZemCodeControl* tab = nullptr;
        if (!kept.Path.empty()) {
            if (!QFileInfo::exists(Q(kept.Path))) {
                Log(mtWarning, TextVanished, {kept.Path});
                continue;
            }
            tab = OpenFile(Q(kept.Path));
        } else if (!kept.Name.empty()) {
            tab = AddTab(kept.Name, {}, {}, {});
        }
        if (!tab)
            continue;
        const int line = kept.Line;
        const int column = kept.Column;
        const std::vector<int>& breakpoints = kept.Breakpoints;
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
        if (kept.Active)
            active = tab;
    }
    return active;
}

void TDocuments::RecoverTexts() {
    // The size checks of Open, before a copy is taken: a refused one stays.
    std::vector<std::pair<std::string, std::string>> left; // name, why
    TRecoveryStore::TTakeOver taken = recovery_.TakeOver([&](const TRecoveredCopy& copy) {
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
        // A long text is read elsewhere, as Open reads a long file.
        std::optional<kiv::Result<TRecoveryEntry>> read;
        if (copy.TextSize <= ReadAtOnceSize) {
            read.emplace(TRecoveryStore::Read(copy.File));
            if (read->failed()) {
                Log(mtError, TextRecoveryUnread, {recovery_.Leave(copy.Key)});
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
        reads_.Drop(tab);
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
    Log(mtError, TextRecoveryUnread, {recovery_.Leave(*tab)});
    tab->Memo->document()->setModified(false); // nothing of the user's is in it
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

bool TDocuments::ReadOnlyView(const TZemCodeControl* tab) const {
    return tab->Memo->EditLock.HeldBy(TEditLockOwner::ReadOnlyView);
}

bool TDocuments::Alive(const TZemCodeControl* tab) const {
    return std::any_of(CodeTabs.begin(), CodeTabs.end(),
                       [tab](const auto& owned) { return owned.get() == tab; });
}

void TDocuments::CheckTab(TZemCodeControl* tab) {
    const TDiskStamp now = tab->FilePath.empty() ? TDiskStamp{} : StatStamp(tab->FilePath);
    const TCheckDecision decision =
        DecideCheck(*tab, tab->Memo->EditLock, reads_.Reading(tab), now);
    if (decision.Rewatch) {
        // A watch kept on the replaced file (still open elsewhere) sees nothing more.
        const QString file = QFileInfo(Q(tab->FilePath)).absoluteFilePath();
        watcher_.removePath(file);
        watcher_.addPath(file);
    }
    switch (decision.Action) {
    case TCheckAction::None:
        return;
    case TCheckAction::Later:
        diskTimer_.start(); // again when the run has its copy
        return;
    case TCheckAction::Deleted:
        tab->DiskSeen = TDiskStamp{};
        tab->ShowDiskBar(Q(TextDiskDeleted), false);
        Log(mtWarning, TextDeletedOnDisk, {tab->FilePath});
        return;
    case TCheckAction::Back:
        tab->DiskSeen.reset();
        tab->HideDiskBar();
        return;
    case TCheckAction::ReadAgain:
        ReadAgain(tab, false);
        return;
    }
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
    if (reads_.Reading(tab))
        return; // it is being read; its end looks again
    const std::string file = tab->FilePath;
    if (StatStamp(file).Size <= ReadAtOnceSize) {
        ReadBack(tab, ReadProgramFile(file), force);
        return;
    }
    // As a large file opens: elsewhere, the tab showing its text meanwhile.
    if (force) {
        // A replace all under way holds the editor read-only: it ends first.
        if (std::function<void()> finish = tab->Memo->FinishSlicedEdit)
            finish();
        tab->Memo->EditLock.Take(TEditLockOwner::Reloading); // its edits are going anyway
    }
    reads_.Start(tab, TDocumentReads::TKind::Again, force,
                 [file] { return ReadProgramFile(file); });
}

void TDocuments::ReadBack(TZemCodeControl* tab, kiv::Result<TProgramText> result, bool force) {
    std::optional<TDiskStamp> read;
    if (result.ok())
        read = result.get().Stamp;
    const TReadBackDecision decision = DecideReadBack(*tab, tab->Memo->EditLock, tab->Modified(),
                                                      force, read, StatStamp(tab->FilePath));
    switch (decision.Action) {
    case TReadBackAction::Later: {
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
    case TReadBackAction::ReportError:
        kiv::ui::ReportHandlerError(host_.Window, result.status().message());
        return;
    case TReadBackAction::SayFailed:
        tab->DiskSeen = StatStamp(tab->FilePath);
        Log(mtError, TextReloadFailed, {result.status().message()});
        return;
    case TReadBackAction::None:
        return;
    case TReadBackAction::LookAgain:
        DiskEvent();
        return;
    case TReadBackAction::Unchanged:
        tab->DiskStamp = read;
        tab->DiskSeen.reset();
        tab->HideDiskBar();
        return;
    case TReadBackAction::ShowBar:
        tab->DiskSeen = read;
        tab->ShowDiskBar(Q(TextDiskChanged), true);
        if (decision.Say)
            Log(mtWarning, TextChangedKept, {tab->FilePath});
        return;
    case TReadBackAction::Load:
        LoadFromDisk(tab, std::move(result).get());
        return;
    }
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
    recovery_.Drop(*tab);
    UpdateCaption(tab);
    UpdateWatches();
    Log(mtInfo, TextReloaded, {tab->FilePath});
}
