#pragma once

// Shared pieces of the frame tests: a message recorder and small XML helpers.

#include "unFormat.h"
#include "unKivObject.h"
#include "unXmlDocument.h"

#include <string>
#include <vector>

struct TRecordedMessage {
    TMessageCategory category;
    TMessageType type;
    std::string format;
    kiv::FormatArgs args;
    std::string Filled() const { return kiv::Format(format, args); }
};

// Collects what an object hands to its OnMessage, unformatted.
class TMessageRecorder {
public:
    TMessageCallback Callback(int answer = 1) {
        return [this, answer](TMessageCategory c, TMessageType t, const std::string& f,
                              const kiv::FormatArgs& a) {
            messages.push_back({c, t, f, a});
            return answer;
        };
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& m : messages)
            texts.push_back(m.Filled());
        return texts;
    }
    std::vector<TRecordedMessage> messages;
};

// A fresh active document with one root element; answers the root.
inline kiv::Ptr<IXMLNode> NewRoot(kiv::Ptr<IXMLDocument>& document,
                                  const std::string& name = "root") {
    document = NewXMLDocument();
    document->SetActive(true);
    return document->AddChild(name);
}

// The root element of a parsed text.
inline kiv::Ptr<IXMLNode> ParseRoot(kiv::Ptr<IXMLDocument>& document, const std::string& text) {
    document = NewXMLDocument();
    document->LoadFromXml(text);
    return document->DocumentElement();
}

// The names of the element children of node, in order.
inline std::vector<std::string> ChildElementNames(const kiv::Ptr<IXMLNode>& node) {
    std::vector<std::string> names;
    for (int i = 0; i < node->ChildCount(); ++i) {
        auto child = node->Child(i);
        if (child->NodeType() == TXmlNodeType::Element)
            names.push_back(child->NodeName());
    }
    return names;
}
