/*
 * Covers the program interpreter: TAIInterpretator takes lines, parses them as one XML document
 * and walks it, reporting every node except text through OnMessage as a format string with a name
 * and a value. Values pass through EscapeReportedValue, which writes control bytes and byte 255 of
 * code page 1251 as #n and turns characters outside that page into ?. Thread can also walk a tree
 * built in memory with ExecuteNode, and it keeps the parsed program tree after a run.
 * TInterpretatorRun runs the same walk on a worker thread, puts formatted reports into a bounded
 * queue and calls OnReady; the receiver here drains that queue with Take until Ended.
 */
#include "aiInterpretator.h"

#include "unCodec1251.h"
#include "unFormat.h"
#include "unXmlDocument.h"
#include "unXmlStream.h"

#include "MessageRecorder.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

using kiv::Make;
using kiv::Ptr;

namespace {

// An interpreter whose reports are collected, set up as the window sets it up.
class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made with an empty source pointer.
        interpreter = Make<TAIInterpretator>(Ptr<IAISource>(), 0);
        interpreter->OnMessage = [this](TMessageCategory category, TMessageType type,
                                        const std::string& format, const kiv::FormatArgs& args) {
            // Every report in these tests is general info, so any other category or type fails the
            // test.
            EXPECT_EQ(category, mcGeneral);
            EXPECT_EQ(type, mtInfo);
            reports.push_back({category, type, format, args});
            return 1;
        };
    }

    // Stop, LoadProgram, RunNow: the window's run command.
    void Run(std::vector<std::string> lines) {
        (void)interpreter->Stop();
        // Stop's result is ignored, because on the first Run nothing is running yet.
        interpreter->LoadProgram(std::move(lines));
        ASSERT_TRUE(interpreter->RunNow());
    }

    // The reports as (name, value) pairs; a program report gives ("program", name).
    std::vector<std::pair<std::string, std::string>> Pairs() const {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const zemtest::TRecordedMessage& r : reports) {
            // Program reports are recognised by their format, TextProgram, and carry one argument,
            // the program name. All other reports carry a name and a value.
            if (r.format == TInterpretatorThread::TextProgram)
                pairs.emplace_back("program", r.args.at(0).Text());
            else
                pairs.emplace_back(r.args.at(0).Text(), r.args.at(1).Text());
        }
        return pairs;
    }

    Ptr<TAIInterpretator> interpreter;
    std::vector<zemtest::TRecordedMessage> reports;
};

// The lines of a sample as a code tab holds them.
std::vector<std::string> SampleLines(const std::string& name, bool windows1251) {
    std::string text = zemtest::ReadFile(std::string(ZEM_SOURCE_DIR "/examples/") + name);
    // Samples stored in code page 1251 are converted to UTF-8 before they are split into lines.
    if (windows1251)
        text = kiv::Cp1251ToUtf8(text);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The CR of CR LF line endings is dropped, so a line matches whichever ending the file
        // uses.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Dashes() {
    return "    " + std::string(65, '-');
}

} // namespace

TEST_F(InterpreterTest, Example1GivesTheSixReportsOfTheSampleRun) {
    Run(SampleLines("Example1.xml", true));
    // Line breaks inside the comment are reported as #13#10, and the я in the middle of a word as
    // #255.
    const std::string comment = "#13#10" + Dashes() + "#13#10    Создан:        23.10.2006" +
                                "#13#10    Модифицирован: 23.10.2006" +
                                "#13#10    Автор:         Разработчики Zem_Developer, "
                                "zem-developer@example.org#13#10#13#10" +
                                "    Пример кода на #255зыке Zem#13#10" + Dashes() + "#13#10  ";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"program", "ExampleProgram"},
        {"comment", comment},
        {"class", ""},
        {"method", ""},
        {"call", ""},
        {"param", "Hello World!"},
    };
    EXPECT_EQ(Pairs(), expected);
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0].format, "Выполняем программу \"%s\"");
    EXPECT_EQ(reports[0].Filled(), "Выполняем программу \"ExampleProgram\"");
    // The param element is reported through the unknown-element format, with its name and text
    // filled in.
    EXPECT_EQ(reports[5].format, "Выполняем не известный элемент \"%s\" \"%s\"");
    EXPECT_EQ(reports[5].Filled(), "Выполняем не известный элемент \"param\" \"Hello World!\"");
}

TEST_F(InterpreterTest, ReasonGivesTheProgramAndEighteenUnknownElements) {
    Run(SampleLines("Reason.xml", false));
    std::vector<std::pair<std::string, std::string>> expected = {{"program", "ReasonProgram"}};
    for (const char* name :
         {"class", "property", "property", "property", "method", "while", "ol", "li", "do",
          "paramIn", "paramOut", "li", "do", "paramIn", "paramOut", "li", "do", "paramIn"})
        expected.emplace_back(name, "");
    // Every element after the program reports an empty value, in document order.
    EXPECT_EQ(Pairs(), expected);
}

TEST_F(InterpreterTest, WalkReportsEveryNodeButTextInDocumentOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Text nodes are never reported. An element whose content mixes text and children has no
    // value, while an element holding only CDATA takes that CDATA as its value. Comments,
    // instructions and CDATA are reported under their node names. Entity references are reported
    // by name and are not entered. € lies inside the code page, but 漢 becomes ?.
    const Case cases[] = {
        {"a root that is no program",
         {"<task>", "  <x>1</x>", "</task>"},
         {{"task", ""}, {"x", "1"}}},
        {"nested program keeps its own name",
         {"<a><program name=\"Inner\"><b/></program><program/></a>"},
         {{"a", ""}, {"program", "Inner"}, {"b", ""}, {"program", ""}}},
        {"control characters and я",
         {"<a><b>я</b><c>x\ty</c><d>1&#13;2</d></a>"},
         {{"a", ""}, {"b", "#255"}, {"c", "x#9y"}, {"d", "1#132"}}},
        {"mixed content has no value",
         {"<a>text<b>inner</b>tail</a>"},
         {{"a", ""}, {"b", "inner"}}},
        {"line breaks inside a value", {"<a>one", "two</a>"}, {{"a", "one#13#10two"}}},
        {"comments, instructions and character data",
         {"<a><!-- c --><?go now?><![CDATA[<raw>]]><b><![CDATA[x<y]]></b></a>"},
         {{"a", ""},
          {"#comment", ""},
          {"go", ""},
          {"#cdata-section", ""},
          {"b", "x<y"},
          {"#cdata-section", ""}}},
        {"entity references are not entered",
         {"<!DOCTYPE a [<!ENTITY e \"<b>x</b>\"><!ENTITY f \"t\">]>", "<a>&e;<c>&f;</c></a>"},
         {{"a", ""}, {"e", ""}, {"c", ""}, {"f", ""}}},
        {"outside the code page", {"<a>漢 €</a>"}, {{"a", "? €"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no reports. Run calls Stop before loading the new lines.
        reports.clear();
        Run(c.lines);
        EXPECT_EQ(Pairs(), c.expected);
    }
}

TEST_F(InterpreterTest, EachRunUsesTheCurrentText) {
    Run({"<first/>"});
    Run({"<second><x/></second>"});
    // RunNow with no new LoadProgram parses the last loaded text again, so "second" and "x" are
    // reported twice.
    ASSERT_TRUE(interpreter->RunNow()); // the same text again, parsed anew
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"first", ""}, {"second", ""}, {"x", ""}, {"second", ""}, {"x", ""}};
    EXPECT_EQ(Pairs(), expected);
}

TEST_F(InterpreterTest, BadTextFailsTheRunWithoutReports) {
    // No lines, a blank line, an unclosed element, a bare <, mismatched tags, binary bytes, two
    // roots and self-referring entities. Each must throw before any report, which shows the whole
    // text is parsed before the walk starts.
    const std::vector<std::vector<std::string>> texts = {
        {},
        {""},
        {"<program>", "  <a>"},
        {"<program>", "  a < b", "</program>"},
        {"<a></b>"},
        {std::string("\0\x01\x02\xff", 4)},
        {"<a/><b/>"},
        {"<!DOCTYPE a [<!ENTITY a \"&b;&b;\"><!ENTITY b \"&a;\">]><a>&a;</a>"},
    };
    for (const auto& lines : texts) {
        SCOPED_TRACE(lines.empty() ? std::string("(no lines)") : lines[0]);
        interpreter->LoadProgram(lines);
        EXPECT_THROW(interpreter->RunNow(), kiv::EKivError);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(InterpreterTest, DeepTextIsRefusedAndADeepTreeIsWalked) {
    // The parser refuses anything nested deeper than 256 levels, and the error names the line of
    // the text.
    const int depth = 100000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    interpreter->LoadProgram({text});
    try {
        interpreter->RunNow();
        ADD_FAILURE() << "a text nested " << depth << " deep was parsed";
    } catch (const kiv::EKivError& e) {
        EXPECT_EQ(std::string(e.what()), "nesting deeper than 256 levels at line 1");
    }
    EXPECT_TRUE(reports.empty());

    // A tree built in memory is not limited by the parser: the walk keeps its
    // own stack, so its depth does not touch the call stack.
    Ptr<IXMLDocument> document = NewXMLDocument();
    document->SetActive(true);
    Ptr<IXMLNode> node = document->AddChild("a");
    const Ptr<IXMLNode> root = node;
    for (int i = 1; i < depth; ++i)
        node = node->AddChild(i == depth - 1 ? "last" : "a");
    // Dropping the deepest node's pointer leaves the tree reachable only through root.
    node.reset();
    // ExecuteNode walks an existing tree, so no parser limit applies, and each of the 100000
    // elements gives one report.
    interpreter->Thread->ExecuteNode(root);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(Pairs().back(), (std::pair<std::string, std::string>{"last", ""}));
}

TEST_F(InterpreterTest, ExecuteNodeLeavesTheTreeAndMatchesTheRun) {
    std::vector<std::string> lines = {"<program name=\"P\">"};
    // 300 elements, each holding a text and a comment, give 1 program report + 300 element reports
    // + 300 comment reports = 601.
    for (int i = 0; i < 300; ++i)
        lines.push_back("<e n=\"" + std::to_string(i) + "\">v" + std::to_string(i) +
                        "<!--c--></e>");
    lines.push_back("</program>");
    Run(lines);
    const auto fromRun = Pairs();
    ASSERT_EQ(fromRun.size(), 601u);

    reports.clear();
    Ptr<IXMLDocument> document = NewXMLDocument();
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    document->LoadFromXml(text);
    const Ptr<IXMLNode> root = document->DocumentElement();
    interpreter->Thread->ExecuteNode(root);
    EXPECT_EQ(Pairs(), fromRun);
    // Counted after the walk, this shows ExecuteNode removed no nodes.
    EXPECT_EQ(root->ChildCount(), 601); // 300 elements and the line breaks between them
}

TEST_F(InterpreterTest, ARunLeavesTheProgramTreeIntact) {
    const std::vector<std::string> lines = {"<program name=\"P\">", "  <a>x</a>",
                                            "  <b><!--c--><d/></b>", "</program>"};
    Run(lines);
    const auto fromRun = Pairs();
    // The five reports are program, a, b, the comment and d.
    ASSERT_EQ(fromRun.size(), 5u);

    // The tree the run walked is still whole in the code frame.
    Ptr<IXMLNode> root = interpreter->Thread->ProgramTree();
    ASSERT_TRUE(root);
    // The indentation between elements is still there, so the whitespace text nodes survived the
    // run.
    EXPECT_EQ(root->Xml(), "<program name=\"P\">\n  <a>x</a>\n  <b><!--c--><d/></b>\n</program>");
    reports.clear();
    interpreter->Thread->ExecuteNode(root);
    EXPECT_EQ(Pairs(), fromRun);

    // And a second run of the loaded program reports the same again.
    reports.clear();
    ASSERT_TRUE(interpreter->RunNow());
    EXPECT_EQ(Pairs(), fromRun);
}

TEST_F(InterpreterTest, ReceiverErrorsDoNotStopTheWalk) {
    int calls = 0;
    interpreter->OnMessage = [&calls](TMessageCategory, TMessageType, const std::string&,
                                      const kiv::FormatArgs&) -> int {
        // A receiver that throws on every report still gets called three times: once for the
        // program, once for a and once for b.
        ++calls;
        throw kiv::EKivError("receiver failed");
    };
    Run({"<program name=\"x\"><a/><b/></program>"});
    EXPECT_EQ(calls, 3);
}

TEST_F(InterpreterTest, DisposedInterpreterNoLongerRuns) {
    // Dispose clears Thread. A later RunNow then returns false and reports nothing instead of
    // throwing.
    interpreter->Dispose();
    EXPECT_FALSE(interpreter->Thread);
    interpreter->LoadProgram({"<a/>"});
    EXPECT_FALSE(interpreter->RunNow());
    EXPECT_TRUE(reports.empty());
}

TEST_F(InterpreterTest, StartRunsOnceOnTheWorkerAndShowsHello) {
    std::string shown;
    interpreter->OnShowText = [&shown](const std::string& text) { shown = text; };
    interpreter->LoadProgram({"<program name=\"W\"/>"});
    // Start returns a future that holds true once the worker has run. The program's only report
    // reaches the fixture's receiver, and OnShowText gets the greeting text.
    EXPECT_TRUE(interpreter->Start().get());
    EXPECT_EQ(shown, "Hello World!");
    interpreter->Thread->WaitFor();
    EXPECT_TRUE(interpreter->Thread->Finished());
    EXPECT_EQ(interpreter->Thread->FatalError(), "");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Filled(), "Выполняем программу \"W\"");

    // Stop's future holds true, and the thread is marked terminated.
    EXPECT_TRUE(interpreter->Stop().get());
    EXPECT_TRUE(interpreter->Thread->Terminated());
    // The worker runs only once; the window's way still works.
    Run({"<again/>"});
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(InterpreterTest, ThreadWithoutReceiverAnswersZero) {
    TInterpretatorThread& thread = *interpreter->Thread;
    // With the thread's receiver cleared, MessageW answers 0. The fixture's receiver hears
    // nothing, which shows that reports go through the thread's OnMessage.
    thread.OnMessage = nullptr;
    EXPECT_EQ(thread.MessageW(mcGeneral, mtInfo, "x"), 0);
    interpreter->LoadProgram({"<a/>"});
    EXPECT_TRUE(interpreter->RunNow());
    EXPECT_TRUE(reports.empty());
}

TEST(InterpreterValue, EscapesControlBytesAndByte255) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A line feed becomes CR LF, and every byte below 32 becomes # followed by its decimal value.
    // я is byte 255 in code page 1251 and becomes #255, while Я, Ё, ё, Ђ and № pass unchanged. A
    // character outside the page becomes ?.
    const Case cases[] = {
        {"plain", "Hello World!", "Hello World!"},
        {"line feed becomes CR LF", "a\nb", "a#13#10b"},
        {"CR LF stays", "a\r\nb", "a#13#10b"},
        {"lone CR", "a\rb", "a#13b"},
        {"tab and NUL", std::string("\t\0", 2), "#9#0"},
        {"unit separator", "\x1f", "#31"},
        {"я is byte 255", "ая", "а#255"},
        {"Я is not", "Я", "Я"},
        {"outside the code page", "漢", "?"},
        {"Ё and ё", "Ёё", "Ёё"},
        {"a letter outside the page before я", "漢я\n", "?#255#13#10"},
        {"a code page letter that is not Russian", "Ђ№", "Ђ№"},
        {"space and tilde untouched", " ~", " ~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeReportedValue(c.text), c.expected);
    }
}

TEST_F(InterpreterTest, AMalformedTailAfterAMegabyteGivesNoReport) {
    std::vector<std::string> lines = {"<program name=\"P\">"};
    for (int i = 0; i < 60000; ++i)
        lines.push_back("  <e n=\"" + std::to_string(i) + "\">value</e>");
    lines.push_back("  <open>");
    lines.push_back("</program>");
    interpreter->LoadProgram(lines);
    try {
        interpreter->RunNow();
        ADD_FAILURE() << "a text that is not well-formed ran";
    } catch (const EXmlStreamError& e) {
        EXPECT_EQ(e.Fault, TXmlStreamFault::Syntax);
        EXPECT_EQ(e.Text, "Opening and ending tag mismatch: open line 60002 and program");
        EXPECT_EQ(e.Line, 60003);
        EXPECT_EQ(e.Column, 11);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(InterpreterTest, ASourceIsNarrowedAndReadTwice) {
    // Pieces of a few bytes cut the UTF-8 sequences.
    const std::string text = "<program name=\"Имя\"><a>я 漢</a><b>\xff</b></program>";
    int rewinds = 0;
    std::size_t at = 0;
    TProgramSource source;
    source.Rewind = [&] {
        ++rewinds;
        at = 0;
    };
    source.Read = [&](char* buffer, std::size_t size) {
        // Read returns at most three bytes per call and returns 0 once the text is used up.
        const std::size_t count = std::min({size, std::size_t{3}, text.size() - at});
        std::memcpy(buffer, text.data() + at, count);
        at += count;
        return count;
    };
    ASSERT_TRUE(interpreter->RunSource(source));
    // The source is rewound twice, so it is read from the start twice.
    EXPECT_EQ(rewinds, 2);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"program", "Имя"}, {"a", "#255 ?"}, {"b", "?"}};
    EXPECT_EQ(Pairs(), expected);
}

namespace {

// Takes a worker's reports on this thread as the window does: on each call of
// OnReady, and again while more wait.
class TRunReceiver {
public:
    explicit TRunReceiver(TInterpretatorRun& run) : run_(run) {
        // OnReady runs on the worker thread. It sets the flag under the lock and records its
        // thread so ReadyThread can be checked.
        run_.OnReady = [this] {
            {
                std::lock_guard guard(lock_);
                ready_ = true;
                readyThread_ = std::this_thread::get_id();
            }
            wake_.notify_all();
        };
    }

    // Until the run has ended, batch at a time; largest: the most reports
    // one Take found, after is called with the count so far.
    std::vector<TInterpretatorRun::TReport>
    TakeAll(std::size_t batch, std::size_t* largest = nullptr,
            const std::function<void(std::size_t)>& after = {}) {
        std::vector<TInterpretatorRun::TReport> all;
        while (!run_.Ended()) {
            {
                std::unique_lock guard(lock_);
                // The wait is bounded at 50 ms, so a missed or early signal delays the loop by at
                // most that long before Ended is checked again.
                wake_.wait_for(guard, std::chrono::milliseconds(50), [this] { return ready_; });
                // The flag is cleared before taking, so a signal that arrives during the takes
                // triggers another round.
                ready_ = false;
            }
            for (bool more = true; more;) {
                std::vector<TInterpretatorRun::TReport> taken;
                // Take moves up to batch reports into taken, and its result decides whether this
                // round takes again.
                more = run_.Take(taken, batch);
                if (largest)
                    *largest = std::max(*largest, taken.size());
                std::move(taken.begin(), taken.end(), std::back_inserter(all));
            }
            if (after)
                after(all.size());
        }
        return all;
    }

    std::thread::id ReadyThread() {
        std::lock_guard guard(lock_);
        return readyThread_;
    }

private:
    TInterpretatorRun& run_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool ready_ = false;
    std::thread::id readyThread_;
};

std::vector<std::string> ManyElements(int count) {
    // Gives count + 1 reports: the program plus one per element.
    std::vector<std::string> lines = {"<program name=\"Many\">"};
    for (int i = 0; i < count; ++i)
        lines.push_back("<e>" + std::to_string(i) + "</e>");
    lines.push_back("</program>");
    return lines;
}

} // namespace

TEST(InterpreterRun, ReportsComeInOrderThroughABoundedQueue) {
    const std::vector<std::string> lines = ManyElements(20000);
    // The same program run on this thread, for comparison.
    std::vector<std::string> expected;
    auto interpreter = Make<TAIInterpretator>(Ptr<IAISource>(), 0);
    interpreter->OnMessage = [&expected](TMessageCategory, TMessageType, const std::string& format,
                                         const kiv::FormatArgs& args) {
        expected.push_back(kiv::Format(format, args));
        return 1;
    };
    interpreter->LoadProgram(lines);
    ASSERT_TRUE(interpreter->RunNow());
    // 20001 reports: the program plus 20000 elements.
    ASSERT_EQ(expected.size(), 20001u);

    // The queue holds at most 64 reports. The sleep after each round lets the worker fill it and
    // wait.
    TInterpretatorRun run(std::vector<std::string>(lines), 64);
    TRunReceiver receiver(run);
    run.Start();
    std::size_t largest = 0;
    // Taken slowly, so that the walk fills the queue and waits.
    const auto reports = receiver.TakeAll(SIZE_MAX, &largest, [](std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    std::vector<std::string> filled;
    for (const auto& report : reports) {
        EXPECT_EQ(report.Category, mcGeneral);
        EXPECT_EQ(report.Type, mtInfo);
        filled.push_back(report.Text);
    }
    EXPECT_EQ(filled, expected);
    // No single Take found more than the queue's bound of 64.
    EXPECT_LE(largest, 64u);
    EXPECT_FALSE(run.Stopped());
    EXPECT_FALSE(run.Error().Failed());
    // OnReady was called from the worker thread, not from this one.
    EXPECT_NE(receiver.ReadyThread(), std::this_thread::get_id());
}

TEST(InterpreterRun, CancelEndsTheWalkAndSaysSo) {
    // A queue of 32 and batches of 8. Cancelling once 100 reports have been taken ends the walk
    // long before its 200001 reports.
    TInterpretatorRun run(ManyElements(200000), 32);
    TRunReceiver receiver(run);
    run.Start();
    const auto reports = receiver.TakeAll(8, nullptr, [&run](std::size_t taken) {
        if (taken >= 100)
            run.Cancel();
    });
    ASSERT_FALSE(reports.empty());
    EXPECT_LT(reports.size(), 1000u); // the queue's and the batch's worth after the cancel
    EXPECT_EQ(reports.back().Text, TInterpretatorRun::TextStopped);
    EXPECT_EQ(reports.front().Text, "Выполняем программу \"Many\"");
    // Cancelling marks the run as stopped but does not count as an error.
    EXPECT_TRUE(run.Stopped());
    EXPECT_FALSE(run.Error().Failed());
}

TEST(InterpreterRun, ATextThatIsNotWellFormedGivesItsErrorAndNoReport) {
    std::vector<std::string> lines = ManyElements(1000);
    lines.push_back("<extra/>");
    TInterpretatorRun run(std::move(lines));
    TRunReceiver receiver(run);
    run.Start();
    EXPECT_TRUE(receiver.TakeAll(100).empty());
    const TRunError error = run.Error();
    EXPECT_EQ(error.Text, "Extra content at the end of the document (line 1003, column 1)");
    EXPECT_EQ(error.Message, "Extra content at the end of the document");
    EXPECT_EQ(error.Kind, TRunError::TKind::Syntax);
    EXPECT_EQ(error.Line, 1003);
    EXPECT_EQ(error.Column, 1);
    EXPECT_FALSE(run.Stopped());
}

TEST(InterpreterRun, GoingAwayWithAFullQueueDoesNotWait) {
    // Nobody takes: the walk waits on the full queue until the run goes.
    auto run = std::make_unique<TInterpretatorRun>(ManyElements(100000), 4);
    std::atomic<int> ready{0};
    run->OnReady = [&ready] { ++ready; };
    run->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits up to 30 s for the first OnReady, so the worker is known to be running when the run is
    // destroyed.
    while (ready.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reaching the next line shows the run's destructor returned while the worker was waiting on
    // the full queue.
    run.reset();
    EXPECT_GE(ready.load(), 1);
}
