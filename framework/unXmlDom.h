#pragma once

// The XML document component that configuration documents and code frames
// stand on: a DOM of counted interfaces. The framework only declares it (the
// object base keeps an IXMLNode as its configuration node); the xml library
// implements it over libxml2 and creates documents (see unXml3.h).
//
// Operations raise EKivError on failures of the underlying library, as the
// document component of the platform does; the typed readers and writers of
// TKivXmlNode turn those into false results.

#include "unKivTypes.h"

#include <string>

class IXMLDocument;

enum class TXmlNodeType { Element, Text, CData, Comment, ProcessingInstruction, Other };

class IXMLNode : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x6A1C2F10, 0x3B7E, 0x4C21, {0x9D, 0x41, 0x1E, 0x52, 0x77, 0x0A, 0xB3, 0x01}};

    virtual std::string NodeName() const = 0;
    virtual TXmlNodeType NodeType() const = 0;
    // True when the node holds element children.
    virtual bool HasChildElements() const = 0;
    // True when the node holds exactly one text or character-data node and nothing else.
    virtual bool IsTextElement() const = 0;
    // The text of an element: the content of its single text node, empty when it
    // has no children; raises EKivError when it holds anything else.
    virtual std::string Text() const = 0;
    // Replaces all children by one text node (an empty text leaves no child).
    // Raises EKivError for text that is not UTF-8 or holds characters XML 1.0
    // does not allow (such a text could not be read back from the file).
    virtual void SetText(const std::string& text) = 0;
    // The markup of the node and its subtree.
    virtual std::string Xml() const = 0;

    // All child nodes (elements, texts, comments...) in document order.
    virtual int ChildCount() const = 0;
    // The child at index, empty when out of range. Cheap when the indexes of
    // successive calls ascend (a loop over the children); any other order
    // counts from the first child.
    virtual kiv::Ptr<IXMLNode> Child(int index) const = 0;
    // The first child node, or empty. With NextSibling: the way to walk the
    // children, each step in constant time.
    virtual kiv::Ptr<IXMLNode> FirstChild() const = 0;
    // The next node under the same parent, or empty (also for a node that was
    // taken out of its tree).
    virtual kiv::Ptr<IXMLNode> NextSibling() const = 0;
    // The first child element whose name equals name exactly, or empty.
    virtual kiv::Ptr<IXMLNode> FindElement(const std::string& name) const = 0;
    // Appends a new child element at the end; raises for a name that is no XML name
    // or that the document's encoding cannot write.
    virtual kiv::Ptr<IXMLNode> AddChild(const std::string& name) = 0;
    // Takes a child node out of this node; false when it is not a child of this node.
    // References to the removed node stay valid.
    virtual bool RemoveChild(const kiv::Ptr<IXMLNode>& child) = 0;

    virtual bool HasAttribute(const std::string& name) const = 0;
    virtual std::string Attribute(const std::string& name) const = 0;
    virtual void SetAttribute(const std::string& name, const std::string& value) = 0;

    virtual kiv::Ptr<IXMLNode> ParentNode() const = 0;
    virtual kiv::Ptr<IXMLDocument> OwnerDocument() const = 0;

protected:
    ~IXMLNode() = default;
};

class IXMLDocument : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x6A1C2F11, 0x3B7E, 0x4C21, {0x9D, 0x41, 0x1E, 0x52, 0x77, 0x0A, 0xB3, 0x02}};

    // An active document holds a tree; an inactive one holds none.
    virtual bool Active() const = 0;
    // Activating an empty document builds an empty tree; activating one whose
    // text did not parse raises that error again and leaves it inactive;
    // deactivating drops the tree (and a text that did not parse). Nodes
    // taken from a dropped tree stay valid while they are referenced.
    virtual void SetActive(bool active) = 0;

    virtual std::string FileName() const = 0;
    virtual void SetFileName(const std::string& fileName) = 0;

    // Parses a file with its declared encoding, white space kept. Raises
    // EKivError (message with line and column) when it cannot be read or parsed,
    // and leaves the document inactive.
    virtual void LoadFromFile(const std::string& fileName) = 0;
    // Parses the text (UTF-8, whatever its declaration names) into a new tree,
    // reading it where it lies; a text that is not well-formed raises and
    // leaves the document inactive.
    virtual void LoadFromXml(const std::string& text) = 0;
    // Writes the document in its declared encoding (UTF-8 when it declares
    // none). The file is replaced whole or not at all; raises EKivError on failure.
    virtual void SaveToFile(const std::string& fileName) = 0;
    // The document as UTF-8 markup.
    virtual std::string Xml() const = 0;

    virtual std::string Encoding() const = 0;
    virtual void SetEncoding(const std::string& encoding) = 0;
    virtual std::string Version() const = 0;
    virtual void SetVersion(const std::string& version) = 0;
    virtual void SetIndentUnit(const std::string& unit) = 0;

    // The root element; raises EKivError when the document is inactive (with the
    // parse error, line and column, when a parse left it so). Empty when an
    // active document has no root.
    virtual kiv::Ptr<IXMLNode> DocumentElement() const = 0;
    // Adds the root element of an empty active document.
    virtual kiv::Ptr<IXMLNode> AddChild(const std::string& name) = 0;

protected:
    ~IXMLDocument() = default;
};
