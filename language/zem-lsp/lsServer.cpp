/*
 * Serves language requests for documents held in memory, over JSON-RPC message bodies that Receive
 * takes one at a time. Receive checks the envelope and hands the call to Request or Notification.
 * Handlers signal errors by throwing TFailure or by letting JSON access throw, and Receive turns
 * these into error answers for requests only. Opened documents live in documents_ by URI, and
 * Touch marks them dirty on each open or change. Analysis waits until AnalysisDue's time, when the
 * caller runs AnalysePending, or until a request needs it through Analysed; answers turn byte
 * offsets into UTF-16 positions through the analysis's text index.
 */
#include "lsServer.h"

#include "lnLanguage.h"
#include "unFormat.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace zem::lsp {

using language::TAnalysis;
using language::TLineColumn;
using language::TRange;
using language::TTextIndex;
using TJson = TServer::TJson;

namespace {

// A request that gets an error answer instead of a result.
struct TFailure {
    // Thrown by handlers and by Place, and caught in Receive, which answers with Code and Message
    // only when the message had an id.
    int Code;
    std::string Message;
};

// Positions go out in UTF-16 code units, the encoding Initialize announces.
TJson Position(const TTextIndex& index, std::size_t offset) {
    const TLineColumn place = index.Utf16At(offset);
    return {{"line", place.Line}, {"character", place.Column}};
}

TJson Range(const TTextIndex& index, TRange range) {
    return {{"start", Position(index, range.Begin)}, {"end", Position(index, range.End)}};
}

// at() and get<int>() throw a JSON exception on a missing or non-numeric field, which Receive
// answers as InvalidParams; a negative value is refused here with the same code.
TLineColumn Place(const TJson& position) {
    const int line = position.at("line").get<int>();
    const int character = position.at("character").get<int>();
    if (line < 0 || character < 0)
        throw TFailure{TServer::InvalidParams,
                       kiv::Format(TServer::TextInvalidParams, {"a negative position"})};
    return {line, character};
}

std::size_t Offset(const TAnalysis& analysis, const TJson& params) {
    return analysis.Index().OffsetOfUtf16(Place(params.at("position")));
}

// The reference points into params and lives as long as it does; a missing or non-string uri
// throws.
const std::string& Uri(const TJson& params) {
    return params.at("textDocument").at("uri").get_ref<const std::string&>();
}

// Returns LSP CompletionItemKind numbers; element names and closing tags both show as keywords,
// and a value outside the enumeration falls through to Text.
int CompletionKind(language::TCompletionKind kind) {
    using enum language::TCompletionKind;
    switch (kind) {
    case Element:
        return 14; // Keyword
    case Attribute:
        return 10; // Property
    case Value:
        return 12; // Value
    case Method:
        return 2; // Method
    case Class:
        return 7; // Class
    case ClosingTag:
        return 14;
    }
    return 1; // Text
}

// Returns LSP SymbolKind numbers for the element name, with Variable for any element not listed.
int SymbolKind(std::string_view element) {
    if (element == "program")
        return 2; // Module
    if (element == "class")
        return 5;
    if (element == "object")
        return 19;
    if (element == "interface")
        return 11;
    if (element == "method")
        return 6;
    if (element == "property")
        return 7;
    return 13; // Variable
}

// The outline as document symbols, children inside their parents; a loop
// with its own stack, since the input sets the depth.
TJson Symbols(const TTextIndex& index, const std::vector<language::TSymbol>& roots) {
    // Each level walks one list of siblings and gathers their finished JSON in Done.
    struct TLevel {
        const std::vector<language::TSymbol>* Symbols;
        std::size_t Next = 0;
        TJson Done = TJson::array();
    };
    std::vector<TLevel> levels{{&roots}};
    std::vector<TJson> parents; // one for each level past the first
    while (true) {
        // Taken again on each pass, since pushing a level may move the vector's storage.
        TLevel& level = levels.back();
        if (level.Next < level.Symbols->size()) {
            // The symbol's JSON waits in parents until all its children are done.
            const language::TSymbol& symbol = (*level.Symbols)[level.Next++];
            // Clients refuse a symbol without a name.
            parents.push_back(
                {{"name", symbol.Name.empty() ? std::string(symbol.Kind) : symbol.Name},
                 {"detail", std::string(symbol.Kind)},
                 {"kind", SymbolKind(symbol.Kind)},
                 {"range", Range(index, symbol.Range)},
                 {"selectionRange", Range(index, symbol.SelectionRange)}});
            levels.push_back({&symbol.Children});
            continue;
        }
        // A finished level becomes the children of the symbol on top of parents. For roots [A
        // holding B], A and B are pushed first. B's empty level yields B with no children, which
        // joins A's Done. A's level then yields A holding [B], which joins the roots' Done,
        // returned when that level pops.
        TJson done = std::move(level.Done);
        levels.pop_back();
        if (levels.empty())
            return done;
        TJson symbol = std::move(parents.back());
        parents.pop_back();
        symbol["children"] = std::move(done);
        levels.back().Done.push_back(std::move(symbol));
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The size of a text in a JSON string, its quotes aside.
std::size_t JsonSize(std::string_view text) {
    std::size_t size = 0;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else if (c < 0x20)
            size += 6;
        else
            ++size;
    }
    return size;
}

// An edit's JSON without its new text, with room for large numbers.
constexpr std::size_t EditJsonBytes = 110;

} // namespace

TServer::TServer(TSend send) : send_(std::move(send)) {
}

void TServer::Answer(const TJson& id, TJson result) {
    send_({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void TServer::Fail(const TJson& id, int code, const std::string& message) {
    send_({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// The id of a message that could not be read is unknown, so the error goes out with a null id.
void TServer::ReceiveFault(int code, std::string_view why) {
    Fail(nullptr, code,
         kiv::Format(code == ParseError ? TextParseError : TextInvalidRequest, {why}));
}

void TServer::Receive(std::string_view body) {
    TJson message;
    try {
        message = TJson::parse(body);
    } catch (const TJson::parse_error& e) {
        ReceiveFault(ParseError, e.what());
        return;
    }
    if (!message.is_object()) {
        ReceiveFault(InvalidRequest, "the message is not an object");
        return;
    }
    const auto id = message.find("id");
    const bool hasId = id != message.end();
    // Integers, strings and null are accepted as ids; a fraction or an object is not.
    if (hasId && !id->is_number_integer() && !id->is_string() && !id->is_null()) {
        ReceiveFault(InvalidRequest, "the id is neither a number nor a string");
        return;
    }
    const TJson answerId = hasId ? *id : TJson();
    const auto version = message.find("jsonrpc");
    // From here on an error is answered even for a notification, with a null id when none was
    // given.
    if (version == message.end() || *version != "2.0") {
        Fail(answerId, InvalidRequest, kiv::Format(TextInvalidRequest, {"jsonrpc is not \"2.0\""}));
        return;
    }
    const auto method = message.find("method");
    if (method == message.end()) {
        // An answer to a request of ours: none is sent that waits for one.
        if (hasId && (message.contains("result") || message.contains("error")))
            return;
        Fail(answerId, InvalidRequest, kiv::Format(TextInvalidRequest, {"no method"}));
        return;
    }
    if (!method->is_string()) {
        Fail(answerId, InvalidRequest,
             kiv::Format(TextInvalidRequest, {"the method is not a text"}));
        return;
    }
    const auto params = message.find("params");
    const TJson noParams = TJson::object();
    // Missing params read as an empty object, so a handler's lookups of required fields throw and
    // the request gets InvalidParams.
    const TJson& given = params == message.end() ? noParams : *params;
    const std::string& name = method->get_ref<const std::string&>();
    // Failures in a notification are swallowed, since it has no id to answer to.
    try {
        if (hasId)
            Request(answerId, name, given);
        else
            Notification(name, given);
    } catch (const TFailure& failure) {
        if (hasId)
            Fail(answerId, failure.Code, failure.Message);
    } catch (const TJson::exception& e) {
        if (hasId)
            Fail(answerId, InvalidParams, kiv::Format(TextInvalidParams, {e.what()}));
    } catch (const std::bad_alloc&) {
        if (hasId)
            Fail(answerId, InternalError, kiv::Format(TextInternalError, {"out of memory"}));
    }
}

void TServer::Request(const TJson& id, const std::string& method, const TJson& params) {
    // The order sets the protocol's states. After shutdown every request is refused, initialize
    // included. Initialize succeeds only once. Before it, every other request gets
    // ServerNotInitialized, so a shutdown sent first is refused too.
    if (shutdown_)
        return Fail(id, InvalidRequest, TextShutDown);
    if (method == "initialize") {
        if (initialized_)
            return Fail(id, InvalidRequest, TextInitializedTwice);
        initialized_ = true;
        return Answer(id, Initialize());
    }
    if (!initialized_)
        return Fail(id, ServerNotInitialized, TextNotInitialized);
    if (method == "shutdown") {
        shutdown_ = true;
        return Answer(id, nullptr);
    }
    if (method == "textDocument/completion")
        return Answer(id, Completion(params));
    if (method == "textDocument/hover")
        return Answer(id, Hover(params));
    if (method == "textDocument/definition")
        return Answer(id, Definition(params));
    if (method == "textDocument/references")
        return Answer(id, References(params));
    if (method == "textDocument/rename")
        return Answer(id, Rename(params));
    if (method == "textDocument/documentSymbol")
        return Answer(id, DocumentSymbol(params));
    if (method == "textDocument/formatting")
        return Answer(id, Formatting(params, false));
    if (method == "textDocument/rangeFormatting")
        return Answer(id, Formatting(params, true));
    Fail(id, MethodNotFound, kiv::Format(TextMethodNotFound, {method}));
}

void TServer::Notification(const std::string& method, const TJson& params) {
    // exit is taken in any state, even before initialize.
    if (method == "exit") {
        exited_ = true;
        return;
    }
    // Before initialize, and after shutdown, notifications are dropped.
    if (!initialized_ || shutdown_)
        return;
    if (method == "textDocument/didOpen")
        Open(params);
    else if (method == "textDocument/didChange")
        Change(params);
    else if (method == "textDocument/didClose")
        Close(params);
    // "initialized", "$/cancelRequest" (answers are never late) and the rest
    // need nothing.
}

TJson TServer::Initialize() {
    // Sync kind 2 asks clients for incremental changes, which Change applies by range.
    return {{"capabilities",
             {{"positionEncoding", "utf-16"},
              {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
              {"completionProvider", {{"triggerCharacters", {"<", "/", "\""}}}},
              {"hoverProvider", true},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"renameProvider", true},
              {"documentSymbolProvider", true},
              {"documentFormattingProvider", true},
              {"documentRangeFormattingProvider", true}}},
            {"serverInfo", {{"name", "zem-lsp"}, {"version", ZEM_LSP_VERSION}}}};
}

// FirstChange is set only when a clean document turns dirty, so MaxWait counts from the first
// change not yet analysed while Pause counts from the latest.
void TServer::Touch(TDocument& document) {
    const TClock::time_point now = TClock::now();
    if (!document.Dirty)
        document.FirstChange = now;
    document.LastChange = now;
    document.Dirty = true;
}

void TServer::Open(const TJson& params) {
    const TJson& item = params.at("textDocument");
    TDocument& document = documents_[item.at("uri").get<std::string>()];
    // Opening a URI again replaces its entry and resets Analysis and TooLarge, so a too-large
    // notice may be shown again.
    document = TDocument();
    document.Text = item.at("text").get<std::string>();
    document.Version = item.value("version", 0);
    Touch(document);
}

void TServer::Change(const TJson& params) {
    const auto found = documents_.find(Uri(params));
    // Changes to a document that is not open are ignored.
    if (found == documents_.end())
        return;
    TDocument& document = found->second;
    for (const TJson& change : params.at("contentChanges")) {
        const std::string& text = change.at("text").get_ref<const std::string&>();
        const auto range = change.find("range");
        // A change without a range replaces the whole text.
        if (range == change.end()) {
            document.Text = text;
            continue;
        }
        // The index is rebuilt for each change, as each range refers to the text left by the
        // changes before it.
        const TTextIndex index(document.Text);
        const std::size_t begin = index.OffsetOfUtf16(Place(range->at("start")));
        // An end before the start is raised to it, so the change is inserted at the start.
        const std::size_t end = std::max(begin, index.OffsetOfUtf16(Place(range->at("end"))));
        document.Text.replace(begin, end - begin, text);
    }
    // A missing version keeps the previous one.
    document.Version = params.at("textDocument").value("version", document.Version);
    Touch(document);
}

void TServer::Close(const TJson& params) {
    const std::string uri = Uri(params);
    // Sends an empty list so the client clears this document's diagnostics; nothing is sent when
    // the URI was not open.
    if (documents_.erase(uri) > 0)
        send_({{"jsonrpc", "2.0"},
               {"method", "textDocument/publishDiagnostics"},
               {"params", {{"uri", uri}, {"diagnostics", TJson::array()}}}});
}

std::optional<TServer::TClock::time_point> TServer::AnalysisDue() const {
    // Each dirty document is due at the sooner of LastChange + Pause and FirstChange + MaxWait, so
    // a steady stream of edits still gets analysed MaxWait after the first; the result is the
    // earliest over all documents, or none when nothing is dirty.
    std::optional<TClock::time_point> due;
    for (const auto& [uri, document] : documents_) {
        if (!document.Dirty)
            continue;
        const TClock::time_point at =
            std::min(document.LastChange + Pause, document.FirstChange + MaxWait);
        due = due ? std::min(*due, at) : at;
    }
    return due;
}

void TServer::AnalysePending() {
    // Analyses every dirty document, due or not.
    for (auto& [uri, document] : documents_)
        if (document.Dirty)
            Analyse(uri, document);
}

void TServer::Analyse(const std::string& uri, TDocument& document) {
    // Cleared first, so the document counts as analysed even when it is too large.
    document.Dirty = false;
    const bool wasTooLarge = document.TooLarge;
    document.TooLarge = document.Text.size() > MaxDocumentBytes;
    // Over MaxDocumentBytes the analysis is dropped; the notice gives sizes in whole MiB rounded
    // down by >> 20, so 5.7 MiB shows as 5.
    if (document.TooLarge) {
        document.Analysis.reset();
        // Said once, when the document grows past the limit.
        if (!wasTooLarge)
            send_({{"jsonrpc", "2.0"},
                   {"method", "window/showMessage"},
                   {"params",
                    {{"type", 1},
                     {"message",
                      kiv::Format(TextTooLarge, {uri, static_cast<int>(document.Text.size() >> 20),
                                                 static_cast<int>(MaxDocumentBytes >> 20)})}}}});
    } else {
        document.Analysis = TAnalysis::FromText(document.Text);
    }
    // Published in both cases, so a document grown too large has its diagnostics cleared.
    Publish(uri, document);
}

void TServer::Publish(const std::string& uri, const TDocument& document) {
    TJson diagnostics = TJson::array();
    if (document.Analysis) {
        const TTextIndex& index = document.Analysis->Index();
        // Error maps to severity 1 and any other severity to 2, Warning.
        for (const language::TDiagnostic& d : document.Analysis->Diagnostics())
            diagnostics.push_back({{"range", Range(index, d.Range)},
                                   {"severity", d.Severity == language::TSeverity::Error ? 1 : 2},
                                   {"code", std::string(d.Code)},
                                   {"source", "zem"},
                                   {"message", d.Message}});
    }
    send_(
        {{"jsonrpc", "2.0"},
         {"method", "textDocument/publishDiagnostics"},
         {"params",
          {{"uri", uri}, {"version", document.Version}, {"diagnostics", std::move(diagnostics)}}}});
}

// Returns the analysis a request runs on. An unknown URI fails with InvalidParams. A dirty
// document is analysed at once, so the answer matches the latest text. A document over the size
// limit fails with RequestFailed.
const TAnalysis& TServer::Analysed(const TJson& params) {
    const std::string& uri = Uri(params);
    const auto found = documents_.find(uri);
    if (found == documents_.end())
        throw TFailure{InvalidParams, kiv::Format(TextNotOpen, {uri})};
    TDocument& document = found->second;
    if (document.Dirty)
        Analyse(uri, document);
    if (!document.Analysis)
        throw TFailure{RequestFailed,
                       kiv::Format(TextTooLarge, {uri, static_cast<int>(document.Text.size() >> 20),
                                                  static_cast<int>(MaxDocumentBytes >> 20)})};
    return *document.Analysis;
}

TJson TServer::Completion(const TJson& params) {
    const TAnalysis& analysis = Analysed(params);
    const TTextIndex& index = analysis.Index();
    TJson items = TJson::array();
    for (const language::TCompletion& c : analysis.Complete(Offset(analysis, params))) {
        // insertTextFormat 1 marks InsertText as plain text, not a snippet; the edit replaces
        // c.Replace.
        TJson item = {
            {"label", c.Label},
            {"kind", CompletionKind(c.Kind)},
            {"insertTextFormat", 1},
            {"textEdit", {{"range", Range(index, c.Replace)}, {"newText", c.InsertText}}}};
        if (!c.Detail.empty())
            item["detail"] = c.Detail;
        // What is typed is matched against what replaces it, "<" included.
        item["filterText"] = c.InsertText;
        items.push_back(std::move(item));
    }
    return {{"isIncomplete", false}, {"items", std::move(items)}};
}

TJson TServer::Hover(const TJson& params) {
    const TAnalysis& analysis = Analysed(params);
    const std::optional<language::THover> hover = analysis.Hover(Offset(analysis, params));
    // When there is nothing to show, the answer is null.
    if (!hover)
        return nullptr;
    return {{"contents", {{"kind", "plaintext"}, {"value", hover->Text}}},
            {"range", Range(analysis.Index(), hover->Range)}};
}

TJson TServer::Definition(const TJson& params) {
    const TAnalysis& analysis = Analysed(params);
    const std::optional<TRange> found = analysis.Definition(Offset(analysis, params));
    if (!found)
        return nullptr;
    // The location is in the requested document itself.
    return {{"uri", Uri(params)}, {"range", Range(analysis.Index(), *found)}};
}

TJson TServer::References(const TJson& params) {
    const TAnalysis& analysis = Analysed(params);
    bool declarations = false;
    // includeDeclaration defaults to false when context or the field is missing.
    if (const auto context = params.find("context"); context != params.end())
        declarations = context->value("includeDeclaration", false);
    TJson locations = TJson::array();
    for (const TRange& range : analysis.References(Offset(analysis, params), declarations))
        locations.push_back({{"uri", Uri(params)}, {"range", Range(analysis.Index(), range)}});
    return locations;
}

TJson TServer::Rename(const TJson& params) {
    const TAnalysis& analysis = Analysed(params);
    const language::TRenameResult result =
        analysis.Rename(Offset(analysis, params), params.at("newName").get<std::string>());
    // A refusal from the analysis becomes a RequestFailed error carrying its text.
    if (!result.Error.empty())
        throw TFailure{RequestFailed, result.Error};
    TJson edits = TJson::array();
    for (const language::TEdit& edit : result.Edits)
        edits.push_back(
            {{"range", Range(analysis.Index(), edit.Range)}, {"newText", edit.NewText}});
    // All edits go under the one URI in the workspace edit's changes.
    return {{"changes", {{Uri(params), std::move(edits)}}}};
}

TJson TServer::DocumentSymbol(const TJson& params) {
    const TAnalysis& analysis = Analysed(params);
    return Symbols(analysis.Index(), analysis.Outline());
}

// Each line that starts with a tag between tags is indented two spaces for
// each element it lies in. Only white space between tags changes: a line that
// continues a start tag, text or a comment, or whose white space belongs to
// an element's text, stays as it is, and so does CDATA and what an opaque
// element ("comment") holds.
TJson TServer::Formatting(const TJson& params, bool range) {
    const TAnalysis& analysis = Analysed(params);
    const TTextIndex& index = analysis.Index();
    const std::string_view text = analysis.Text();
    const auto& elements = analysis.Elements();
    const auto& markup = analysis.Markup();

    // Without a range every line is formatted.
    int first = 0;
    int last = index.LineCount() - 1;
    if (range) {
        const TJson& given = params.at("range");
        first = Place(given.at("start")).Line;
        const TLineColumn end = Place(given.at("end"));
        // A range that ends at a line's start leaves that line alone.
        last = std::min(last, end.Column == 0 && end.Line > first ? end.Line - 1 : end.Line);
    }

    // Assumes each parent comes earlier in elements than its children, so its depth is ready.
    std::vector<int> depth(elements.size(), 0);
    for (std::size_t e = 0; e < elements.size(); ++e)
        depth[e] = elements[e].Parent >= 0 ? depth[elements[e].Parent] + 1 : 0;
    // An element inside a comment, or declared opaque, keeps its content as written.
    auto opaque = [&](int e) {
        const language::TElementDecl* decl = language::FindElement(elements[e].Name);
        return elements[e].InComment || (decl && decl->Opaque);
    };
    // The element that starts, or whose end tag starts, at the offset.
    auto startingAt = [&](std::size_t at) {
        const auto found = std::lower_bound(
            elements.begin(), elements.end(), at,
            [](const language::TElementNode& e, std::size_t offset) { return e.Begin < offset; });
        return found != elements.end() && found->Begin == at ? int(found - elements.begin()) : -1;
    };
    auto markupAt = [&](std::size_t at) {
        const auto found =
            std::lower_bound(markup.begin(), markup.end(), at,
                             [](const TRange& r, std::size_t offset) { return r.Begin < offset; });
        return found != markup.end() && found->Begin == at;
    };
    // TAnalysis::ElementAt for offsets that only grow: a walk up from the last
    // element begun goes on where the previous one stopped, so that a deep
    // document costs linear time, not time for each line times its depth.
    int lastBegun = -1;
    int lastFound = -1;
    // Finds the last element begun at or before the offset and climbs parents while the offset is
    // past its End. When that last element is the same as on the previous call, the climb resumes
    // from the previous answer, since the offset only grew.
    auto elementAt = [&](std::size_t at) {
        const auto after = std::upper_bound(
            elements.begin(), elements.end(), at,
            [](std::size_t offset, const language::TElementNode& e) { return offset < e.Begin; });
        const int begun = static_cast<int>(after - elements.begin()) - 1;
        int e = begun == lastBegun ? lastFound : begun;
        while (e >= 0 && at > elements[e].End)
            e = elements[e].Parent;
        lastBegun = begun;
        lastFound = e;
        return e;
    };

    struct TIndent {
        int Line;
        std::size_t Start; // the line's offset
        std::size_t Blank; // bytes of white space it starts with
        std::size_t Width; // of the new indentation
    };
    std::vector<TIndent> indents;
    first = std::max(0, first);
    for (int line = first; line <= last; ++line) {
        const std::string_view content = index.Line(line);
        const std::size_t lineStart = static_cast<std::size_t>(content.data() - text.data());
        std::size_t blank = 0;
        while (blank < content.size() && IsBlank(content[blank]))
            ++blank;
        // Lines starting with text or a reference are content and are left alone.
        const language::TMarkup kind = language::MarkupKindAt(content, blank);
        if (kind == language::TMarkup::None || kind == language::TMarkup::Reference)
            continue;
        // The white space must run back to the previous tag.
        std::size_t back = lineStart;
        while (back > 0 &&
               (IsBlank(text[back - 1]) || text[back - 1] == '\n' || text[back - 1] == '\r'))
            --back;
        // For "<a>\n  <b/>" the walk back reaches the ">" of "<a>" and the line is indented; after
        // "text\n" it stops at "t" and the line is kept.
        if (back > 0 && text[back - 1] != '>')
            continue;
        const std::size_t at = lineStart + blank;
        int level = -1;
        // A start tag is placed at its element's depth, unless its parent is opaque.
        if (const int e = startingAt(at); e >= 0) {
            if (elements[e].Parent < 0 || !opaque(elements[e].Parent))
                level = depth[e];
        } else if (kind == language::TMarkup::EndTag) {
            const int e = elementAt(at);
            // An end tag counts only if it closes the innermost element holding it, whose end name
            // starts two bytes in, past "</".
            if (e >= 0 && elements[e].EndNameRange.Begin == at + 2 && !elements[e].InComment)
                level = depth[e];
        } else if (markupAt(at) && kind != language::TMarkup::CData) {
            // Other markup except CDATA goes one level inside the element holding it, or at level
            // 0 outside all elements.
            const int owner = elementAt(at);
            if (owner < 0)
                level = 0;
            else if (!opaque(owner))
                level = depth[owner] + 1;
        }
        if (level < 0)
            continue;
        // Level 3 becomes 3 * IndentWidth spaces, replacing all the line's leading blanks.
        const std::size_t width = static_cast<std::size_t>(level) * IndentWidth;
        const std::string_view given = content.substr(0, blank);
        // A line already right is skipped, but any tab forces a rewrite even at the right width.
        if (given.size() == width && given.find('\t') == std::string_view::npos)
            continue;
        indents.push_back({line, lineStart, blank, width});
    }

    // Indentation grows with depth times lines: a deep document's answer is
    // bounded by the document instead.
    const std::size_t budget = 2 * text.size() + FormattingSlack;
    std::size_t editsSize = 0;
    std::size_t grown = 0;
    std::size_t shrunk = 0;
    for (const TIndent& indent : indents) {
        editsSize += EditJsonBytes + indent.Width;
        grown += indent.Width;
        shrunk += indent.Blank;
    }
    // Within budget, each line gets its own edit replacing just its leading blanks.
    if (editsSize <= budget) {
        TJson edits = TJson::array();
        for (const TIndent& indent : indents)
            edits.push_back(
                {{"range",
                  {{"start", {{"line", indent.Line}, {"character", 0}}},
                   {"end",
                    {{"line", indent.Line}, {"character", static_cast<int>(indent.Blank)}}}}},
                 {"newText", std::string(indent.Width, ' ')}});
        return edits;
    }
    // Otherwise one edit replaces the span from the first line's start to the last line's end.
    const std::size_t begin = static_cast<std::size_t>(index.Line(first).data() - text.data());
    const std::string_view lastLine = index.Line(last);
    const std::size_t end =
        static_cast<std::size_t>(lastLine.data() - text.data()) + lastLine.size();
    const std::string_view piece = text.substr(begin, end - begin);
    const std::size_t formattedSize = piece.size() + grown - shrunk;
    // The single edit's JSON is estimated from the escaped piece plus the net change in spaces. If
    // that still passes the budget, the request fails and gives the whole formatted document's
    // size in KiB, capped at the largest int.
    if (JsonSize(piece) + grown - shrunk + EditJsonBytes > budget)
        throw TFailure{RequestFailed,
                       kiv::Format(TextFormattingTooLarge,
                                   {static_cast<int>(std::min<std::size_t>(
                                       (text.size() - piece.size() + formattedSize) >> 10,
                                       std::numeric_limits<int>::max()))})};
    // One edit for the lines, re-indented.
    std::string formatted;
    formatted.reserve(formattedSize);
    std::size_t copied = begin;
    // indents are in line order, so copied only moves forward: the text between lines goes over as
    // is and each line's blanks are replaced.
    for (const TIndent& indent : indents) {
        formatted.append(text.substr(copied, indent.Start - copied));
        formatted.append(indent.Width, ' ');
        copied = indent.Start + indent.Blank;
    }
    formatted.append(text.substr(copied, end - copied));
    TJson edits = TJson::array();
    edits.push_back({{"range", Range(index, {begin, end})}, {"newText", std::move(formatted)}});
    return edits;
}

} // namespace zem::lsp
