// The language server's framing and state as units, without its pipes: the
// way back after a bad header or a body over the limit, the notifications it
// drops before initialize and after shutdown, and its bounds on deep and
// large documents.

#include "lnXmlLexer.h"
#include "lsFraming.h"
#include "lsServer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using zem::lsp::TFrameReader;
using zem::lsp::TServer;
using TJson = TServer::TJson;

namespace {

// A bad header, then noise whose end is the start of the next header, cut
// anywhere in its name: the reader finds the message once the rest comes.
TEST(LspFraming, AfterABadHeaderAHeaderCutInTwoIsFound) {
    const std::string next = zem::lsp::Frame("{}");
    const std::size_t name = std::string("Content-Length:").size();
    for (std::size_t cut = 1; cut < name; ++cut) {
        SCOPED_TRACE(cut);
        TFrameReader reader(1 << 20);
        reader.Feed("Content-Type: text/plain\r\n\r\nnoise noise " + next.substr(0, cut));
        const std::optional<TFrameReader::TFrame> bad = reader.Next();
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->Kind, TFrameReader::TKind::BadHeader);
        EXPECT_FALSE(reader.Next());
        reader.Feed(next.substr(cut));
        const std::optional<TFrameReader::TFrame> frame = reader.Next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->Kind, TFrameReader::TKind::Message);
        EXPECT_EQ(frame->Body, "{}");
    }
}

// A body over the limit is refused, and the reader finds the next message
// whether the length was a lie or the body really came, even one whose
// strings name a Content-Length.
TEST(LspFraming, ABodyOverTheLimitIsSkippedToTheNextMessage) {
    using TKind = TFrameReader::TKind;
    const std::string next = zem::lsp::Frame(R"({"id":2})");
    const std::string body = R"({"text":"Content-Length: 5\r\n\r\nabcde"})";
    struct TRow {
        const char* Name;
        std::string Stream;
        std::vector<TKind> Kinds;
    };
    const TRow rows[] = {
        {"a length of 10^12",
         "Content-Length: 1000000000000\r\n\r\n" + next,
         {TKind::TooLarge, TKind::Message}},
        {"a length past size_t",
         "Content-Length: 99999999999999999999999\r\n\r\n" + next,
         {TKind::BadHeader, TKind::Message}},
        {"1e12 as written",
         "Content-Length: 1e12\r\n\r\n" + next,
         {TKind::BadHeader, TKind::Message}},
        {"the long body sent",
         zem::lsp::Frame(body + std::string(100, ' ')) + next,
         {TKind::TooLarge, TKind::Message}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TFrameReader reader(64);
        std::vector<TKind> kinds;
        // Byte by byte, so that every cut is met.
        for (char c : row.Stream) {
            reader.Feed(std::string_view(&c, 1));
            while (const std::optional<TFrameReader::TFrame> frame = reader.Next()) {
                kinds.push_back(frame->Kind);
                if (frame->Kind == TKind::Message) {
                    EXPECT_EQ(frame->Body, R"({"id":2})");
                }
            }
        }
        EXPECT_EQ(kinds, row.Kinds);
        EXPECT_FALSE(reader.Partial());
    }
}

TJson Message(const TJson& id, const std::string& method, TJson params = TJson::object()) {
    TJson message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    if (!id.is_null())
        message["id"] = id;
    return message;
}

TJson Document(const std::string& uri) {
    return {{"textDocument", {{"uri", uri}}}};
}

// Document notifications count only between initialize and shutdown: before
// and after, nothing is kept, analysed or published.
TEST(LspServer, DocumentNotificationsOutsideTheSessionAreDropped) {
    std::vector<TJson> sent;
    TServer server([&](const TJson& message) { sent.push_back(message); });
    auto receive = [&](const TJson& message) { server.Receive(message.dump()); };
    const TJson open = {{"textDocument",
                         {{"uri", "file:///a.zem"},
                          {"languageId", "zem"},
                          {"version", 1},
                          {"text", "<program><мяу/></program>"}}}};
    const TJson change = {{"textDocument", {{"uri", "file:///a.zem"}, {"version", 2}}},
                          {"contentChanges", {{{"text", "<program/>"}}}}};

    receive(Message(nullptr, "textDocument/didOpen", open));
    EXPECT_FALSE(server.AnalysisDue()) << "before initialize";

    receive(Message(1, "initialize"));
    receive(Message(nullptr, "textDocument/didOpen", open));
    ASSERT_TRUE(server.AnalysisDue());
    server.AnalysePending();
    receive(Message(2, "shutdown"));
    ASSERT_EQ(sent.size(), 3u) << "the two answers and the diagnostics";
    EXPECT_EQ(sent[1]["method"], "textDocument/publishDiagnostics");
    sent.clear();

    receive(Message(nullptr, "textDocument/didChange", change));
    receive(Message(nullptr, "textDocument/didOpen", open));
    EXPECT_FALSE(server.AnalysisDue()) << "after shutdown";
    server.AnalysePending();
    receive(Message(nullptr, "textDocument/didClose", Document("file:///a.zem")));
    EXPECT_EQ(sent, std::vector<TJson>{});
    receive(Message(nullptr, "exit"));
    EXPECT_TRUE(server.Exited());
    EXPECT_EQ(server.ExitCode(), 0);
}

// A server that has a document open, to which a test sends requests.
struct TOpenServer {
    static constexpr const char* Uri = "file:///deep.zem";
    std::vector<TJson> Sent;
    TServer Server{[this](const TJson& message) { Sent.push_back(message); }};

    explicit TOpenServer(const std::string& text) {
        Server.Receive(Message(1, "initialize").dump());
        Server.Receive(
            Message(nullptr, "textDocument/didOpen",
                    {{"textDocument",
                      {{"uri", Uri}, {"languageId", "zem"}, {"version", 1}, {"text", text}}}})
                .dump());
    }
    // The answer to one request on the document.
    TJson Ask(const std::string& method, TJson params = TJson::object()) {
        params["textDocument"] = {{"uri", Uri}};
        Server.Receive(Message(7, method, std::move(params)).dump());
        EXPECT_FALSE(Sent.empty());
        TJson answer = Sent.back();
        Sent.clear();
        return answer;
    }
};

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<class name=\"C" + std::to_string(i) + "\">\n";
    for (int i = 0; i < depth; ++i)
        text += "</class>\n";
    return text;
}

// Deep nesting is answered, the outline cut at its depth with one symbol
// that stands for the rest.
TEST(LspServer, DeepNestingGetsAShallowOutline) {
    for (const int depth : {20'000, 100'000}) {
        SCOPED_TRACE(depth);
        TOpenServer open(Nested(depth));
        const TJson answer = open.Ask("textDocument/documentSymbol");
        ASSERT_TRUE(answer.contains("result")) << answer.dump().substr(0, 300);
        const TJson* level = &answer["result"];
        int levels = 0;
        std::string name;
        while (!level->empty()) {
            ASSERT_EQ(level->size(), 1u);
            name = (*level)[0]["name"];
            level = &(*level)[0]["children"];
            ++levels;
        }
        EXPECT_EQ(levels, zem::language::TAnalysis::MaxOutlineDepth + 1);
        EXPECT_EQ(name, zem::language::TAnalysis::TextOutlineMore);
    }
}

// Problems past the cap are one line that counts them.
TEST(LspServer, DiagnosticsAreCappedWithACount) {
    std::string text = "<program>\n";
    for (int i = 0; i < 5000; ++i)
        text += "<class colour=\"red\"/>\n";
    text += "</program>\n";
    TOpenServer open(text);
    open.Server.AnalysePending();
    ASSERT_EQ(open.Sent.size(), 2u);
    const TJson& diagnostics = open.Sent[1]["params"]["diagnostics"];
    ASSERT_EQ(diagnostics.size(), zem::language::TAnalysis::MaxDiagnostics + 1);
    EXPECT_EQ(diagnostics[999]["range"]["start"]["line"], 1000) << "the first ones by place";
    EXPECT_EQ(diagnostics[1000]["code"], "too-many-diagnostics");
    EXPECT_EQ(diagnostics[1000]["message"], "Ещё 4000 замечаний не показано");
}

// Formatting answers at most twice the document (and a little): per-line
// edits, else the whole text re-indented in one edit, else a refusal.
TEST(LspServer, FormattingAnswersWithinTwiceTheDocument) {
    std::string flat = "<program>\n";
    std::string indented = "<program>\n";
    for (int i = 0; i < 2000; ++i) {
        flat += "<class/>\n";
        indented += "  <class/>\n";
    }
    flat += "</program>";
    indented += "</program>";
    {
        SCOPED_TRACE("many lines, one edit");
        TOpenServer open(flat);
        const TJson answer = open.Ask("textDocument/formatting");
        ASSERT_TRUE(answer.contains("result")) << answer.dump().substr(0, 300);
        ASSERT_EQ(answer["result"].size(), 1u);
        const TJson& edit = answer["result"][0];
        EXPECT_EQ(edit["newText"], indented);
        EXPECT_EQ(edit["range"]["start"], TJson({{"line", 0}, {"character", 0}}));
        EXPECT_EQ(edit["range"]["end"], TJson({{"line", 2001}, {"character", 10}}));
        EXPECT_LE(answer.dump().size(), 2 * flat.size() + TServer::FormattingSlack);
    }
    {
        SCOPED_TRACE("100 000 deep");
        const std::string deep = Nested(100'000);
        TOpenServer open(deep);
        const TJson answer = open.Ask("textDocument/formatting");
        ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 300);
        EXPECT_EQ(answer["error"]["code"], TServer::RequestFailed);
        EXPECT_LE(answer.dump().size(), 2 * deep.size());
    }
}

// One rule for both sides: a program typed line by line with the editor's
// Enter, each line's tag put after the indentation Enter gave, is one the
// server's formatting leaves as it is. (Enter does not take back a level for
// an end tag: the end tag rows are typed at their depth.)
TEST(LspServer, FormattingKeepsWhatTheEditorsEnterIndented) {
    const char* lines[] = {
        "<program name=\"P\">",
        "<!-- a note -->",
        "<class name=\"A\">",
        "<method name=\"M\"/>",
        "<method name=\"N\"><if/>",
        "<if>",
        "</if>",
        "</method>",
        "</class>",
        "<class name=\"B\"><method name=\"O\"/></class>",
        "<class name=\"C\"/>",
        "</program>",
    };
    std::string text;
    std::string previous;
    int depth = 0;
    for (const char* line : lines) {
        const bool end = std::string_view(line).starts_with("</");
        std::string indent = zem::language::IndentAfter(previous);
        if (end) {
            --depth; // as typed: the end tag at its element's depth
            indent = zem::language::IndentOfLevel(depth);
        } else {
            EXPECT_EQ(indent, zem::language::IndentOfLevel(depth)) << line;
        }
        previous = indent + line;
        text += previous + "\n";
        depth += zem::language::OpensElement(line) ? 1 : 0;
    }
    TOpenServer open(text);
    const TJson answer = open.Ask("textDocument/formatting");
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"], TJson::array()) << text;
}

} // namespace
