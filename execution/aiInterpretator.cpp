#include "aiInterpretator.h"

#include "unCodec1251.h"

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
    std::lock_guard guard(RunLock);
    if (!Code)
        return;
    Code->Parse();
    Ptr<IAIData> data = Code->GetData().get();
    if (!data)
        return;
    Walk(data->GetNode().get());
}

void TInterpretatorThread::LoadLines(std::vector<std::string>&& lines) {
    std::lock_guard guard(RunLock);
    if (!Code)
        return;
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
    // Function-local: built once, and no formats are copied per report.
    static const std::string programFormat = TextProgram;
    static const std::string unknownFormat = TextUnknownElement;

    std::string name = node->NodeName();
    if (name == "program") {
        MessageW(mcGeneral, mtInfo, programFormat,
                 {element ? node->Attribute("name") : std::string()});
        return;
    }
    std::string value;
    if (element && node->IsTextElement())
        value = EscapeReportedValue(node->Text());
    // Built in place: a braced list would copy both texts once more.
    kiv::FormatArgs args;
    args.reserve(2);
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

void TAIInterpretator::LoadProgram(const std::vector<std::string>& lines) {
    LoadProgram(std::vector<std::string>(lines));
}

void TAIInterpretator::LoadProgram(std::vector<std::string>&& lines) {
    if (Thread)
        Thread->LoadLines(std::move(lines));
}
