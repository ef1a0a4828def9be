// The language server's framing and state as units, without its pipes: the
// way back after a bad header, and the notifications it drops before
// initialize and after shutdown.

#include "lsFraming.h"
#include "lsServer.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace
