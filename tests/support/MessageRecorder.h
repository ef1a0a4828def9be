#pragma once

// Recorders of the messages a tested object sends, in the two shapes a message
// takes on its way from an object to a log:
//
// - TMessageRecorder takes what an object hands to its OnMessage (a
//   TMessageCallback): category and type values, the format and its arguments,
//   not yet filled, so a test can check each of them.
// - TRecordingLog takes what crosses an interface (ILogNode::PutMessage or a
//   TMessageSink): category and type codes and the filled text. Set it as an
//   object's Log; TRecordingLogDocument attaches to a fan-out of documents.
//
//   zemtest::TMessageRecorder recorder;
//   frame->OnMessage = recorder.Callback();
//   ... EXPECT_EQ(recorder.Texts(), expected);

#include "unKivObject.h"
#include "unLogInterfaces.h"

#include <ostream>
#include <string>
#include <vector>

namespace zemtest {

// A message as an object hands it on.
struct TRecordedMessage {
    TMessageCategory category = mcNone;
    TMessageType type = mtNone;
    std::string format;
    kiv::FormatArgs args;

    // The format filled from the arguments; raises EKivError when they do not match.
    std::string Filled() const;
    friend bool operator==(const TRecordedMessage&, const TRecordedMessage&) = default;
};

// A message as it crosses an interface.
struct TDeliveredMessage {
    int category = 0; // bit codes (kiv::CategoryCodes, kiv::TypeCodes)
    int type = 0;
    std::string text;
    friend bool operator==(const TDeliveredMessage&, const TDeliveredMessage&) = default;
};

// Readable failure output in GoogleTest.
std::ostream& operator<<(std::ostream& out, const TRecordedMessage& message);
std::ostream& operator<<(std::ostream& out, const TDeliveredMessage& message);

class TMessageRecorder {
public:
    // A callback that records into this recorder and answers `answer`. The
    // recorder must outlive every object that holds the callback.
    TMessageCallback Callback(int answer = 1);
    // Records one message, for a receiver of a test's own (an overridden DoMessage).
    void Record(TMessageCategory category, TMessageType type, const std::string& format,
                const kiv::FormatArgs& args);
    // The filled texts in order; raises EKivError on a message whose format
    // does not match its arguments.
    std::vector<std::string> Texts() const;

    std::vector<TRecordedMessage> Messages;
};

// A log node that records every PutMessage. Create it with kiv::Make.
class TRecordingLog : public TKivObject, public virtual ILogNode {
public:
    // Records and answers Answer, or, with Fail set, records nothing and answers a failure.
    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override;
    // A sink that hands every message to PutMessage above; it keeps the log alive.
    TMessageSink Sink();
    // The texts in order.
    std::vector<std::string> Texts() const;

    std::vector<TDeliveredMessage> Messages;
    int Answer = 1;
    bool Fail = false;

    // The log's own reports (a LoadConfigs without configuration, say) are
    // dropped: they would mix with what the tested object sent.
    bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;

    // ILogNode: nothing else is recorded; the getters answer nothing.
    kiv::Status NodeSignal(int) override { return {}; }
    kiv::Status NodeSignalEx(int) override { return {}; }
    kiv::Result<kiv::Ptr<ILogDocument>> GetDocument() override { return kiv::Ptr<ILogDocument>(); }
    kiv::Result<int> GetCategory() override { return 0; }
    kiv::Result<int> GetID() override { return 0; }
    kiv::Result<int> GetMsgType() override { return 0; }
    kiv::Result<int> GetParentID() override { return 0; }
    kiv::Result<int> GetKind() override { return 0; }
    kiv::Result<std::string> GetText() override { return std::string(); }
    kiv::Status SetCategory(int) override { return {}; }
    kiv::Status SetID(int) override { return {}; }
    kiv::Status SetMsgType(int) override { return {}; }
    kiv::Status SetText(const std::string&) override { return {}; }
    kiv::Status SetParentID(int) override { return {}; }
    kiv::Status SetKind(int) override { return {}; }
    kiv::Status NodeAction() override { return {}; }
    kiv::Status NodeActionEx() override { return {}; }

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

// The same log, also answering ILogDocument, for ILogDocuments::AddDocument.
class TRecordingLogDocument : public TRecordingLog, public virtual ILogDocument {
public:
    kiv::Status DocumentAction() override { return {}; }
    kiv::Status DocumentActionEx() override { return {}; }

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

} // namespace zemtest
