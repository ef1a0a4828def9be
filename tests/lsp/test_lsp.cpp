// The built zem-lsp, started as a child and spoken to through its standard
// input and output, as an editor does: framing, faults of the client, a whole
// session, and formatting.

#include "TempFolder.h"
#include "lnService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

#ifdef ZEM_SANITIZED
// Under the sanitizers, reading a 100 MB message takes many times longer.
constexpr int Slower = 6;
#else
// Multiplier for read timeouts and for the bound on a test's total time.
constexpr int Slower = 1;
#endif

// The server binary under the build folder.
constexpr const char* Server = ZEM_BINARY_DIR "/bin/zem-lsp";

// zem-lsp as a child, with pipes to its standard input and output.
class TLspProcess {
public:
    explicit TLspProcess(const zemtest::TTempFolder& home, std::vector<std::string> args = {}) {
        int in[2], out[2];
        // O_CLOEXEC keeps every pipe end out of the started server except those copied onto its
        // standard descriptors, since dup2 clears the flag on the copy; a stray write end kept by
        // the server would stop its input from ever ending.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes");
        // Both strings are made before fork, so the child only uses values already prepared.
        const std::string errors = home / "stderr.txt";
        const std::string homePath = home.Path();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // The server's standard error goes to stderr.txt in the home folder; ZEM_HOME, HOME
            // and the XDG folders are then pointed at the same folder, so settings and data found
            // through them come from there.
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            ::setenv("ZEM_HOME", homePath.c_str(), 1);
            ::setenv("HOME", homePath.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", homePath.c_str(), 1);
            ::setenv("XDG_DATA_HOME", homePath.c_str(), 1);
            // argv starts with the server path and ends with the null that execv needs; if execv
            // fails, the child leaves with 127.
            std::vector<char*> argv{const_cast<char*>(Server)};
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(Server, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of the server's input and the read end of its output,
        // having closed the ends the child uses, so closing input_ is seen by the server as end of
        // input.
        input_ = in[1];
        output_ = out[0];
    }
    ~TLspProcess() {
        // Pipes are closed first; a server that Wait has not yet seen end is then killed and
        // reaped, so a failed test leaves no process behind.
        CloseInput();
        CloseOutput();
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Loops over partial writes; answers false when a write fails, as on a pipe with no reader.
    bool Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(input_, bytes.data(), bytes.size());
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // For example {} dumps to "{}", giving "Content-Length: 2\r\n\r\n{}"; the length counts bytes,
    // not characters.
    static std::string Frame(const json& message) {
        const std::string body = message.dump();
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    void Send(const json& message) { Write(Frame(message)); }
    void Request(int id, const std::string& method, json params = json::object()) {
        Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    }
    void Notify(const std::string& method, json params = json::object()) {
        Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }

    // The next message, none when nothing complete comes in time.
    std::optional<json> Read(std::chrono::milliseconds timeout = 20s * Slower) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const std::size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t at = buffer_.find("Content-Length: ");
                // The header must start at the beginning of the buffer; anything in front of it is
                // a framing fault in the server's output.
                EXPECT_EQ(at, 0u) << buffer_.substr(0, 100);
                // "Content-Length: " is 16 characters, so the number runs from at + 16 up to the
                // blank line: for "Content-Length: 2\r\n\r\n{}" end is 17, the length is 2, and
                // the message is whole once 17 + 4 + 2 = 23 bytes are buffered.
                const std::size_t length = std::stoul(buffer_.substr(at + 16, end - at - 16));
                if (buffer_.size() >= end + 4 + length) {
                    json message = json::parse(buffer_.substr(end + 4, length));
                    // Only this message is removed; bytes of the next one stay for the following
                    // call.
                    buffer_.erase(0, end + 4 + length);
                    return message;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Out of time, or the output has been closed by CloseOutput.
            if (left.count() <= 0 || output_ < 0)
                return std::nullopt;
            pollfd fd{output_, POLLIN, 0};
            // poll waits no longer than the time left; a timeout or an error ends the read with
            // nothing.
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            // Zero bytes means the server closed its output.
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The answer to a request; notifications before it are kept.
    json Answer(const json& id) {
        while (std::optional<json> message = Read()) {
            // An answer carries the request's id and no method; a message with both is a request
            // from the server and is kept with the notifications.
            if (message->contains("id") && (*message)["id"] == id && !message->contains("method"))
                return *message;
            notifications.push_back(*message);
        }
        // The test is marked failed and a null value returned, so the caller carries on.
        ADD_FAILURE() << "no answer to " << id;
        return json();
    }
    // The next notification of the method, taken from those kept first.
    json Notification(const std::string& method) {
        // Kept messages are searched first, so a notification that arrived ahead of an awaited
        // answer is not lost.
        for (auto it = notifications.begin(); it != notifications.end(); ++it)
            if ((*it)["method"] == method) {
                json found = *it;
                notifications.erase(it);
                return found;
            }
        while (std::optional<json> message = Read()) {
            if ((*message)["method"] == method)
                return *message;
            notifications.push_back(*message);
        }
        ADD_FAILURE() << "no " << method;
        return json();
    }

    void CloseInput() {
        if (input_ >= 0)
            ::close(input_);
        // -1 marks the pipe closed, so a second call or the destructor does not close it again.
        input_ = -1;
    }
    void CloseOutput() {
        if (output_ >= 0)
            ::close(output_);
        output_ = -1;
    }
    // How the server ended: its exit status, -signal when a signal ended it,
    // none when it still runs after the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout = 20s) {
        // Polls with WNOHANG every 10 ms until the deadline; once status_ is set, later calls
        // return it at once and the destructor leaves the reaped process alone.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_)
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
            else if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            else
                std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

    // Messages read while waiting for something else, oldest first.
    std::vector<json> notifications;

private:
    // -1 until fork succeeds.
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    // Bytes read from the server that don't yet form a whole message.
    std::string buffer_;
    // Empty while the server has not been reaped.
    std::optional<int> status_;
};

const std::string Uri = "file:///work/a.zem";

json Document(const std::string& uri = Uri) {
    return {{"uri", uri}};
}
json At(int line, int character) {
    return {{"line", line}, {"character", character}};
}
// Parameters for position requests on Uri; line and character are zero-based.
json PositionParams(int line, int character) {
    return {{"textDocument", Document()}, {"position", At(line, character)}};
}

class LspTest : public ::testing::Test {
protected:
    // The handshake: an initialize request with id 1, then the "initialized" notification; a
    // failed ASSERT here ends only this helper, not the test.
    void Initialize(TLspProcess& server) {
        server.Request(1, "initialize", {{"processId", nullptr}, {"capabilities", json::object()}});
        const json answer = server.Answer(1);
        ASSERT_TRUE(answer.contains("result")) << answer;
        server.Notify("initialized");
    }
    // Opens Uri as version 1 with the given text.
    void Open(TLspProcess& server, const std::string& text) {
        server.Notify("textDocument/didOpen",
                      {{"textDocument",
                        {{"uri", Uri}, {"languageId", "zem"}, {"version", 1}, {"text", text}}}});
    }
    zemtest::TTempFolder home;
};

// The code of each diagnostic, in order.
std::vector<std::string> Codes(const json& publish) {
    std::vector<std::string> codes;
    for (const json& d : publish["params"]["diagnostics"])
        codes.push_back(d["code"]);
    return codes;
}

} // namespace

TEST_F(LspTest, FramingTakesPartialWritesAndSeveralMessagesInOneWrite) {
    TLspProcess server(home);
    const std::string initialize = TLspProcess::Frame(
        {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {}}});
    // Cut inside the header, between header and body, and inside the body.
    const std::size_t cuts[] = {7, initialize.find("\r\n\r\n") + 2, initialize.size() - 5};
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        server.Write(initialize.substr(from, cut - from));
        // 100 ms is long enough to show the server did not answer a part message.
        EXPECT_FALSE(server.Read(100ms)) << "answered before the message was whole";
        from = cut;
    }
    server.Write(initialize.substr(from));
    const json answer = server.Answer(1);
    // Change kind 2 is incremental sync, and positions are counted in UTF-16 units.
    EXPECT_EQ(answer["result"]["capabilities"]["textDocumentSync"]["change"], 2);
    EXPECT_EQ(answer["result"]["capabilities"]["positionEncoding"], "utf-16");

    // Two messages in one write, the second with a header in another letter
    // case and a Content-Type, and a body with a multi-byte character.
    const std::string body = json{{"jsonrpc", "2.0"}, {"id", "ъ"}, {"method", "shutdown"}}.dump();
    server.Write(TLspProcess::Frame({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "zem/unknown"}}) +
                 "content-length: " + std::to_string(body.size()) +
                 "\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" + body);
    // -32601 is JSON-RPC's method-not-found, given for the unknown "zem/unknown".
    EXPECT_EQ(server.Answer(2)["error"]["code"], -32601);
    EXPECT_TRUE(server.Answer("ъ")["result"].is_null());
    server.Notify("exit");
    // After shutdown, exit ends the server with status 0.
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(LspTest, MalformedMessagesGetTheProtocolsErrorAndTheServerGoesOn) {
    TLspProcess server(home);
    // Before initialize a request is refused.
    server.Request(1, "textDocument/hover", PositionParams(0, 0));
    // -32002 is LSP's code for a server not yet initialized.
    EXPECT_EQ(server.Answer(1)["error"]["code"], -32002);
    Initialize(server);

    struct TCase {
        std::string bytes;
        json id;
        int code;
    };
    auto raw = [](std::string_view body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    };
    // -32700 is a parse error, -32600 an invalid request, -32601 an unknown method and -32602
    // invalid parameters. When no id can be read the answer carries a null id, which is why those
    // cases wait with nullptr.
    const TCase cases[] = {
        {raw("{\"jsonrpc\": \"2.0\", \"id\": 5, \"method\": "), nullptr, -32700},
        {raw("\xff\xfe{}"), nullptr, -32700},
        {raw("[1, 2]"), nullptr, -32600},
        {raw("{\"jsonrpc\": \"2.0\", \"id\": {\"a\": 1}, \"method\": \"shutdown\"}"), nullptr,
         -32600},
        {raw("{\"id\": 6, \"method\": \"shutdown\"}"), 6, -32600},
        {raw("{\"jsonrpc\": \"2.0\", \"id\": 7, \"method\": 12}"), 7, -32600},
        {raw("{\"jsonrpc\": \"2.0\", \"id\": 8, \"method\": \"textDocument/unknown\"}"), 8, -32601},
        // The header is wrong: the body after it is skipped up to the next header.
        {"Content-Type: text/plain\r\n\r\n", nullptr, -32700},
        {"Content-Length: many\r\n\r\n{\"jsonrpc\": \"2.0\", \"id\": 9, \"method\": \"x\"}",
         nullptr, -32700},
        // A length past the limit, a lie: the next message is still answered.
        {"Content-Length: 1000000000000\r\n\r\n", nullptr, -32600},
        {TLspProcess::Frame({{"jsonrpc", "2.0"},
                             {"id", 10},
                             {"method", "textDocument/definition"},
                             {"params", PositionParams(0, 0)}}),
         10, -32602},
        {TLspProcess::Frame({{"jsonrpc", "2.0"},
                             {"id", 11},
                             {"method", "textDocument/completion"},
                             {"params", {{"textDocument", 3}}}}),
         11, -32602},
    };
    // Each case is answered before the next is sent, which depends on the server going on after
    // every fault.
    for (const TCase& c : cases) {
        server.Write(c.bytes);
        const json answer = server.Answer(c.id);
        EXPECT_EQ(answer["error"]["code"], c.code) << c.bytes << "\n" << answer;
    }
    // Unknown notifications and answers to nothing are ignored; a position
    // past the end of the text is clamped to it.
    server.Notify("zem/whatever", {{"x", 1}});
    server.Notify("textDocument/didChange", {{"textDocument", 5}});
    server.Send({{"jsonrpc", "2.0"}, {"id", 99}, {"result", nullptr}});
    Open(server, "<program name=\"P\"/>\n");
    server.Request(12, "textDocument/completion", PositionParams(40, 7));
    EXPECT_TRUE(server.Answer(12)["result"]["items"].is_array());
    server.Request(13, "initialize");
    // A second initialize is refused as an invalid request.
    EXPECT_EQ(server.Answer(13)["error"]["code"], -32600);

    server.Request(14, "shutdown");
    server.Answer(14);
    server.Request(15, "textDocument/hover", PositionParams(0, 0));
    // After shutdown every request except exit is refused with -32600.
    EXPECT_EQ(server.Answer(15)["error"]["code"], -32600);
    server.Notify("exit");
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(LspTest, AClientThatGoesAwayEndsTheServer) {
    {
        // The input ends without a shutdown.
        TLspProcess server(home);
        Initialize(server);
        server.CloseInput();
        // Input ending without a shutdown ends the server with status 1.
        EXPECT_EQ(server.Wait(), 1);
    }
    {
        // It ends inside a message.
        TLspProcess server(home);
        Initialize(server);
        // The header promises 100 bytes, but only 11 follow before the input closes.
        server.Write("Content-Length: 100\r\n\r\n{\"jsonrpc\":");
        server.CloseInput();
        EXPECT_EQ(server.Wait(), 1);
    }
    {
        // Exit without a shutdown.
        TLspProcess server(home);
        Initialize(server);
        server.Notify("exit");
        // Exit without a prior shutdown gives 1, where exit after shutdown gives 0.
        EXPECT_EQ(server.Wait(), 1);
    }
    {
        // Nobody reads the answers any more: a write fails instead of a signal.
        TLspProcess server(home);
        Initialize(server);
        server.CloseOutput();
        server.Request(2, "shutdown");
        // Wait reports a signal as a negative number, so 1 here means the server was not killed by
        // SIGPIPE.
        EXPECT_EQ(server.Wait(), 1);
    }
}

TEST_F(LspTest, ADocumentPastTheLimitIsRefusedWithAMessage) {
    TLspProcess server(home);
    Initialize(server);
    // About 100 MB of a well-formed program.
    const std::string line = "<method name=\"M\"><call method=\"Zem.System.Write\"/></method>\n";
    std::string text = "<program name=\"P\"><class name=\"A\">\n";
    // Reserving once saves repeated reallocation while the text grows to about 100 MB.
    text.reserve(100'000'000 + line.size());
    while (text.size() < 100'000'000)
        text += line;
    text += "</class></program>\n";
    const auto started = std::chrono::steady_clock::now();
    Open(server, text);
    // Frees the large string once it has been sent.
    text.clear();
    const json shown = server.Notification("window/showMessage");
    // Type 1 in showMessage is an error; the message below must contain a set fragment of the
    // server's text.
    EXPECT_EQ(shown["params"]["type"], 1);
    EXPECT_NE(shown["params"]["message"].get<std::string>().find("слишком велик"),
              std::string::npos);
    EXPECT_TRUE(
        server.Notification("textDocument/publishDiagnostics")["params"]["diagnostics"].empty());
    server.Request(2, "textDocument/documentSymbol", {{"textDocument", Document()}});
    // -32803 is LSP's request-failed.
    EXPECT_EQ(server.Answer(2)["error"]["code"], -32803);

    // Shrunk under the limit, it is analysed again.
    server.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", Uri}, {"version", 2}}},
                   {"contentChanges", {{{"text", "<program name=\"P\"><foo/></program>"}}}}});
    EXPECT_EQ(Codes(server.Notification("textDocument/publishDiagnostics")),
              std::vector<std::string>{"undeclared-element"});

    // A message past what the server reads at all is skipped unread.
    const std::size_t huge = 129u << 20;
    server.Write("Content-Length: " + std::to_string(huge) + "\r\n\r\n");
    const std::string zeros(1 << 20, ' ');
    // Sent in 1 MiB pieces, the last cut to what remains.
    for (std::size_t sent = 0; sent < huge; sent += zeros.size())
        server.Write(std::string_view(zeros).substr(0, std::min(zeros.size(), huge - sent)));
    // The skipped message is answered with a null id, and the following shutdown shows the server
    // read the stream up to the next header.
    EXPECT_EQ(server.Answer(nullptr)["error"]["code"], -32600);
    server.Request(3, "shutdown");
    EXPECT_TRUE(server.Answer(3)["result"].is_null());
    // The whole test, including reading the 100 MB document, must end within the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s * Slower);
}

// A program with more symbols than the outline shows: the first ones in text
// order, and one "…" under the nearest shown symbol for the rest.
TEST_F(LspTest, TheOutlineOfAHugeProgramIsCut) {
    using zem::language::TAnalysis;
    TLspProcess server(home);
    Initialize(server);
    // Twice as many classes as the outline can show.
    const int classes = TAnalysis::MaxOutlineSymbols * 2;
    std::string text = "<program name=\"P\">\n";
    for (int i = 0; i < classes; ++i)
        text += "<class name=\"C" + std::to_string(i) + "\"><method name=\"m\"/></class>\n";
    text += "</program>\n";
    Open(server, text);
    server.Request(2, "textDocument/documentSymbol", {{"textDocument", Document()}});
    const json symbols = server.Answer(2)["result"];
    ASSERT_EQ(symbols.size(), 1u);
    const json& shown = symbols[0]["children"];
    // The program, then a class and its method each: the last class shown
    // has lost its method.
    const int shownClasses = TAnalysis::MaxOutlineSymbols / 2;
    // With a limit of 10 symbols, for example: the program takes one, five classes and four
    // methods take the rest, so five classes plus one "…" are shown and the fifth class holds only
    // "…".
    ASSERT_EQ(shown.size(), shownClasses + 1u);
    const json& last = shown[shownClasses - 1];
    EXPECT_EQ(last["name"], "C" + std::to_string(shownClasses - 1));
    ASSERT_EQ(last["children"].size(), 1u);
    EXPECT_EQ(last["children"][0]["name"], TAnalysis::TextOutlineMore);
    const json& more = shown[shownClasses];
    EXPECT_EQ(more["name"], TAnalysis::TextOutlineMore);
    EXPECT_EQ(more["range"]["start"]["line"], shownClasses + 1);
    EXPECT_EQ(more["range"]["end"]["line"], classes);
    EXPECT_TRUE(more["children"].empty());
}

TEST_F(LspTest, ASessionFromInitializeToExit) {
    TLspProcess server(home);
    Initialize(server);
    // Methods defined before and after their call; a line with characters
    // of two and four bytes (one and two UTF-16 units) before a fault.
    const std::string text = "<program name=\"P\">\n"
                             "<class name=\"A\">\n"
                             "<method name=\"Run\">\n"
                             "<if>\n"
                             "\n"
                             "</if>\n"
                             "<call method=\"Later\"/>\n"
                             "<call method=\"Run\"/><call method=\"Зем𝄞\"/><foo/>\n"
                             "</method>\n"
                             "<method name=\"Later\"/>\n"
                             "</class>\n"
                             "</program>\n";
    Open(server, text);
    const json published = server.Notification("textDocument/publishDiagnostics");
    EXPECT_EQ(published["params"]["uri"], Uri);
    // The version Open sent.
    EXPECT_EQ(published["params"]["version"], 1);
    const json* undeclared = nullptr;
    for (const json& d : published["params"]["diagnostics"]) {
        EXPECT_EQ(d["source"], "zem");
        if (d["code"] == "undeclared-element")
            undeclared = &d;
    }
    ASSERT_NE(undeclared, nullptr) << published;
    // Severity 2 is a warning.
    EXPECT_EQ((*undeclared)["severity"], 2);
    EXPECT_EQ((*undeclared)["range"]["start"], At(7, 43));
    EXPECT_EQ((*undeclared)["range"]["end"], At(7, 46));

    server.Request(2, "textDocument/completion", PositionParams(4, 0));
    const json completion = server.Answer(2);
    std::vector<std::string> labels;
    for (const json& item : completion["result"]["items"])
        labels.push_back(item["label"]);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "then"), labels.end()) << completion;

    server.Request(3, "textDocument/definition", PositionParams(6, 16));
    const json definition = server.Answer(3)["result"];
    EXPECT_EQ(definition["uri"], Uri);
    EXPECT_EQ(definition["range"]["start"], At(9, 14));
    EXPECT_EQ(definition["range"]["end"], At(9, 19));

    server.Request(4, "textDocument/references",
                   {{"textDocument", Document()},
                    {"position", At(9, 15)},
                    {"context", {{"includeDeclaration", true}}}});
    // The declaration and the one call.
    EXPECT_EQ(server.Answer(4)["result"].size(), 2u);

    server.Request(5, "textDocument/documentSymbol", {{"textDocument", Document()}});
    const json symbols = server.Answer(5)["result"];
    ASSERT_EQ(symbols.size(), 1u) << symbols;
    EXPECT_EQ(symbols[0]["name"], "P");
    const json& a = symbols[0]["children"][0];
    EXPECT_EQ(a["name"], "A");
    EXPECT_EQ(a["kind"], 5);
    ASSERT_EQ(a["children"].size(), 2u);
    EXPECT_EQ(a["children"][0]["name"], "Run");
    EXPECT_EQ(a["children"][1]["name"], "Later");
    // Kind 5 is a class and 6 a method in LSP's symbol kinds.
    EXPECT_EQ(a["children"][1]["kind"], 6);

    server.Request(6, "textDocument/rename",
                   {{"textDocument", Document()}, {"position", At(6, 16)}, {"newName", "Next"}});
    const json edits = server.Answer(6)["result"]["changes"][Uri];
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0]["range"]["start"], At(6, 14));
    EXPECT_EQ(edits[1]["newText"], "Next");
    server.Request(7, "textDocument/rename",
                   {{"textDocument", Document()}, {"position", At(6, 16)}, {"newName", "a b"}});
    const json refused = server.Answer(7);
    // A name with a space is refused with -32803, and the message quotes it.
    EXPECT_EQ(refused["error"]["code"], -32803);
    EXPECT_NE(refused["error"]["message"].get<std::string>().find("a b"), std::string::npos);

    server.Request(8, "textDocument/hover", PositionParams(3, 2));
    EXPECT_FALSE(server.Answer(8)["result"]["contents"]["value"].get<std::string>().empty());

    server.Request(
        9, "textDocument/formatting",
        {{"textDocument", Document()}, {"options", {{"tabSize", 4}, {"insertSpaces", true}}}});
    const json formatting = server.Answer(9)["result"];
    ASSERT_FALSE(formatting.empty());
    EXPECT_EQ(formatting[0]["range"]["start"], At(1, 0));
    EXPECT_EQ(formatting[0]["newText"], "  ");

    // Incremental changes in UTF-16 units: the element goes, then the
    // method's name is fixed; one analysis after the pause.
    server.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", Uri}, {"version", 2}}},
                   {"contentChanges",
                    {{{"range", {{"start", At(7, 42)}, {"end", At(7, 48)}}}, {"text", ""}},
                     {{"range", {{"start", At(7, 34)}, {"end", At(7, 39)}}}, {"text", "Later"}}}}});
    const json fixed = server.Notification("textDocument/publishDiagnostics");
    EXPECT_EQ(fixed["params"]["version"], 2);
    // Only the empty "if" is left to warn about.
    EXPECT_EQ(Codes(fixed), std::vector<std::string>{"missing-child"}) << fixed;
    server.Request(10, "textDocument/definition", PositionParams(7, 36));
    // Column 36 now lies inside the new "Later", which leads to the declaration again.
    EXPECT_EQ(server.Answer(10)["result"]["range"]["start"], At(9, 14));

    server.Notify("textDocument/didClose", {{"textDocument", Document()}});
    // Closing the document publishes empty diagnostics for it.
    EXPECT_TRUE(
        server.Notification("textDocument/publishDiagnostics")["params"]["diagnostics"].empty());
    server.Request(11, "textDocument/documentSymbol", {{"textDocument", Document()}});
    // A closed document is unknown, so the request's parameters are invalid.
    EXPECT_EQ(server.Answer(11)["error"]["code"], -32602);

    server.Request(12, "shutdown");
    EXPECT_TRUE(server.Answer(12)["result"].is_null());
    server.Notify("exit");
    EXPECT_EQ(server.Wait(), 0);
}

namespace {

// The text after the server's formatting edits (whole lines' white space).
std::string Formatted(TLspProcess& server, std::string text, const json& range, int id) {
    // Each case reopens the same URI with its id as the version.
    server.Notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", Uri}, {"languageId", "zem"}, {"version", id}, {"text", text}}}});
    json params = {{"textDocument", Document()},
                   {"options", {{"tabSize", 2}, {"insertSpaces", true}}}};
    // With a range the request becomes rangeFormatting.
    if (!range.is_null())
        params["range"] = range;
    server.Request(id, range.is_null() ? "textDocument/formatting" : "textDocument/rangeFormatting",
                   params);
    const json edits = server.Answer(id)["result"];
    EXPECT_TRUE(edits.is_array());
    // Applied from the last, each within one line of the text as it was.
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        const int line = (*edit)["range"]["start"]["line"];
        EXPECT_EQ((*edit)["range"]["end"]["line"], line);
        std::size_t at = 0;
        // Finds the line's start by counting newlines; with CR LF text the CR stays at the end of
        // the line before.
        for (int l = 0; l < line; ++l)
            at = text.find('\n', at) + 1;
        // Character offsets are added as byte offsets, which matches UTF-16 units for these texts,
        // all of them ASCII.
        const std::size_t begin = at + (*edit)["range"]["start"]["character"].get<std::size_t>();
        const std::size_t end = at + (*edit)["range"]["end"]["character"].get<std::size_t>();
        text.replace(begin, end - begin, (*edit)["newText"].get<std::string>());
    }
    return text;
}

} // namespace

TEST_F(LspTest, FormattingIndentsByDepthAndLeavesTextAsItIs) {
    struct TCase {
        std::string before;
        std::string after;
        json range;
    };
    // Each nesting level adds two spaces; tabs and extra spaces before a tag are replaced, and CR
    // LF line ends stay.
    const TCase cases[] = {
        {"<program name=\"P\">\r\n<class name=\"A\">\r\n      <method "
         "name=\"M\">\r\n\t</method>\r\n"
         "</class>\r\n    </program>\r\n",
         "<program name=\"P\">\r\n  <class name=\"A\">\r\n    <method name=\"M\">\r\n    "
         "</method>\r\n"
         "  </class>\r\n</program>\r\n",
         nullptr},
        // Text and the white space that belongs to it stay.
        {"<program name=\"P\">\n<class name=\"A\">\n<method name=\"M\"><call method=\"W\"><param>"
         "Hello\n      world\n </param></call>\n</method>\n</class>\n</program>\n",
         "<program name=\"P\">\n  <class name=\"A\">\n    <method name=\"M\"><call method=\"W\">"
         "<param>Hello\n      world\n </param></call>\n    </method>\n  </class>\n</program>\n",
         nullptr},
        // A start tag's later lines, a comment's inside and CDATA stay.
        {"<program name=\"P\"\n     class=\"A\">\n<!-- a\n<b>\n  -->\n<class name=\"A\">\n"
         "<![CDATA[x\n]]>\n</class>\n</program>\n",
         "<program name=\"P\"\n     class=\"A\">\n  <!-- a\n<b>\n  -->\n  <class name=\"A\">\n"
         "<![CDATA[x\n]]>\n  </class>\n</program>\n",
         nullptr},
        // What an opaque element holds stays; its own tags move.
        {"<program name=\"P\">\n<comment>\n<x/>\n      <y/>\n</comment>\n</program>\n",
         "<program name=\"P\">\n  <comment>\n<x/>\n      <y/>\n  </comment>\n</program>\n",
         nullptr},
        // A range: its lines only, the one it ends at the start of aside.
        {"<program name=\"P\">\n<class name=\"A\">\n<method name=\"M\"/>\n</class>\n</program>\n",
         "<program name=\"P\">\n  <class name=\"A\">\n    <method "
         "name=\"M\"/>\n</class>\n</program>\n",
         {{"start", At(1, 3)}, {"end", At(3, 0)}}},
    };
    TLspProcess server(home);
    Initialize(server);
    // Ids start at 2, since initialize used 1, and also serve as document versions.
    int id = 2;
    for (const TCase& c : cases)
        EXPECT_EQ(Formatted(server, c.before, c.range, id++), c.after) << c.before;
}
