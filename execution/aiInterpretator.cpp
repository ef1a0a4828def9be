#include "aiInterpretator.h"

#include "aiRunTranscript.h"
#include "unCodec1251.h"
#include "unProgramText.h"
#include "unXmlStream.h"

#include <algorithm>
#include <cstring>

using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

// TKivThread -----------------------------------------------------------------------------

Status TKivThread::CreateContents() {
    return Status::Ok();
}

Status TKivThread::DestroyContents() {
    return Status::Ok();
}

int TKivThread::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args) {
    return ForwardMessage(OnMessage, category, type, format, args);
}

void TKivThread::Execute() {
}

// Escaping of reported values ------------------------------------------------------------

namespace {

void AppendCode(std::string& out, unsigned char byte) {
    out += '#';
    if (byte >= 100)
        out += static_cast<char>('0' + byte / 100);
    if (byte >= 10)
        out += static_cast<char>('0' + byte / 10 % 10);
    out += static_cast<char>('0' + byte % 10);
}

} // namespace

std::string EscapeReportedValue(std::string_view text) {
    // Escaped as the narrow form's bytes, without building that form: a
    // character the code page holds keeps its UTF-8 bytes, one it lacks
    // (or ill-formed bytes) becomes "?".
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    unsigned char previous = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Most of a value is printable ASCII and Cyrillic letters but "я":
        // their own narrow form, taken a run at a time.
        const std::size_t run = i;
        while (i < text.size()) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 32 && byte < 0x7F) {
                ++i;
                continue;
            }
            if (i + 1 < text.size()) {
                const auto next = static_cast<unsigned char>(text[i + 1]);
                if ((byte == 0xD0 && next >= 0x90 && next <= 0xBF) ||
                    (byte == 0xD1 && next >= 0x80 && next <= 0x8E)) {
                    i += 2;
                    continue;
                }
            }
            break;
        }
        if (i > run) {
            out.append(text.substr(run, i - run));
            previous = 0; // no CR
            continue;
        }
        // ASCII, most of a value, is its own narrow form.
        const kiv::TCp1251Step step = static_cast<unsigned char>(text[i]) < 0x80
                                          ? kiv::TCp1251Step{text[i], 1}
                                          : kiv::NextCp1251(text, i);
        const auto byte = static_cast<unsigned char>(step.Byte);
        // The parser hands a line break over as a lone line feed; the program
        // text had CR LF there.
        if (byte == '\n' && previous != '\r')
            AppendCode(out, '\r');
        if (byte < 32 || byte == 255)
            AppendCode(out, byte);
        else if (byte == '?')
            out += '?';
        else
            out.append(text.substr(i, step.Length));
        previous = byte;
        i += step.Length;
    }
    return out;
}

// Reading a program text ------------------------------------------------------------------

namespace {

// Passes a source through the narrow form, as the code frame's text passes
// before its parse: a character the code page lacks, and each ill-formed
// part, becomes "?". The text comes in pieces; a sequence that a piece cuts
// waits for the next one.
class TNarrowReader {
public:
    explicit TNarrowReader(const TProgramSource& source) : source_(source) {}

    std::size_t Read(char* out, std::size_t size) {
        while (next_ == end_) {
            if (ended_)
                return 0;
            Fill();
        }
        const std::size_t count = std::min(size, end_ - next_);
        std::memcpy(out, buffer_.data() + next_, count);
        next_ += count;
        return count;
    }

private:
    void Fill() {
        if (buffer_.empty())
            buffer_.resize(1 << 16);
        std::memmove(buffer_.data(), buffer_.data() + held_at_, held_);
        const std::size_t read = source_.Read(buffer_.data() + held_, buffer_.size() - held_);
        std::size_t size = held_ + std::min(read, buffer_.size() - held_);
        std::size_t tail = 0;
        if (read == 0)
            ended_ = true; // what is held is ill-formed: it narrows to "?"
        else
            tail = kiv::Utf8OpenTail(buffer_.data(), size);
        size -= tail;
        held_ = tail;
        held_at_ = size;
        next_ = 0;
        end_ = kiv::NarrowUtf8InPlace(buffer_.data(), size);
    }

    const TProgramSource& source_;
    std::vector<char> buffer_;
    std::size_t next_ = 0; // what Read hands out next: buffer_[next_, end_)
    std::size_t end_ = 0;
    std::size_t held_ = 0; // an open sequence, at buffer_[held_at_, held_at_ + held_)
    std::size_t held_at_ = 0;
    bool ended_ = false;
};

// The code frame's lines as its parse joins them: each followed by CR LF.
class TLinesReader {
public:
    explicit TLinesReader(const std::vector<std::string>& lines) : lines_(lines) {}

    TProgramSource Source() {
        std::uint64_t size = 0;
        for (const std::string& line : lines_)
            size += line.size() + 2;
        return {[this] { line_ = 0, at_ = 0; },
                [this](char* buffer, std::size_t size) { return Read(buffer, size); }, false, size};
    }

private:
    std::size_t Read(char* buffer, std::size_t size) {
        static constexpr std::string_view LineBreak = "\r\n";
        std::size_t done = 0;
        while (done < size && line_ < lines_.size()) {
            const std::string& line = lines_[line_];
            if (at_ < line.size()) {
                const std::size_t count = std::min(size - done, line.size() - at_);
                std::memcpy(buffer + done, line.data() + at_, count);
                done += count;
                at_ += count;
                continue;
            }
            const std::size_t from = at_ - line.size();
            const std::size_t count = std::min(size - done, LineBreak.size() - from);
            std::memcpy(buffer + done, LineBreak.data() + from, count);
            done += count;
            at_ += count;
            if (at_ == line.size() + LineBreak.size()) {
                ++line_;
                at_ = 0;
            }
        }
        return done;
    }

    const std::vector<std::string>& lines_;
    std::size_t line_ = 0; // where the next byte comes from: lines_[line_], at_ bytes in
    std::size_t at_ = 0;
};

} // namespace

// TInterpretatorThread -------------------------------------------------------------------

TInterpretatorThread::~TInterpretatorThread() {
    // The body uses Code: it must be over before the members go.
    Terminate();
    WaitFor();
}

Status TInterpretatorThread::CreateContents() {
    return SafeCall([&] {
        TKivThread::CreateContents().Check();
        Code = kiv::Make<TAICode>(Ptr<IAISource>(), 0);
    });
}

Status TInterpretatorThread::DestroyContents() {
    return SafeCall([&] {
        std::lock_guard guard(RunLock);
        Ptr<TAICode> code = std::move(Code);
        if (code)
            code->Dispose();
        TKivThread::DestroyContents().Check();
    });
}

void TInterpretatorThread::Execute() {
    (void)RunProgram();
}

bool TInterpretatorThread::RunProgram(const std::function<bool()>& stopped) {
    std::lock_guard guard(RunLock);
    if (!Code)
        return true;
    TLinesReader lines(Code->Lines);
    return Run(lines.Source(), stopped);
}

bool TInterpretatorThread::Run(const TProgramSource& source, const std::function<bool()>& stopped) {
    TXmlStream stream;
    stream.Capture = "name";
    stream.Stopped = stopped;
    CheckedBytes = 0;
    WalkedBytes = 0;
    SourceSize = source.Size;
    // The source's bytes are counted as they are read, for the progress.
    std::atomic<std::uint64_t>* counted = &CheckedBytes;
    TProgramSource countedSource = source;
    countedSource.Read = [&source, &counted](char* buffer, std::size_t size) {
        const std::size_t count = source.Read(buffer, size);
        counted->fetch_add(count, std::memory_order_relaxed);
        return count;
    };
    auto pass = [&countedSource](const auto& body) {
        countedSource.Rewind();
        if (countedSource.Narrow)
            return body(countedSource.Read);
        TNarrowReader reader(countedSource);
        return body(
            [&reader](char* buffer, std::size_t size) { return reader.Read(buffer, size); });
    };
    // A text that is not well-formed is refused before its first report.
    if (!pass([&](const TXmlStreamRead& read) { return stream.Check(read); }))
        return false;
    counted = &WalkedBytes;
    return pass([&](const TXmlStreamRead& read) {
        return stream.Walk(read, [this](const TXmlStreamNode& node) { Report(node); });
    });
}

double TInterpretatorThread::ReadShare() const {
    const std::uint64_t size = SourceSize.load(std::memory_order_relaxed);
    if (size == 0)
        return 0;
    const std::uint64_t read = std::min(CheckedBytes.load(std::memory_order_relaxed), size) +
                               std::min(WalkedBytes.load(std::memory_order_relaxed), size);
    return static_cast<double>(read) / (2.0 * static_cast<double>(size));
}

void TInterpretatorThread::LoadLines(std::vector<std::string>&& lines) {
    std::lock_guard guard(RunLock);
    if (!Code)
        return;
    TreeParsed = false;
    Code->Clear().get();
    auto& target = Code->Lines;
    if (target.empty())
        target = std::move(lines);
    else
        target.insert(target.end(), std::make_move_iterator(lines.begin()),
                      std::make_move_iterator(lines.end()));
}

Ptr<IXMLNode> TInterpretatorThread::ProgramTree() {
    std::lock_guard guard(RunLock);
    if (!Code)
        return {};
    if (!TreeParsed) {
        try {
            Code->Parse();
        } catch (const std::exception&) {
            return {};
        }
        TreeParsed = true;
    }
    Ptr<IAIData> data = Code->GetData().get();
    return data ? data->GetNode().get() : Ptr<IXMLNode>();
}

void TInterpretatorThread::ExecuteNode(const Ptr<IXMLNode>& node) {
    Walk(node);
}

void TInterpretatorThread::ExecuteProgram(const Ptr<IXMLNode>& node) {
    Walk(node);
}

void TInterpretatorThread::Report(const Ptr<IXMLNode>& node, bool element) {
    ReportPlace = {}; // a tree keeps no places
    std::string name = node->NodeName();
    if (name == "program") {
        Report(std::move(name), true, element ? node->Attribute("name") : std::string());
        return;
    }
    std::string value;
    if (element && node->IsTextElement())
        value = EscapeReportedValue(node->Text());
    Report(std::move(name), false, std::move(value));
}

void TInterpretatorThread::Report(const TXmlStreamNode& node) {
    ReportPlace = {node.Line, node.Column};
    const bool element = node.Type == TXmlNodeType::Element;
    if (node.Name == "program") {
        Report(std::string(), true, element ? std::string(node.Captured) : std::string());
        return;
    }
    Report(std::string(node.Name), false,
           node.TextElement ? EscapeReportedValue(node.Text) : std::string());
}

void TInterpretatorThread::Report(std::string name, bool program, std::string value) {
    // Function-local: built once, and no formats are copied per report.
    static const std::string programFormat = TextProgram;
    static const std::string unknownFormat = TextUnknownElement;
    // Built in place (a braced list would copy the texts once more), in a
    // list kept from report to report.
    kiv::FormatArgs& args = ReportArgs;
    args.clear();
    if (program) {
        args.emplace_back(std::move(value));
        MessageW(mcGeneral, mtInfo, programFormat, args);
        return;
    }
    args.emplace_back(std::move(name));
    args.emplace_back(std::move(value));
    MessageW(mcGeneral, mtInfo, unknownFormat, args);
}

void TInterpretatorThread::Walk(const Ptr<IXMLNode>& start) {
    if (!start)
        return;
    // Pre-order walk by siblings on an explicit stack, which holds the node
    // being visited at each level below start: every step takes constant
    // time, the tree is left as it is, and its depth does not touch the call
    // stack. Only elements are entered: the children of an entity reference
    // are the entity's declaration, shared by every reference to it.
    std::vector<Ptr<IXMLNode>> path;
    const bool rootElement = start->NodeType() == TXmlNodeType::Element;
    Report(start, rootElement);
    if (rootElement) {
        if (Ptr<IXMLNode> first = start->FirstChild())
            path.push_back(std::move(first));
    }
    while (!path.empty()) {
        const Ptr<IXMLNode>& node = path.back();
        const TXmlNodeType type = node->NodeType();
        if (type != TXmlNodeType::Text) {
            const bool element = type == TXmlNodeType::Element;
            Report(node, element);
            if (element) {
                if (Ptr<IXMLNode> first = node->FirstChild()) {
                    path.push_back(std::move(first));
                    continue;
                }
            }
        }
        // The next sibling here or, when a level is done, further up.
        while (!path.empty()) {
            if (Ptr<IXMLNode> next = path.back()->NextSibling()) {
                path.back() = std::move(next);
                break;
            }
            path.pop_back();
        }
    }
}

// TAIInterpretator -----------------------------------------------------------------------

TAIInterpretator::~TAIInterpretator() = default;

Status TAIInterpretator::CreateContents() {
    return SafeCall([&] {
        TAIObject::CreateContents().Check();
        Thread = TKivThread::Make<TInterpretatorThread>();
        Thread->OnMessage = [this](TMessageCategory category, TMessageType type,
                                   const std::string& format, const kiv::FormatArgs& args) {
            return MessageW(category, type, format, args);
        };
    });
}

Status TAIInterpretator::DestroyContents() {
    Status dropped = SafeCall([&] {
        // Forgotten even when something fails on the way.
        std::unique_ptr<TInterpretatorThread> thread = std::move(Thread);
        if (thread)
            thread->Terminate();
    });
    Status inherited = TAIObject::DestroyContents();
    dropped.Check();
    return inherited;
}

Result<bool> TAIInterpretator::Start() {
    return SafeCall([&] {
        const bool answer = TAIObject::Start().get();
        if (Thread)
            Thread->Resume();
        if (OnShowText)
            OnShowText(TextHello);
        return answer;
    });
}

Result<bool> TAIInterpretator::Stop() {
    return SafeCall([&] {
        const bool answer = TAIObject::Stop().get();
        if (Thread)
            Thread->Terminate();
        return answer;
    });
}

bool TAIInterpretator::RunNow() {
    if (!Thread)
        return false;
    Thread->Execute();
    return true;
}

bool TAIInterpretator::RunSource(const TProgramSource& source) {
    if (!Thread)
        return false;
    (void)Thread->Run(source);
    return true;
}

void TAIInterpretator::LoadProgram(const std::vector<std::string>& lines) {
    LoadProgram(std::vector<std::string>(lines));
}

void TAIInterpretator::LoadProgram(std::vector<std::string>&& lines) {
    if (Thread)
        Thread->LoadLines(std::move(lines));
}

// TRunError ------------------------------------------------------------------------------

namespace {

TRunError::TKind KindOf(TXmlStreamFault fault) {
    switch (fault) {
    case TXmlStreamFault::Syntax:
        return TRunError::TKind::Syntax;
    case TXmlStreamFault::Depth:
        return TRunError::TKind::Depth;
    case TXmlStreamFault::TextSize:
        return TRunError::TKind::TextSize;
    case TXmlStreamFault::Entities:
        return TRunError::TKind::Entities;
    }
    return TRunError::TKind::Other;
}

} // namespace

TRunError TRunError::Of(const std::exception& e) {
    TRunError error;
    error.Kind = TKind::Other;
    error.Text = e.what();
    if (error.Text.empty())
        return Unknown();
    error.Message = error.Text;
    if (const auto* stream = dynamic_cast<const EXmlStreamError*>(&e)) {
        error.Kind = KindOf(stream->Fault);
        error.Message = stream->Text;
        error.Line = stream->Line;
        error.Column = stream->Column;
    }
    return error;
}

TRunError TRunError::Unknown() {
    TRunError error;
    error.Kind = TKind::Other;
    error.Text = error.Message = "Unknown error";
    return error;
}

// TInterpretatorRun ----------------------------------------------------------------------

// The worker: the interpreter's thread, whose run ends early when asked to
// terminate and tells its run how it ended.
class TInterpretatorRun::TWorker : public TInterpretatorThread {
public:
    explicit TWorker(TInterpretatorRun& run) : run_(run) {}
    ~TWorker() override {
        // Execute below uses run_: it must be over before this part goes.
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        bool completed = false;
        TRunError error;
        try {
            auto stopped = [this] { return Terminated(); };
            completed = run_.source_.Read ? Run(run_.source_, stopped) : RunProgram(stopped);
        } catch (const std::exception& e) {
            error = TRunError::Of(e);
        } catch (...) {
            // A foreign throw still ends the run as failed, told in its summary.
            error = TRunError::Unknown();
        }
        // A failure is no stop, though the walk did not complete.
        const bool ended = completed || error.Failed();
        run_.Finish(ended, std::move(error));
    }

private:
    TInterpretatorRun& run_;
};

TInterpretatorRun::TInterpretatorRun(std::vector<std::string>&& lines, std::size_t capacity)
    : TInterpretatorRun(TProgramSource(), capacity) {
    worker_->LoadLines(std::move(lines));
}

TInterpretatorRun::TInterpretatorRun(TProgramSource source, std::size_t capacity)
    : source_(std::move(source)), capacity_(std::max<std::size_t>(capacity, 1)),
      transcript_(std::make_shared<TRunTranscript>()) {
    worker_ = TKivThread::Make<TWorker>(*this);
    worker_->OnMessage = [this](TMessageCategory category, TMessageType type,
                                const std::string& format, const kiv::FormatArgs& args) {
        return Push({category, type, kiv::ShownText(format, args), worker_->ReportLine(),
                     worker_->ReportColumn()},
                    true);
    };
}

TInterpretatorRun::~TInterpretatorRun() {
    Cancel();
    worker_.reset(); // waits for the body
}

void TInterpretatorRun::Start(TStep first, int line) {
    {
        std::lock_guard guard(lock_);
        holdNext_ = first == TStep::One;
        target_ = first == TStep::ToLine ? line : 0;
    }
    worker_->Resume();
}

void TInterpretatorRun::Wait() {
    worker_->WaitFor();
}

void TInterpretatorRun::Cancel() {
    {
        std::lock_guard guard(lock_);
        cancelled_ = true; // also ends a hold
        // No longer held, from now on: a delivery before the worker wakes
        // must not find the hold again.
        pause_.reset();
    }
    worker_->Terminate();
    space_.notify_all();
}

void TInterpretatorRun::SetBreakpoints(std::vector<int> lines) {
    std::sort(lines.begin(), lines.end());
    std::lock_guard guard(lock_);
    breakpoints_ = std::move(lines);
}

void TInterpretatorRun::Resume(TStep step, int line) {
    {
        std::lock_guard guard(lock_);
        holdNext_ = step == TStep::One;
        target_ = step == TStep::ToLine ? line : 0;
        pause_.reset();
    }
    space_.notify_all();
}

std::optional<TInterpretatorRun::TPause> TInterpretatorRun::Paused() const {
    std::lock_guard guard(lock_);
    return pause_;
}

bool TInterpretatorRun::PausedAndTaken() const {
    std::lock_guard guard(lock_);
    return pause_ && queue_.empty();
}

std::size_t TInterpretatorRun::Reported() const {
    std::lock_guard guard(lock_);
    return reported_;
}

double TInterpretatorRun::Progress() const {
    {
        std::lock_guard guard(lock_);
        if (finished_ && !stopped_ && !error_.Failed())
            return 1;
    }
    return worker_->ReadShare();
}

std::shared_ptr<const TRunTranscript> TInterpretatorRun::Transcript() const {
    return transcript_;
}

bool TInterpretatorRun::HoldsAt(int line) const {
    if (line <= 0)
        return false;
    if (holdNext_ || line == target_)
        return true;
    return line != lastLine_ && std::binary_search(breakpoints_.begin(), breakpoints_.end(), line);
}

int TInterpretatorRun::Push(TReport&& report, bool element) {
    bool ready = false;
    {
        std::unique_lock guard(lock_);
        if (!cancelled_ && HoldsAt(report.Line)) {
            // Held before the report: what came before can be saved, and the
            // receiver hears of the hold as of a report.
            holdNext_ = false;
            target_ = 0;
            pause_ = TPause{report.Line, report.Column};
            transcript_->Flush();
            if (std::exchange(armed_, false) && OnReady) {
                guard.unlock();
                OnReady();
                guard.lock();
            }
            space_.wait(guard, [this] { return !pause_ || cancelled_; });
            if (cancelled_) {
                pause_.reset();
                droppedAtHold_ = true;
                return 1;
            }
        }
        lastLine_ = report.Line;
        // A cancelled run still queues what it reports on its way out.
        space_.wait(guard, [this] { return queue_.size() < capacity_ || cancelled_; });
        transcript_->Append(report.Text, report.Line, report.Column);
        if (element)
            ++reported_;
        queue_.push_back(std::move(report));
        ready = std::exchange(armed_, false);
    }
    if (ready && OnReady)
        OnReady();
    return 1;
}

void TInterpretatorRun::Finish(bool completed, TRunError error) {
    {
        std::lock_guard guard(lock_);
        if (droppedAtHold_)
            completed = false;
    }
    if (!completed) {
        TReport stopped;
        stopped.Category = mcGeneral;
        stopped.Type = mtInfo;
        stopped.Text = TextStopped;
        (void)Push(std::move(stopped), false);
    }
    transcript_->Flush();
    bool ready = false;
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        stopped_ = !completed;
        error_ = std::move(error);
        ready = std::exchange(armed_, false);
    }
    if (ready && OnReady)
        OnReady();
}

bool TInterpretatorRun::Take(std::vector<TReport>& out, std::size_t max) {
    bool more = false;
    {
        std::lock_guard guard(lock_);
        const std::size_t count = std::min(max, queue_.size());
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        more = !queue_.empty();
        if (!more)
            armed_ = true;
    }
    space_.notify_all();
    return more;
}

bool TInterpretatorRun::Ended() const {
    std::lock_guard guard(lock_);
    return finished_ && queue_.empty();
}

bool TInterpretatorRun::Stopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

TRunError TInterpretatorRun::Error() const {
    std::lock_guard guard(lock_);
    return error_;
}
