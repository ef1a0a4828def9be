/*
 * Exercises TKivObject's life cycle, messaging, interface lookup and failure handling through two
 * small subclasses. Probe overrides every life-cycle hook to append its step name to a journal
 * owned by the test, so each test compares the journal with the order it expects. Plain adds
 * nothing and shows the base behaviour alone. Messages travel through the Log link into a
 * TRecordingLog, whose Messages, Answer and Fail fields let a test inspect and steer delivery. The
 * remaining tests cover SafeCall, failure names kept apart from their text, Guid text parsing and
 * ForwardMessage.
 */
#include "unKivGlobals.h"
#include "unKivObject.h"
#include "unLogInterfaces.h"

#include "MessageRecorder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using zemtest::TDeliveredMessage;
using zemtest::TRecordingLog;

namespace {

// Records every step of the life cycle into a shared journal.
class Probe : public TKivObject {
public:
    // Probe keeps only a reference to the journal, so the journal must outlive it. The first test
    // declares j outside the inner scope so that the destructor's "destroyed" entry lands in a
    // vector that still exists.
    explicit Probe(std::vector<std::string>& journal) : journal_(journal) {}
    // The value BeforeInitialize answers; setting it to false lets a test see Initialize stop
    // before DoInitialize runs.
    bool beforeInitializeAnswer = true;
    // When set, DoInitialize returns a failure status with the message "no way" instead of true.
    bool failDoInitialize = false;

    kiv::Status CreateContents() override { return note("CreateContents"); }
    kiv::Status AfterCreate() override { return note("AfterCreate"); }
    kiv::Status DestroyContents() override { return note("DestroyContents"); }
    kiv::Result<bool> BeforeInitialize() override {
        journal_.push_back("BeforeInitialize");
        return beforeInitializeAnswer;
    }
    kiv::Result<bool> DoInitialize() override {
        journal_.push_back("DoInitialize");
        if (failDoInitialize)
            return kiv::Status::Fail("no way");
        return true;
    }
    kiv::Result<bool> BeforeFinalize() override {
        journal_.push_back("BeforeFinalize");
        return true;
    }
    kiv::Result<bool> DoFinalize() override {
        journal_.push_back("DoFinalize");
        return true;
    }
    // The stop hooks record their argument, so the journal shows which value the base passed; in
    // every test here that value is 0.
    kiv::Result<bool> BeforeStop(std::int32_t v) override {
        journal_.push_back("BeforeStop " + std::to_string(v));
        return true;
    }
    kiv::Result<bool> DoStop(std::int32_t v) override {
        journal_.push_back("DoStop " + std::to_string(v));
        return true;
    }
    ~Probe() override { journal_.push_back("destroyed"); }

private:
    // Shared by the three Status-returning hooks: records the step and returns a
    // default-constructed Status, which construction accepts and moves on to the next step.
    kiv::Status note(const char* step) {
        journal_.push_back(step);
        return {};
    }
    std::vector<std::string>& journal_;
};

// Has no overrides and no log until a test sets one, so it shows what the base class does alone.
class Plain : public TKivObject {};

using Journal = std::vector<std::string>;

TEST(KivObject, ConstructionAndDestructionRunTheirStepsInOrder) {
    Journal j;
    {
        // Make runs CreateContents and then AfterCreate before the pointer is handed back, and
        // leaves exactly one reference.
        kiv::Ptr<Probe> p = kiv::Make<Probe>(j);
        EXPECT_EQ(j, (Journal{"CreateContents", "AfterCreate"}));
        EXPECT_EQ(p->RefCount(), 1u);
        // Initializing first leaves a finalize pending at destruction; clearing the journal
        // afterwards means only the teardown steps get compared.
        EXPECT_TRUE(p->Initialize().get());
        j.clear();
    }
    // Finalize still pending at destruction: DestroyContents runs before it.
    EXPECT_EQ(j, (Journal{"DestroyContents", "BeforeStop 0", "DoStop 0", "BeforeFinalize",
                          "DoFinalize", "destroyed"}));
}

// A second Initialize runs no hook at all, delivers exactly one message through the log and still
// answers true.
TEST(KivObject, InitializeTwiceReportsAndAnswersTrue) {
    Journal j;
    auto log = kiv::Make<TRecordingLog>();
    auto p = kiv::Make<Probe>(j);
    p->Log = log;
    EXPECT_TRUE(p->Initialize().get());
    j.clear();
    EXPECT_TRUE(p->Initialize().get());
    EXPECT_TRUE(j.empty());
    ASSERT_EQ(log->Messages.size(), 1u);
    EXPECT_EQ(log->Messages[0], (TDeliveredMessage{4, 4, "Уже инициализировано"}));
}

// On an object that was never initialised, Finalize still runs both stop hooks with 0. It then
// reports through the log instead of running the finalize hooks, and answers false.
TEST(KivObject, FinalizeOnFreshObjectStopsThenReports) {
    Journal j;
    auto log = kiv::Make<TRecordingLog>();
    auto p = kiv::Make<Probe>(j);
    p->Log = log;
    // Drops the construction steps so that only Finalize's own steps are compared.
    j.clear();
    EXPECT_FALSE(p->Finalize().get());
    EXPECT_EQ(j, (Journal{"BeforeStop 0", "DoStop 0"}));
    ASSERT_EQ(log->Messages.size(), 1u);
    EXPECT_EQ(log->Messages[0], (TDeliveredMessage{4, 4, "Уже финализировано"}));
}

// A false from BeforeInitialize makes Initialize skip DoInitialize and answer false, yet
// Initialized is set all the same.
TEST(KivObject, RefusedBeforeInitializeStillCountsAsInitialised) {
    Journal j;
    auto p = kiv::Make<Probe>(j);
    p->beforeInitializeAnswer = false;
    j.clear();
    EXPECT_FALSE(p->Initialize().get());
    EXPECT_EQ(j, (Journal{"BeforeInitialize"}));
    EXPECT_TRUE(p->Initialized);
}

// The failed Result carries the hook's status; calling get() on it throws EKivError instead of
// returning a value.
TEST(KivObject, FailingStepGivesFailureStatusAndStillInitialises) {
    Journal j;
    auto p = kiv::Make<Probe>(j);
    p->failDoInitialize = true;
    kiv::Result<bool> r = p->Initialize();
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.status().message(), "no way");
    EXPECT_THROW(r.get(), kiv::EKivError);
    EXPECT_TRUE(p->Initialized);
}

// With no Log link, Message answers false, MessageW gives -1 and PutMessage gives a Result holding
// -1.
TEST(KivObject, WithoutLogNothingIsDelivered) {
    auto p = kiv::Make<Plain>();
    EXPECT_FALSE(p->Message(mcGeneral, mtInfo, "x"));
    EXPECT_EQ(p->MessageW(mcGeneral, mtInfo, "x"), -1);
    EXPECT_EQ(p->PutMessage(4, 4, "x").get(), -1);
}

// Format arguments are applied before delivery: "%s=%d" with "a" and 5 arrives as "a=5", and
// mcUser with mtWarning arrive as codes 256 and 2. Once the log answers 0, Message gives false and
// MessageW passes that 0 back.
TEST(KivObject, MessagesClimbToTheLogWithCodes) {
    auto log = kiv::Make<TRecordingLog>();
    auto p = kiv::Make<Plain>();
    p->Log = log;
    EXPECT_TRUE(p->Message(mcUser, mtWarning, "%s=%d", {"a", 5}));
    EXPECT_EQ(log->Messages.back(), (TDeliveredMessage{256, 2, "a=5"}));
    log->Answer = 0;
    EXPECT_FALSE(p->Message(mcUser, mtError, "zero"));
    EXPECT_EQ(p->MessageW(mcUser, mtError, "zero"), 0);
}

// A failing log does not propagate: MessageW gives the same -1 as having no log at all, and
// Message gives false.
TEST(KivObject, FailingLogIsSwallowed) {
    auto log = kiv::Make<TRecordingLog>();
    log->Fail = true;
    auto p = kiv::Make<Plain>();
    p->Log = log;
    EXPECT_EQ(p->MessageW(mcGeneral, mtInfo, "x"), -1);
    EXPECT_FALSE(p->Message(mcGeneral, mtInfo, "x"));
}

// No log is set here, yet the mismatch between "%d" and a text argument still throws, so
// formatting happens whether or not a log exists.
TEST(KivObject, FormatMismatchRaisesFromMessageW) {
    auto p = kiv::Make<Plain>();
    EXPECT_THROW(p->MessageW(mcGeneral, mtInfo, "%d", {"text"}), kiv::EKivError);
}

TEST(KivObject, CheckInitializedWarnsWhenNotInitialised) {
    auto log = kiv::Make<TRecordingLog>();
    auto p = kiv::Make<Plain>();
    p->Log = log;
    EXPECT_FALSE(p->CheckInitialized());
    ASSERT_EQ(log->Messages.size(), 1u);
    EXPECT_EQ(log->Messages[0], (TDeliveredMessage{4, 2, "Не инициализировано"}));
}

// LoadConfigs and SaveConfigs given an empty argument each answer false and each deliver one
// message, so two messages arrive in all.
TEST(KivObject, LoadConfigsWithoutConfigsReports) {
    auto log = kiv::Make<TRecordingLog>();
    auto p = kiv::Make<Plain>();
    p->Log = log;
    EXPECT_FALSE(p->LoadConfigs({}).get());
    EXPECT_FALSE(p->SaveConfigs({}).get());
    ASSERT_EQ(log->Messages.size(), 2u);
    EXPECT_EQ(log->Messages[0], (TDeliveredMessage{4, 1, "Конфигурации не заданы"}));
}

// Supports returns a counted pointer to the requested interface, or an empty one when it is not
// implemented; the found node adds one reference, and reset gives it back.
TEST(KivObject, InterfaceLookupByIdentifier) {
    auto log = kiv::Make<TRecordingLog>();
    kiv::Ptr<ILogNode> node = kiv::Supports<ILogNode>(log);
    ASSERT_TRUE(node);
    EXPECT_TRUE(kiv::Supports<IKivObject>(node));
    EXPECT_FALSE(kiv::Supports<ILogDocument>(node));
    EXPECT_EQ(log->RefCount(), 2u);
    node.reset();
    EXPECT_EQ(log->RefCount(), 1u);

    auto plain = kiv::Make<Plain>();
    EXPECT_FALSE(kiv::Supports<ILogNode>(plain));
    // Setting and getting the log link through the interface counts references.
    kiv::Ptr<IKivObject> intf = kiv::Supports<IKivObject>(plain);
    EXPECT_TRUE(intf->SetLog(kiv::Supports<ILogNode>(log)).ok());
    // GetLog returns a Result whose value is the same ILogNode pointer that SetLog stored.
    EXPECT_EQ(intf->GetLog().get().get(), static_cast<ILogNode*>(log.get()));
    EXPECT_TRUE(intf->SetLog({}).ok());
    // Setting an empty pointer releases the reference SetLog took, which leaves only the local
    // variable's reference.
    EXPECT_EQ(log->RefCount(), 1u);
}

// Every category survives the trip through its numeric code and back; code 3 maps to mcNone.
TEST(KivObject, CategoryCodesRoundTripAndUnknownCodesGiveNone) {
    for (int v = 0; v < MessageCategoryCount; ++v)
        EXPECT_EQ(kiv::CategoryFromCode(kiv::CategoryCode(static_cast<TMessageCategory>(v))), v);
    EXPECT_EQ(kiv::CategoryFromCode(3), mcNone);
}

// An EKivError keeps its code and message, any other std::exception becomes E_Unexpected, and a
// throw of something that is not an exception still yields a failure. A lambda that returns
// normally gives a Result holding its value.
TEST(SafeCall, TrapsEveryErrorIntoAFailureStatus) {
    kiv::Status s = kiv::SafeCall([] { throw kiv::EKivError("bad", kiv::E_InvalidArg); });
    EXPECT_EQ(s.code(), kiv::E_InvalidArg);
    EXPECT_EQ(s.message(), "bad");
    kiv::Result<int> r = kiv::SafeCall([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(r.status().code(), kiv::E_Unexpected);
    EXPECT_EQ(r.value_or(-1), -1);
    kiv::Status unknown = kiv::SafeCall([] { throw 42; });
    EXPECT_TRUE(unknown.failed());
    EXPECT_EQ(kiv::SafeCall([] { return 5; }).get(), 5);
}

// A failure's name is a field of its own: it survives being trapped, raised
// again and trapped again, and only a person's reading joins it to the text.
TEST(SafeCall, KeepsAFailuresNameApartFromItsText) {
    // The third constructor argument is the failure's name, stored apart from its message.
    const kiv::Status first = kiv::SafeCall(
        [] { throw kiv::EKivError("too long", kiv::E_InvalidArg, "org.zem.Tasks.Error.Long"); });
    // Check raises the status again as an EKivError, and trapping that a second time must
    // reproduce all three fields.
    const kiv::Status again = kiv::SafeCall([&] { first.Check(); });
    for (const kiv::Status& s : {first, again}) {
        EXPECT_EQ(s.name(), "org.zem.Tasks.Error.Long");
        EXPECT_EQ(s.message(), "too long");
        EXPECT_EQ(s.code(), kiv::E_InvalidArg);
        // Described joins name and message with ": " only when a name is present; an unnamed
        // failure is described by its message alone, as the checks below show.
        EXPECT_EQ(s.Described(), "org.zem.Tasks.Error.Long: too long");
    }
    try {
        again.Check();
        ADD_FAILURE() << "a failure raises";
    } catch (const kiv::EKivError& e) {
        // what() holds the message alone, without the name.
        EXPECT_STREQ(e.what(), "too long");
        EXPECT_EQ(kiv::Described(e), "org.zem.Tasks.Error.Long: too long");
    }
    EXPECT_EQ(kiv::Status::Fail("plain").Described(), "plain");
    EXPECT_EQ(kiv::Described(kiv::EKivError("plain")), "plain");
    // Described also accepts any std::exception and gives its what() text.
    EXPECT_EQ(kiv::Described(std::runtime_error("boom")), "boom");
}

// Text produced by ToString parses back to an equal Guid. Malformed text, including text with
// non-hex characters at the end, parses to a value that tests false.
TEST(Guid, TextRoundTrip) {
    const kiv::Guid g = IKivObject::IID;
    EXPECT_EQ(kiv::Guid::FromString(g.ToString()), g);
    EXPECT_FALSE(kiv::Guid::FromString("{not-a-guid}"));
    EXPECT_FALSE(kiv::Guid::FromString("{3F0B5C21-7D4A-4E8B-A16C-520D913E7BZZ}"));
}

TEST(ForwardMessage, PassesTheValuesOnAndSwallowsFailures) {
    // A null callback receives nothing, and the result is 0.
    EXPECT_EQ(ForwardMessage(nullptr, mcGeneral, mtInfo, "x", {}), 0);

    std::vector<std::string> seen;
    const TMessageCallback record = [&](TMessageCategory c, TMessageType t,
                                        const std::string& format, const kiv::FormatArgs& args) {
        // The receiver gets the format string and the raw arguments, not formatted text, and
        // whatever it returns comes back from ForwardMessage. Here mcNetwork and mtError arrive as
        // 1 and 1.
        seen.push_back(std::to_string(c) + "/" + std::to_string(t) + " " + format + " " +
                       args.at(0).Text());
        return 7;
    };
    EXPECT_EQ(ForwardMessage(record, mcNetwork, mtError, "%s!", {"a"}), 7);
    EXPECT_EQ(seen, std::vector<std::string>{"1/1 %s! a"}); // unformatted

    const TMessageCallback raise = [](TMessageCategory, TMessageType, const std::string&,
                                      const kiv::FormatArgs&) -> int {
        throw kiv::EKivError("receiver failed");
    };
    // A receiver that throws makes ForwardMessage answer 0 and write one line to stderr naming the
    // dropped error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ForwardMessage(raise, mcGeneral, mtInfo, "x", {}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ForwardMessage: error dropped: receiver failed\n")
        << "the dropped error leaves a trace";
}

} // namespace
