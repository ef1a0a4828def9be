#include "aiInterpretator.h"

#include "unCodec1251.h"

#include <algorithm>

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
    if (!OnMessage)
        return 0;
    try {
        return OnMessage(category, type, format, args);
    } catch (...) {
        return 0;
    }
}

void TKivThread::Execute() {
}

// Escaping of reported values ------------------------------------------------------------

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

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
    const bool ascii = IsAscii(text);
    std::string narrowStore;
    std::string_view narrow = text;
    if (!ascii) {
        narrowStore = kiv::Utf8ToCp1251(text);
        narrow = narrowStore;
    }
    std::string out;
    out.reserve(narrow.size() + narrow.size() / 8);
    unsigned char previous = 0;
    for (char c : narrow) {
        const auto byte = static_cast<unsigned char>(c);
        // The parser hands a line break over as a lone line feed; the program
        // text had CR LF there.
        if (byte == '\n' && previous != '\r')
            AppendCode(out, '\r');
        if (byte < 32 || byte == 255)
            AppendCode(out, byte);
        else
            out += c;
        previous = byte;
    }
    return ascii ? out : kiv::Cp1251ToUtf8(out);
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
    // The tree was parsed for this run alone and is used up by it.
    Walk(data->GetNode().get(), true);
}

void TInterpretatorThread::ExecuteNode(const Ptr<IXMLNode>& node) {
    Walk(node, false);
}

void TInterpretatorThread::ExecuteProgram(const Ptr<IXMLNode>& node) {
    Walk(node, false);
}

void TInterpretatorThread::Report(const Ptr<IXMLNode>& node) {
    // Function-local: built once, and no formats are copied per report.
    static const std::string programFormat = TextProgram;
    static const std::string unknownFormat = TextUnknownElement;

    const bool element = node->NodeType() == TXmlNodeType::Element;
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

void TInterpretatorThread::Walk(const Ptr<IXMLNode>& start, bool consume) {
    if (!start)
        return;
    // Pre-order walk on an explicit stack of nodes whose children are being
    // visited, with the index of the next child.
    struct Level {
        Ptr<IXMLNode> node;
        int next;
        int count;
    };
    std::vector<Level> stack;

    // Only elements are entered: the children of an entity reference are the
    // entity's declaration, shared by every reference to it.
    auto enter = [&stack](Ptr<IXMLNode> node) {
        if (node->NodeType() != TXmlNodeType::Element)
            return;
        if (const int count = node->ChildCount(); count > 0)
            stack.push_back({std::move(node), 0, count});
    };
    // The document finds a child by counting from the first one, so visiting
    // children by index is quadratic in the width of the tree. A run owns the
    // tree it has just parsed: it takes each child out as it goes instead, and
    // the first child is always at hand.
    auto nextChild = [consume](Level& level) {
        if (!consume)
            return level.node->Child(level.next++);
        ++level.next;
        Ptr<IXMLNode> child = level.node->Child(0);
        if (child)
            level.node->RemoveChild(child);
        return child;
    };

    Report(start);
    enter(start);
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next >= top.count) {
            stack.pop_back();
            continue;
        }
        Ptr<IXMLNode> child = nextChild(top);
        if (!child || child->NodeType() == TXmlNodeType::Text)
            continue;
        Report(child);
        enter(std::move(child));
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
    if (!Thread)
        return;
    std::lock_guard guard(Thread->RunLock);
    if (!Thread->Code)
        return;
    Thread->Code->Clear().get();
    auto& target = Thread->Code->Lines;
    if (target.empty())
        target = std::move(lines);
    else
        target.insert(target.end(), std::make_move_iterator(lines.begin()),
                      std::make_move_iterator(lines.end()));
}
