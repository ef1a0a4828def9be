#pragma once

// The interpreter of the Zem language. A program is an XML document; a run
// parses it into a tree and walks it from the root element in document
// order: a "program" element is reported with its name, every other node
// (text nodes excepted) as an unknown element with its text, and the walk
// goes on into its children. No element has an effect beyond its report.
//
// Usual use (the window's run command): Stop, LoadProgram(lines), RunNow;
// the run happens on the calling thread and the reports reach OnMessage
// synchronously, unformatted (the receiver fills the format).
//
// The walk keeps its own stack, so a tree of any depth is walked without
// growing the call stack; the parser refuses documents nested deeper than
// its own limit with an error naming the line and column.

#include "aiBase.h"
#include "aiCode.h"
#include "unThread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The thread base of the framework: a platform thread, created suspended,
// with a message callback. Create descendants with TKivThread::Make.
class TKivThread : public kiv::TThread {
public:
    // Builds a suspended thread and runs its CreateContents; a failure is raised.
    template <class T, class... A> static std::unique_ptr<T> Make(A&&... args) {
        std::unique_ptr<T> thread(new T(std::forward<A>(args)...));
        thread->CreateContents().Check();
        return thread;
    }

    virtual kiv::Status CreateContents();
    virtual kiv::Status DestroyContents();
    // Hands the four values to OnMessage unchanged; 0 without it or when it raises.
    virtual int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args = {});

    TMessageCallback OnMessage;

protected:
    TKivThread() = default;
    void Execute() override;
};

// The thread that owns the code frame and does the walking.
class TInterpretatorThread : public TKivThread {
public:
    static constexpr const char* TextProgram = "Выполняем программу \"%s\"";
    static constexpr const char* TextUnknownElement =
        "Выполняем не известный элемент \"%s\" \"%s\"";

    ~TInterpretatorThread() override;

    kiv::Status CreateContents() override;
    kiv::Status DestroyContents() override;
    // The run: parses the code frame and walks from its root element; the
    // tree stays in the code frame as parsed. Errors (a text that is not
    // well-formed, a failing walk) reach the caller.
    void Execute() override;

    // Walks the subtree of node in linear time, leaving it as it is:
    // "program" elements by ExecuteProgram, every other node but text
    // reported as unknown. An empty node does nothing.
    void ExecuteNode(const kiv::Ptr<IXMLNode>& node);
    // Reports the program with its "name" attribute and walks its children.
    void ExecuteProgram(const kiv::Ptr<IXMLNode>& node);

    // Replaces the program text with the lines, waiting for a run under way
    // on the worker; nothing once the code frame is gone.
    void LoadLines(std::vector<std::string>&& lines);
    // The root of the code frame's tree: after a run, the program as it was
    // parsed. Empty once the code frame is gone.
    kiv::Ptr<IXMLNode> ProgramTree();

protected:
    TInterpretatorThread() = default;
    template <class T, class... A> friend std::unique_ptr<T> TKivThread::Make(A&&... args);

private:
    void Walk(const kiv::Ptr<IXMLNode>& start);
    void Report(const kiv::Ptr<IXMLNode>& node, bool element);

    kiv::Ptr<TAICode> Code; // owned code frame: the program text and its tree
    // Serialises runs and program loads: a run may be under way on the worker.
    std::recursive_mutex RunLock;
};

// The value of an element as reported: the text with every line break as
// CR LF, in the narrow form, each byte below 32 and the byte 255 written as
// "#" and its decimal code (so CR LF reads "#13#10" and "я" reads "#255").
std::string EscapeReportedValue(std::string_view text);

// The interpreter object: a named frame that owns the interpreter thread.
class TAIInterpretator : public TAIObject {
public:
    // The text that Start shows in a memo dialog.
    static constexpr const char* TextHello = "Hello World!";

    kiv::Status CreateContents() override;
    // Asks the thread to stop and drops it (waiting for a run on the worker).
    kiv::Status DestroyContents() override;
    // Resumes the worker (one run on it) and shows "Hello World!" through OnShowText.
    kiv::Result<bool> Start() override;
    // Asks the worker to stop; a run in progress is not cut short.
    kiv::Result<bool> Stop() override;

    // Runs the thread body on the calling thread; false when there is no thread.
    bool RunNow();
    // Replaces the program text with the lines; nothing without a thread.
    void LoadProgram(const std::vector<std::string>& lines);
    void LoadProgram(std::vector<std::string>&& lines);

    std::unique_ptr<TInterpretatorThread> Thread; // owned
    // Shows a text in a non-modal memo dialog; set by the user interface.
    std::function<void(const std::string&)> OnShowText;

protected:
    using TAIObject::TAIObject;
    ~TAIInterpretator() override;
    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};
