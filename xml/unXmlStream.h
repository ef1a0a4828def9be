#pragma once

// Reading an XML text as a stream, with the results a parse into a tree would
// give: the same texts are accepted and refused (the same parser options: no
// network, no entity substitution, no DTD loading; the text is UTF-8 whatever
// its declaration names), and a walk meets the nodes that a pre-order walk of
// the tree from its root element meets, text nodes left out, each with what
// the tree's node would answer (IXMLNode's NodeName, IsTextElement, Text,
// Attribute). No tree is built: memory grows with the nesting depth and the
// largest text of one element, not with the text.
//
// Usual use: Check the whole text first, then Walk it; a text that is not
// well-formed is then refused before anything has been visited.

#include "unKivTypes.h"
#include "unXmlDom.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// What made a text unreadable.
enum class TXmlStreamFault {
    Syntax,   // not well-formed: the parser's own message
    Depth,    // nesting deeper than the parser takes
    TextSize, // one text node larger than the parser takes
    Entities, // entity expansion refused (a loop, or too much expansion)
};

// Raised for a text that a parse into a tree would refuse. A syntax fault
// carries the parser's message, followed in what() by " (line L, column C)";
// the other faults say plainly what was refused and where, as in "nesting
// deeper than 256 levels at line 3". Line and Column are where the parser was
// in the text (1-based; 0 when unknown), also when the fault lies inside an
// entity's replacement text: then they are those of the reference.
class EXmlStreamError : public kiv::EKivError {
public:
    EXmlStreamError(TXmlStreamFault fault, const std::string& text, int line, int column);
    const char* ClassName() const override { return "EXmlStreamError"; }

    TXmlStreamFault Fault;
    std::string Text; // the message without the place appended to it
    int Line;
    int Column;
};

// Fills the buffer with the next bytes of the text and answers their count, 0
// at the end. An error it raises ends the reading and reaches the caller of
// Check or Walk as it was raised (unless the parser refused the text before).
using TXmlStreamRead = std::function<std::size_t(char* buffer, std::size_t size)>;

// One node as a walk meets it. The views live until the visitor returns.
struct TXmlStreamNode {
    TXmlNodeType Type = TXmlNodeType::Element; // Other: an entity reference
    std::string_view Name;                     // as IXMLNode::NodeName
    bool TextElement = false;                  // as IXMLNode::IsTextElement
    std::string_view Text;                     // a text element's text, else empty
    std::string_view Captured; // an element's value of TXmlStream::Capture, else empty
    // Where the node starts in the text: an element, comment, character-data
    // section or processing instruction at its "<", an entity reference at
    // its "&". Line from 1 (CR LF, LF and a lone CR each end one); column from
    // 1, in characters (code points) of that line. A byte order mark at the
    // start is not counted.
    int Line = 0;
    int Column = 0;
};

class TXmlStream {
public:
    // The largest nesting and text node that the parser takes.
    static constexpr int MaxDepth = 256;
    static constexpr std::size_t MaxTextBytes = 10000000;

    // The attribute that each element hands to the visitor, as
    // IXMLNode::Attribute answers it (a declared default included).
    std::string Capture;
    // Asked before each piece of text is read and before each visit: true
    // ends the reading early (Walk then answers false).
    std::function<bool()> Stopped;

    // Reads the whole text, visiting nothing. Raises EXmlStreamError when a
    // parse into a tree would fail; answers false when stopped.
    bool Check(const TXmlStreamRead& read) const;
    // Reads the whole text and visits its nodes in document order. Raises as
    // Check does, after the visits of the nodes before the fault; answers
    // false when stopped.
    bool Walk(const TXmlStreamRead& read,
              const std::function<void(const TXmlStreamNode&)>& visit) const;
};
