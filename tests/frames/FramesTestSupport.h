#pragma once

// Shared pieces of the frame tests: small XML helpers (the message recorder
// is in tests/support).

#include "unXmlDocument.h"

#include <string>
#include <vector>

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
