#pragma once

// The language server's state and answers: the open documents, each with its
// text and its newest analysis, and one answer for each message the client
// sends. It neither reads nor writes: messages come in as text, and what goes
// out is handed to the sender. Analysis waits for a pause in the client's
// changes, so a burst of typing is analysed once; a request analyses its
// document first when it changed.

#include "lnService.h"
#include "lnXmlLexer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zem::lsp {

class TServer {
public:
    using TJson = nlohmann::json;
    using TSend = std::function<void(const TJson&)>;
    using TClock = std::chrono::steady_clock;

    // JSON-RPC and LSP error codes.
    static constexpr int ParseError = -32700;
    static constexpr int InvalidRequest = -32600;
    static constexpr int MethodNotFound = -32601;
    static constexpr int InvalidParams = -32602;
    static constexpr int InternalError = -32603;
    static constexpr int ServerNotInitialized = -32002;
    static constexpr int RequestFailed = -32803;

    // A document past this size is kept but not analysed.
    static constexpr std::size_t MaxDocumentBytes = 32u << 20;
    // Changes are analysed once the client pauses this long, or at the latest
    // this long after the first change that waits.
    static constexpr std::chrono::milliseconds Pause{150};
    static constexpr std::chrono::milliseconds MaxWait{1000};
    // Formatting indents by the editor's rule (lnXmlLexer).
    static constexpr int IndentWidth = language::IndentWidth;

    static constexpr const char* TextParseError = "Parse error: %s";
    static constexpr const char* TextInvalidRequest = "Invalid request: %s";
    static constexpr const char* TextMethodNotFound = "Unknown method: %s";
    static constexpr const char* TextInvalidParams = "Invalid params: %s";
    static constexpr const char* TextInternalError = "Internal error: %s";
    static constexpr const char* TextNotInitialized = "The server is not initialized yet";
    static constexpr const char* TextShutDown = "The server is shutting down";
    static constexpr const char* TextInitializedTwice = "The server is already initialized";
    static constexpr const char* TextNotOpen = "The document is not open: %s";
    static constexpr const char* TextTooLarge =
        "Документ %s слишком велик для анализа: %d МБ, предел %d МБ";
    static constexpr const char* TextFormattingTooLarge =
        "Форматирование не выполнено: с отступами документ вырос бы до %d КБ, "
        "больше чем вдвое";

    // Formatting answers in at most twice the document's size and this much:
    // its edits, else one edit with the whole re-indented text, else a refusal.
    static constexpr std::size_t FormattingSlack = 4096;

    explicit TServer(TSend send);

    // One message body as it came.
    void Receive(std::string_view body);
    // A fault the framing met: answered as the protocol says, with a null id.
    void ReceiveFault(int code, std::string_view why);

    // When the documents that wait should be analysed; none when none waits.
    std::optional<TClock::time_point> AnalysisDue() const;
    // Analyses every document that waits and publishes its diagnostics.
    void AnalysePending();

    bool Exited() const { return exited_; }
    // 0 after a shutdown request, 1 without one.
    int ExitCode() const { return shutdown_ ? 0 : 1; }

private:
    struct TDocument {
        std::string Text;
        int Version = 0;
        std::shared_ptr<const language::TAnalysis> Analysis; // of Text, unless Dirty
        bool Dirty = true;
        bool TooLarge = false;
        TClock::time_point FirstChange;
        TClock::time_point LastChange;
    };

    void Request(const TJson& id, const std::string& method, const TJson& params);
    void Notification(const std::string& method, const TJson& params);
    void Answer(const TJson& id, TJson result);
    void Fail(const TJson& id, int code, const std::string& message);

    TJson Initialize();
    void Open(const TJson& params);
    void Change(const TJson& params);
    void Close(const TJson& params);

    // The document a request names, analysed; raises TFailure when it is not
    // open or cannot be analysed.
    const language::TAnalysis& Analysed(const TJson& params);
    void Analyse(const std::string& uri, TDocument& document);
    void Publish(const std::string& uri, const TDocument& document);
    void Touch(TDocument& document);

    TJson Completion(const TJson& params);
    TJson Hover(const TJson& params);
    TJson Definition(const TJson& params);
    TJson References(const TJson& params);
    TJson Rename(const TJson& params);
    TJson DocumentSymbol(const TJson& params);
    TJson Formatting(const TJson& params, bool range);

    TSend send_;
    std::map<std::string, TDocument> documents_;
    bool initialized_ = false;
    bool shutdown_ = false;
    bool exited_ = false;
};

} // namespace zem::lsp
