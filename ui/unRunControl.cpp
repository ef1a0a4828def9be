#include "unRunControl.h"

#include "aiInterpretator.h"
#include "aiRunTranscript.h"
#include "unAsk.h"
#include "unCodeEditor.h"
#include "unCodec1251.h"
#include "unDocuments.h"
#include "unFormat.h"
#include "unKivAssert.h"
#include "unKivControl.h"
#include "unUiGuard.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

// A code tab's text as its lines give it, each followed by CR LF, read on the
// run's worker: the document belongs to the window's thread, so its text is
// copied there (TDocumentCopy) and turned into UTF-8 here, or taken from the
// text the document was loaded with while it holds that unchanged.
class TDocumentText {
public:
    // The lines joined by the paragraph separator; none for an empty
    // document. `size`: the bytes Read gives in all.
    TDocumentText(QString text, bool lines, std::uint64_t size)
        : text_(std::move(text)), lines_(lines), size_(size) {}
    // The lines in UTF-8 joined by "\n" (TCodeEditor::LoadedText).
    explicit TDocumentText(std::shared_ptr<const std::string> loaded)
        : loaded_(std::move(loaded)), lines_(!loaded_->empty()),
          // Each line ends in CR LF where the text has "\n" or nothing.
          size_(loaded_->size() +
                static_cast<std::uint64_t>(std::count(loaded_->begin(), loaded_->end(), '\n')) +
                (lines_ ? 2 : 0)) {}

    // The bytes Read gives in all, for the run's progress.
    std::uint64_t Size() const { return size_; }

    void Rewind() {
        at_ = 0;
        piece_.clear();
        next_ = 0;
        tail_ = false;
    }

    std::size_t Read(char* buffer, std::size_t size) {
        while (next_ == piece_.size()) {
            if (tail_)
                return 0;
            piece_.clear();
            next_ = 0;
            const std::size_t total =
                loaded_ ? loaded_->size() : static_cast<std::size_t>(text_.size());
            if (loaded_)
                FillFromLoaded();
            else
                FillFromCopy();
            if (at_ >= total) {
                if (lines_)
                    piece_ += "\r\n";
                tail_ = true;
            }
        }
        const std::size_t count = std::min(size, piece_.size() - next_);
        std::memcpy(buffer, piece_.data() + next_, count);
        next_ += count;
        return count;
    }

private:
    static constexpr std::size_t PieceUnits = 1 << 14;

    // Appends the text with each separator made a line end.
    void AppendLines(std::string_view text, std::string_view separator) {
        for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
            piece_.append(text.substr(0, at));
            piece_ += "\r\n"; // between two lines
            text.remove_prefix(at + separator.size());
        }
        piece_.append(text);
    }

    void FillFromLoaded() {
        const std::string_view rest = std::string_view(*loaded_).substr(at_, PieceUnits);
        AppendLines(rest, "\n");
        at_ += rest.size();
    }

    void FillFromCopy() {
        const qsizetype end = std::min<qsizetype>(at_ + PieceUnits, text_.size());
        const QStringView chunk = QStringView(text_).sliced(at_, end - at_);
        if (std::none_of(chunk.begin(), chunk.end(), [](QChar c) { return c.isSurrogate(); })) {
            // The usual case, converted in bulk; the paragraph separator is
            // E2 80 A9 in UTF-8.
            const QByteArray bytes = chunk.toUtf8();
            AppendLines(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                        "\xE2\x80\xA9");
            at_ = end;
            return;
        }
        for (; at_ < static_cast<std::size_t>(end); ++at_) {
            const char16_t unit = text_[at_].unicode();
            if (unit == QChar::ParagraphSeparator) {
                piece_ += "\r\n"; // between two lines
                continue;
            }
            char32_t code = unit;
            if (QChar::isHighSurrogate(unit) && at_ + 1 < static_cast<std::size_t>(text_.size()) &&
                QChar::isLowSurrogate(text_[at_ + 1].unicode()))
                code = QChar::surrogateToUcs4(unit, text_[++at_].unicode());
            kiv::AppendUtf8(piece_, code);
        }
    }

    const QString text_; // shared, read only: safe to read on another thread
    const std::shared_ptr<const std::string> loaded_; // or this, when set
    const bool lines_;                                // there is at least one line
    const std::uint64_t size_;
    std::size_t at_ = 0; // where the next piece starts in the text
    std::string piece_;
    std::size_t next_ = 0;
    bool tail_ = false; // the last piece has been made
};

// Copies a code tab's text on the window's thread a slice of time at a time,
// so that a huge program does not hold the window: the lines joined by the
// paragraph separator, as the document's raw text has them.
class TDocumentCopy {
public:
    explicit TDocumentCopy(QTextDocument* document)
        : document_(document), next_(document->begin()), lines_(!document->isEmpty()) {
        if (lines_)
            text_.reserve(document->characterCount());
    }

    // Copies for about the given time; true once the whole text is copied.
    // False for ever when the document has gone meanwhile (see Gone).
    bool CopySome(qint64 milliseconds) {
        if (Gone())
            return false;
        QElapsedTimer clock;
        clock.start();
        for (int count = 1; lines_ && next_.isValid(); ++count) {
            if (next_ != document_->begin())
                text_ += QChar::ParagraphSeparator;
            const QString line = next_.text();
            text_ += line;
            size_ += Utf8Size(line) + 2; // and its CR LF
            next_ = next_.next();
            if (count % 1024 == 0 && clock.elapsed() >= milliseconds)
                return !next_.isValid();
        }
        return true;
    }
    bool Gone() const { return document_.isNull(); }
    std::shared_ptr<TDocumentText> Text() {
        return std::make_shared<TDocumentText>(std::move(text_), lines_, size_);
    }

private:
    static std::uint64_t Utf8Size(QStringView text) {
        std::uint64_t size = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i].unicode();
            if (unit < 0x80)
                size += 1;
            else if (unit < 0x800)
                size += 2;
            else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                     QChar::isLowSurrogate(text[i + 1].unicode()))
                size += 4, ++i;
            else
                size += 3;
        }
        return size;
    }

    QPointer<QTextDocument> document_; // goes with its tab
    QTextBlock next_;
    const bool lines_;
    QString text_;
    std::uint64_t size_ = 0; // of the copied text as UTF-8 with CR LF line ends
};

namespace {

TProgramSource SourceOf(std::shared_ptr<TDocumentText> text) {
    TProgramSource source;
    source.Rewind = [text] { text->Rewind(); };
    source.Read = [text](char* buffer, std::size_t size) { return text->Read(buffer, size); };
    source.Size = text->Size();
    return source;
}

// The longest stretch copying an edited tab's text holds the window at a time.
constexpr qint64 CopySliceMs = 20;

} // namespace

TRunControl::TRunControl(TRunHost host) : host_(std::move(host)) {
    if (!host_.LogTree)
        return;
    host_.LogTree->OnActivate = [this](const TLogControl::TLineTag& tag) {
        kiv::ui::Guarded(host_.Window, [&] { (void)ShowReport(tag); });
    };
    host_.LogTree->ExtendMenu = [this](QMenu& menu) {
        menu.addSeparator();
        for (const bool positions : {false, true}) {
            QAction* item = menu.addAction(
                QString::fromUtf8(positions ? TextSaveReportPositions : TextSaveReport));
            item->setEnabled(CanSaveReport());
            connect(item, &QAction::triggered, this, [this, positions] {
                kiv::ui::Guarded(host_.Window, [&] { SaveWholeReport(positions); });
            });
        }
    };
}

bool TRunControl::CanSaveReport() const {
    return run_.Transcript() && (!Running() || paused_) && !saver_.joinable();
}

void TRunControl::WaitForSave() {
    if (saver_.joinable())
        saver_.join();
}

void TRunControl::SaveWholeReport(bool positions) {
    if (!CanSaveReport())
        return;
    const QString path = kiv::ui::AskSaveTextFile(host_.Window, QStringLiteral("run.txt"));
    if (path.isEmpty())
        return;
    std::shared_ptr<const TRunTranscript> transcript = run_.Transcript();
    const std::string target = path.toStdString();
    QPointer<TRunControl> self(this);
    // A report of millions of lines takes a while to write: not on the window's thread.
    saver_ = std::thread([self, transcript, target, positions] {
        std::string error;
        const bool saved = transcript->SaveTo(target, positions, error);
        QMetaObject::invokeMethod(
            qApp,
            [self, saved, error, target] {
                if (!self)
                    return;
                self->WaitForSave();
                if (!saved)
                    kiv::ui::ReportHandlerError(self->host_.Window, error); // logged and shown
                else if (self->host_.Status)
                    self->host_.Status(
                        QString::fromStdString(kiv::Format(TextReportSaved, {target})));
            },
            Qt::QueuedConnection);
    });
}

TRunControl::~TRunControl() {
    WaitForSave();
    if (host_.LogTree) {
        host_.LogTree->OnActivate = nullptr;
        host_.LogTree->ExtendMenu = nullptr;
    }
    if (editor_)
        editor_->OnBreakpointsChanged = nullptr;
} // a walk under way is cancelled by run_

void TRunControl::StateChanged() {
    if (host_.OnStateChanged)
        host_.OnStateChanged();
}

void TRunControl::Run() {
    if (paused_)
        Resume(TStep::Continue, 0);
    else
        Begin(TStep::Continue, 0);
}

void TRunControl::Step() {
    if (paused_)
        Resume(TStep::One, 0);
    else
        Begin(TStep::One, 0);
}

void TRunControl::RunToCursor() {
    // The cursor of the run's own tab while a run goes on, else the active one's.
    TCodeEditor* editor = editor_;
    if (!Running()) {
        TZemCodeControl* tab = host_.Documents->CurrentCodeTab();
        editor = tab ? tab->Memo : nullptr;
    }
    if (!editor)
        return;
    const int line = editor->textCursor().blockNumber() + 1;
    if (paused_)
        Resume(TStep::ToLine, line);
    else
        Begin(TStep::ToLine, line);
}

void TRunControl::ToggleBreakpoint() {
    TZemCodeControl* tab = host_.Documents->CurrentCodeTab();
    if (tab && tab->Memo)
        tab->Memo->ToggleBreakpoint(tab->Memo->textCursor().blockNumber() + 1);
}

void TRunControl::Resume(TStep step, int line) {
    if (!paused_)
        return;
    paused_ = false;
    // The run has its breakpoints: OnBreakpointsChanged keeps them.
    if (editor_)
        editor_->SetRunPlace(0, 0);
    run_.Resume(step, line);
    ShowProgress();
    StateChanged();
}

void TRunControl::Begin(TStep first, int line) {
    TZemCodeControl* tab = host_.Documents->CurrentCodeTab();
    if (!tab || !tab->Memo || Running())
        return;                 // one run at a time: its reports are never interleaved
    tab->Memo->FinishLoading(); // a run takes the whole text
    tab_ = tab;
    editor_ = tab->Memo;
    first_ = first;
    firstLine_ = line;
    runEditors_[++runId_] = editor_;
    editor_->SetErrorPlace(0, 0);
    if (host_.ShowLog)
        host_.ShowLog();
    // A text loaded and not changed since need not be copied out.
    if (std::shared_ptr<const std::string> loaded = tab->Memo->LoadedText()) {
        Start(SourceOf(std::make_shared<TDocumentText>(std::move(loaded))));
        return;
    }
    run_.BeginCopy();
    copy_ = std::make_unique<TDocumentCopy>(tab->Memo->document());
    // The text is taken as it is now: the tab takes no typing until it is copied.
    tab->Memo->EditLock.Take(TEditLockOwner::RunCopy);
    ShowProgress();
    StateChanged();
    CopyText();
}

void TRunControl::CopyText() {
    if (!copy_)
        return;
    ZEM_ASSERT(run_.State() == TProgramRun::TState::Copying);
    if (!copy_->CopySome(CopySliceMs)) {
        if (copy_->Gone())
            DropCopy(); // its tab was closed
        else
            QMetaObject::invokeMethod(
                this, [this] { kiv::ui::Guarded(host_.Window, [this] { CopyText(); }); },
                Qt::QueuedConnection);
        return;
    }
    std::shared_ptr<TDocumentText> text = copy_->Text();
    copy_.reset();
    if (editor_)
        editor_->EditLock.Release(TEditLockOwner::RunCopy);
    Start(SourceOf(std::move(text)));
}

void TRunControl::Start(TProgramSource source) {
    host_.Interpreter()->Stop().get();
    if (editor_) {
        run_.SetBreakpoints(editor_->Breakpoints());
        // Breakpoints set or cleared while the run goes on count at once.
        QPointer<TCodeEditor> editor = editor_;
        editor_->OnBreakpointsChanged = [this, editor] {
            if (editor == editor_ && Running())
                run_.SetBreakpoints(editor->Breakpoints());
        };
    }
    // Called on the worker; the reports are taken here.
    run_.Start(
        std::move(source), [this] { PostDelivery(); }, first_, firstLine_);
    ShowProgress();
    StateChanged();
}

void TRunControl::Report(const TProgramRun::TReport& report) {
    if (report.Line > 0 && host_.LogTree)
        host_.LogTree->TagNextLine({runId_, report.Line, report.Column});
    host_.Report(report);
}

void TRunControl::DropCopy() {
    copy_.reset();
    run_.DropCopy();
    if (editor_) {
        editor_->EditLock.Release(TEditLockOwner::RunCopy);
        editor_->OnBreakpointsChanged = nullptr;
    }
    tab_ = nullptr;
    if (host_.Status)
        host_.Status(QString());
    if (host_.Progress)
        host_.Progress(-1);
    StateChanged();
}

void TRunControl::Stop() {
    if (copy_)
        DropCopy(); // nothing has run yet
    else
        run_.Cancel();
}

void TRunControl::PostDelivery() {
    QMetaObject::invokeMethod(
        this, [this] { kiv::ui::Guarded(host_.Window, [this] { Deliver(); }); },
        Qt::QueuedConnection);
}

void TRunControl::Deliver() {
    if (run_.State() != TProgramRun::TState::Running)
        return;
    if (!treeLines_)
        treeLines_.emplace(host_.LogTree);
    const TProgramRun::TDelivery delivery =
        run_.Deliver([this](const TProgramRun::TReport& report) { Report(report); });
    if (delivery.Show || delivery.Paused) {
        treeLines_.reset();
        ShowProgress();
    }
    if (delivery.More)
        PostDelivery();
    else if (delivery.Ended)
        Ended(run_.End());
    else if (delivery.Paused && !paused_)
        ShowPause();
}

void TRunControl::ShowPause() {
    const std::optional<TInterpretatorRun::TPause> place = run_.Paused();
    if (!place)
        return;
    paused_ = true;
    if (editor_) {
        if (TZemCodeControl* tab = host_.Documents->TabOf(editor_))
            host_.Documents->Show(tab);
        editor_->SetRunPlace(place->Line, place->Column);
    }
    if (host_.LogTree)
        host_.LogTree->SelectNewest(); // the report of the element just run
    if (host_.Status)
        host_.Status(QString::fromStdString(
            kiv::Format(TProgramRun::TextPaused, {place->Line, place->Column})));
    StateChanged();
}

void TRunControl::ShowProgress() {
    if (run_.State() == TProgramRun::TState::Idle)
        return;
    if (host_.Status)
        host_.Status(QString::fromStdString(run_.ProgressText()));
    if (host_.Progress)
        host_.Progress(run_.Progress());
}

bool TRunControl::ShowReport(const TLogControl::TLineTag& tag) {
    const auto found = runEditors_.find(tag.Run);
    TCodeEditor* editor = found == runEditors_.end() ? nullptr : found->second.data();
    TZemCodeControl* tab = editor ? host_.Documents->TabOf(editor) : nullptr;
    if (!tab) {
        if (host_.Status)
            host_.Status(QString::fromUtf8(TextTabClosed));
        return false;
    }
    host_.Documents->Show(tab);
    editor->SelectConstructAt(tag.Line, tag.Column);
    return true;
}

void TRunControl::Ended(const TRunError& error) {
    paused_ = false;
    TZemCodeControl* tab = editor_ ? tab_ : nullptr;
    tab_ = nullptr;
    if (editor_) {
        editor_->OnBreakpointsChanged = nullptr;
        editor_->SetRunPlace(0, 0);
    }
    const std::string summary = run_.Summary(error);
    if (host_.Progress)
        host_.Progress(-1);
    if (host_.Status)
        host_.Status(QString::fromStdString(summary));
    StateChanged();
    if (error.Placed()) {
        // A program that is not well-formed: the place is marked and the
        // cursor goes there; the error's line leads there too.
        if (tab)
            tab->Memo->SetErrorPlace(error.Line, error.Column);
        if (host_.LogTree)
            host_.LogTree->TagNextLine({runId_, error.Line, error.Column});
        host_.Documents->ShowProgramError(tab, error);
    } else if (error.Failed()) {
        kiv::ui::ReportHandlerError(host_.Window, error.Text); // as a failing command
    }
    TProgramRun::TReport line;
    line.Category = mcGeneral;
    line.Type = error.Failed() ? mtError : mtInfo;
    line.Text = summary;
    host_.Report(line);
}

void TRunControl::FinishNow() {
    if (copy_)
        DropCopy();
    if (run_.State() != TProgramRun::TState::Running)
        return;
    TRunError error;
    {
        const TLogControl::TBatch lines(host_.LogTree);
        error = run_.FinishNow(host_.Report);
    }
    treeLines_.reset();
    Ended(error);
}
