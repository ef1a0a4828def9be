/*
 * Recorders of the messages a tested object sends. TMessageRecorder keeps messages unfilled, as an
 * object hands them on. TRecordingLog keeps the codes and filled text passed to PutMessage,
 * directly or through its Sink. The printing operators make GoogleTest failures readable. The
 * GetInterface overrides let the recording log be found as a log node, and TRecordingLogDocument
 * also as a log document.
 */
#include "MessageRecorder.h"

#include "unFormat.h"

namespace zemtest {

std::string TRecordedMessage::Filled() const {
    return kiv::Format(format, args);
}

std::ostream& operator<<(std::ostream& out, const TRecordedMessage& message) {
    // Category and type print as integers; integer arguments print bare and text arguments quoted,
    // e.g. {category 1, type 2, "f", 7, "x"}.
    out << "{category " << static_cast<int>(message.category) << ", type "
        << static_cast<int>(message.type) << ", \"" << message.format << "\"";
    for (const kiv::FormatArg& arg : message.args) {
        if (arg.IsInteger())
            out << ", " << arg.Integer();
        else
            out << ", \"" << arg.Text() << "\"";
    }
    return out << "}";
}

std::ostream& operator<<(std::ostream& out, const TDeliveredMessage& message) {
    return out << "{" << message.category << ", " << message.type << ", \"" << message.text
               << "\"}";
}

// TMessageRecorder --------------------------------------------------------------------

TMessageCallback TMessageRecorder::Callback(int answer) {
    // The lambda captures this, so every call lands in this recorder's Messages and answers the
    // same answer.
    return [this, answer](TMessageCategory category, TMessageType type, const std::string& format,
                          const kiv::FormatArgs& args) {
        Record(category, type, format, args);
        return answer;
    };
}

void TMessageRecorder::Record(TMessageCategory category, TMessageType type,
                              const std::string& format, const kiv::FormatArgs& args) {
    Messages.push_back({category, type, format, args});
}

std::vector<std::string> TMessageRecorder::Texts() const {
    std::vector<std::string> texts;
    for (const TRecordedMessage& message : Messages)
        texts.push_back(message.Filled());
    return texts;
}

// TRecordingLog -----------------------------------------------------------------------

kiv::Result<int> TRecordingLog::PutMessage(int categoryCode, int typeCode,
                                           const std::string& text) {
    // Fail is checked before recording, so a failed call leaves Messages unchanged.
    if (Fail)
        return kiv::Status::Fail("the recording log was told to fail");
    Messages.push_back({categoryCode, typeCode, text});
    return Answer;
}

TMessageSink TRecordingLog::Sink() {
    return [log = kiv::Ptr<TRecordingLog>(this)](int categoryCode, int typeCode,
                                                 const std::string& text) {
        return log->PutMessage(categoryCode, typeCode, text);
    };
}

std::vector<std::string> TRecordingLog::Texts() const {
    std::vector<std::string> texts;
    for (const TDeliveredMessage& message : Messages)
        texts.push_back(message.text);
    return texts;
}

bool TRecordingLog::Message(TMessageCategory, TMessageType, const std::string&,
                            const kiv::FormatArgs&) {
    return false;
}

int TRecordingLog::MessageW(TMessageCategory, TMessageType, const std::string&,
                            const kiv::FormatArgs&) {
    return -1;
}

void* TRecordingLog::GetInterface(const kiv::Guid& iid) {
    // Only ILogNode is answered here; other ids go to TKivObject.
    if (iid == ILogNode::IID)
        return static_cast<ILogNode*>(this);
    return TKivObject::GetInterface(iid);
}

// TRecordingLogDocument ---------------------------------------------------------------

void* TRecordingLogDocument::GetInterface(const kiv::Guid& iid) {
    // Falls back to TRecordingLog, so a document is still found as an ILogNode.
    if (iid == ILogDocument::IID)
        return static_cast<ILogDocument*>(this);
    return TRecordingLog::GetInterface(iid);
}

} // namespace zemtest
