// zem-lsp: the language server of the Zem language. It speaks the Language
// Server Protocol over standard input and output, so that any editor with a
// client shows the workbench's diagnostics, completion, definition,
// references, rename, outline and formatting for Zem programs.
//
// One thread: messages are read as they come and answered in order; a
// document is analysed once the client pauses its changes, or when a request
// needs it. A client that goes away (the end of standard input, a closed
// output) ends the server.

#include "lsFraming.h"
#include "lsServer.h"

#include "unCommandLine.h"
#include "unKivGlobals.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* Usage = R"(Usage: zem-lsp [OPTION]...
The language server of the Zem language.

It speaks the Language Server Protocol (3.17) on standard input and output,
for an editor that starts it: diagnostics as the text changes, completion,
hover, definition, references, rename, the outline (document symbols) and
formatting of a document or a range (indentation only). Positions count
UTF-16 units, as the protocol's default.

A document larger than 32 MiB is kept but not analysed: the editor is told
once, and requests on it fail. A message that cannot be read is answered
with the protocol's error and skipped.

Options:
  -h, --help     show this help and exit
  -V, --version  show the version and exit

Exit status: 0 after the client's shutdown and exit, 1 when the client ends
without a shutdown or goes away, 2 on a usage error.
)";

// A message body may hold a document a little over the analysed size: such a
// document is refused with a clear message rather than dropped unread.
constexpr std::size_t MaxMessageBytes = 4 * zem::lsp::TServer::MaxDocumentBytes;

// Writes a whole frame; false once the client no longer reads.
bool WriteAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int Serve() {
    bool outputLost = false;
    zem::lsp::TServer server([&outputLost](const zem::lsp::TServer::TJson& message) {
        if (outputLost)
            return;
        const std::string body =
            message.dump(-1, ' ', false, zem::lsp::TServer::TJson::error_handler_t::replace);
        outputLost = !WriteAll(zem::lsp::Frame(body));
    });
    zem::lsp::TFrameReader reader(MaxMessageBytes);
    std::vector<char> buffer(1 << 20);

    while (!server.Exited() && !outputLost) {
        while (std::optional<zem::lsp::TFrameReader::TFrame> frame = reader.Next()) {
            using TKind = zem::lsp::TFrameReader::TKind;
            if (frame->Kind == TKind::Message)
                server.Receive(frame->Body);
            else
                server.ReceiveFault(frame->Kind == TKind::BadHeader
                                        ? zem::lsp::TServer::ParseError
                                        : zem::lsp::TServer::InvalidRequest,
                                    frame->Error);
            if (server.Exited() || outputLost)
                break;
        }
        if (server.Exited() || outputLost)
            break;

        int timeout = -1;
        if (const auto due = server.AnalysisDue()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *due - zem::lsp::TServer::TClock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            server.AnalysePending();
            continue;
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (reader.Partial())
                std::fputs("zem-lsp: the input ended inside a message\n", stderr);
            return server.ExitCode() == 0 ? 0 : 1;
        }
        reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (outputLost) {
        std::fputs("zem-lsp: the client no longer reads the output\n", stderr);
        return 1;
    }
    return server.ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    // A client that closes its end makes a write fail instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    kiv::SetCommandLine(argc, argv);
    const kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, {});
    if (const std::optional<int> status = kiv::AnswerCommonOptions(line, "zem-lsp", Usage))
        return *status;
    if (!line.Arguments.empty()) {
        std::fputs("zem-lsp: takes no arguments\nTry \"zem-lsp --help\".\n", stderr);
        return 2;
    }
    try {
        return Serve();
    } catch (const std::bad_alloc&) {
        std::fputs("zem-lsp: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zem-lsp: %s\n", e.what());
    }
    return 1;
}
