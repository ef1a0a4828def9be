#include "unXmlDocument.h"

#include "unAtomicFile.h"
#include "unCodec1251.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using kiv::EKivError;
using kiv::Ptr;

namespace {

const xmlChar* X(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string S(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

void InitLibrary() {
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
}

// Every load refuses the network and leaves entities and DTDs alone; reports go
// to the error trap, never to stderr.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

#if LIBXML_VERSION >= 21200
using XmlErrorArg = const xmlError*;
#else
using XmlErrorArg = xmlErrorPtr;
#endif

// Collects what libxml2 reports on this thread while it lives, instead of
// letting the library print it. libxml2 keeps these handlers per thread.
class TErrorTrap {
public:
    TErrorTrap()
        : prevStructured_(xmlStructuredError), prevStructuredContext_(xmlStructuredErrorContext),
          prevGeneric_(xmlGenericError), prevGenericContext_(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(this, &OnError);
        xmlSetGenericErrorFunc(this, &OnGeneric);
    }
    ~TErrorTrap() {
        xmlSetStructuredErrorFunc(prevStructuredContext_, prevStructured_);
        xmlSetGenericErrorFunc(prevGenericContext_, prevGeneric_);
    }
    TErrorTrap(const TErrorTrap&) = delete;
    TErrorTrap& operator=(const TErrorTrap&) = delete;

    // The first error (warnings only when there was no error), or the fallback.
    std::string Text(const std::string& fallback) const {
        if (!error_.empty())
            return error_;
        if (!warning_.empty())
            return warning_;
        return fallback;
    }

private:
    static void OnError(void* self, XmlErrorArg e) {
        auto* trap = static_cast<TErrorTrap*>(self);
        if (!e)
            return;
        std::string text = e->message ? e->message : "XML error";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (e->line > 0)
            text +=
                " (line " + std::to_string(e->line) + ", column " + std::to_string(e->int2) + ")";
        std::string& slot = e->level >= XML_ERR_ERROR ? trap->error_ : trap->warning_;
        if (slot.empty())
            slot = std::move(text);
    }
    static void OnGeneric(void* self, const char* format, ...) {
        auto* trap = static_cast<TErrorTrap*>(self);
        if (!trap->error_.empty() || !format)
            return;
        char buf[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        trap->error_ = buf;
        while (!trap->error_.empty() && trap->error_.back() == '\n')
            trap->error_.pop_back();
    }

    xmlStructuredErrorFunc prevStructured_;
    void* prevStructuredContext_;
    xmlGenericErrorFunc prevGeneric_;
    void* prevGenericContext_;
    std::string error_;
    std::string warning_;
};

// Raises unless the text is UTF-8 made only of characters XML 1.0 allows: a
// text with, say, a control character would be written but never read back.
void CheckXmlText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const kiv::TUtf8Char c =
            byte < 0x80 ? kiv::TUtf8Char{byte, 1, true} : kiv::DecodeUtf8(text, i);
        if (!c.Valid)
            throw EKivError("The text is not valid UTF-8");
        if ((c.Code < 0x20 && c.Code != 0x09 && c.Code != 0x0A && c.Code != 0x0D) ||
            c.Code == 0xFFFE || c.Code == 0xFFFF)
            throw EKivError("The text holds a character that XML does not allow");
        i += c.Length;
    }
}

// Element and attribute names are written as they are, not as character
// references, so a name the file's code page lacks would make the file unreadable.
void CheckName(xmlDocPtr doc, const std::string& name) {
    CheckXmlText(name);
    if (xmlValidateName(X(name), 0) != 0)
        throw EKivError("\"" + name + "\" is not a valid XML name");
    const std::string encoding = doc ? S(doc->encoding) : std::string();
    if ((kiv::SameAsciiNoCase(encoding, "windows-1251") ||
         kiv::SameAsciiNoCase(encoding, "cp1251")) &&
        kiv::NarrowText(name) != name)
        throw EKivError("The name \"" + name + "\" cannot be written in " + encoding);
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// The code page the program writes its files in.
constexpr const char* ProgramEncoding = "Windows-1251";

// Another spelling of Windows-1251 than the two that libxml2 encodes right
// ("WINDOWS1251" drops characters and breaks markup on save).
bool IsOtherNameOf1251(std::string_view name) {
    if (kiv::SameAsciiNoCase(name, "windows-1251") || kiv::SameAsciiNoCase(name, "cp1251"))
        return false;
    std::string squeezed;
    for (const char c : name)
        if (c != '-' && c != '_' && c != ' ')
            squeezed += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const char* alias : {"WINDOWS1251", "WIN1251", "CP1251", "MSCP1251", "XCP1251"})
        if (squeezed == alias)
            return true;
    return false;
}

void SetDeclaredEncoding(xmlDocPtr doc, const std::string& encoding) {
    xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = encoding.empty() ? nullptr : xmlStrdup(X(encoding));
}

// The document in one encoding, for comparing two trees.
std::string Utf8Text(xmlDocPtr doc) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 0);
    std::string text =
        mem ? std::string(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size))
            : std::string();
    xmlFree(mem);
    return text;
}

// The encodings libxml2 writes right, characters outside the code page
// included (as references): UTF-8, its own, and the program's code page under
// its two usual names. Others are checked by reading the bytes back.
bool WrittenRight(std::string_view name) {
    for (const char* known : {"", "UTF-8", "UTF8", "Windows-1251", "CP1251"})
        if (kiv::SameAsciiNoCase(name, known))
            return true;
    return false;
}

// Writes the document in its declared encoding into bytes and answers whether
// those bytes parse back into the same tree.
bool EncodeReadingBack(xmlDocPtr doc, std::string& bytes) {
    xmlChar* mem = nullptr;
    int size = 0;
    // No formatting: elements the program appends stay on one line, and the
    // white space of a loaded file is written back as it was.
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, nullptr, 0);
    if (!mem)
        return false;
    bytes.assign(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
    xmlFree(mem);
    // A document of a declaration alone is written as it is: there is no
    // tree to lose, and no parser takes it back.
    if (!xmlDocGetRootElement(doc) || WrittenRight(S(doc->encoding)))
        return true;
    xmlDocPtr back = xmlReadMemory(bytes.data(), size, nullptr, nullptr, ParseOptions);
    if (!back)
        return false;
    const bool same = Utf8Text(back) == Utf8Text(doc);
    xmlFreeDoc(back);
    return same;
}

std::string ReadFileBytes(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        throw EKivError("Cannot open \"" + fileName + "\": " + ErrnoText(errno));
    // Devices and pipes could block or never end.
    if (!S_ISREG(st.st_mode))
        throw EKivError("Cannot open \"" + fileName + "\": not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > MaxXmlFileSize)
        throw EKivError("Cannot open \"" + fileName + "\": the file is too large");
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EKivError("Cannot open \"" + fileName + "\": " + ErrnoText(errno));
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw EKivError("Cannot read \"" + fileName + "\": " + ErrnoText(err));
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > MaxXmlFileSize) {
            ::close(fd);
            throw EKivError("Cannot open \"" + fileName + "\": the file is too large");
        }
    }
    ::close(fd);
    return bytes;
}

// Hands a text in memory to the parser piece by piece.
struct TTextReader {
    const char* next;
    std::size_t left;

    static int Read(void* context, char* buffer, int length) {
        auto* reader = static_cast<TTextReader*>(context);
        const std::size_t count =
            std::min(reader->left, static_cast<std::size_t>(std::max(length, 0)));
        std::memcpy(buffer, reader->next, count);
        reader->next += count;
        reader->left -= count;
        return static_cast<int>(count);
    }
};

// One parsed tree. Nodes that the program takes out of the tree while someone
// still references them are kept here and freed with the tree.
// Generation counts the changes to the tree's structure, so that a node's
// cached place among its children is known to be stale.
struct TXmlTree {
    explicit TXmlTree(xmlDocPtr d) : doc(d) {}
    TXmlTree(const TXmlTree&) = delete;
    TXmlTree& operator=(const TXmlTree&) = delete;
    ~TXmlTree() {
        for (xmlNodePtr n : retired)
            xmlFreeNode(n);
        xmlFreeDoc(doc);
    }
    xmlDocPtr doc;
    std::vector<xmlNodePtr> retired;
    std::uint64_t generation = 0;
};

class TXmlDocument;

// A node of a tree. Keeps the tree and its document alive; libxml2's spare
// _private field points back at the wrapper so one node has one wrapper.
class TXmlNode final : public kiv::TInterfacedObject, public IXMLNode {
public:
    TXmlNode(Ptr<TXmlDocument> document, std::shared_ptr<TXmlTree> tree, xmlNodePtr node)
        : document_(std::move(document)), tree_(std::move(tree)), node_(node) {}
    ~TXmlNode() override { node_->_private = nullptr; }

    static Ptr<IXMLNode> Wrap(TXmlDocument* document, const std::shared_ptr<TXmlTree>& tree,
                              xmlNodePtr node);

    std::string NodeName() const override;
    TXmlNodeType NodeType() const override;
    bool HasChildElements() const override;
    bool IsTextElement() const override;
    std::string Text() const override;
    void SetText(const std::string& text) override;
    std::string Xml() const override;
    int ChildCount() const override;
    Ptr<IXMLNode> Child(int index) const override;
    Ptr<IXMLNode> FirstChild() const override;
    Ptr<IXMLNode> NextSibling() const override;
    Ptr<IXMLNode> FindElement(const std::string& name) const override;
    Ptr<IXMLNode> AddChild(const std::string& name) override;
    bool RemoveChild(const Ptr<IXMLNode>& child) override;
    bool HasAttribute(const std::string& name) const override;
    std::string Attribute(const std::string& name) const override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    Ptr<IXMLNode> ParentNode() const override;
    Ptr<IXMLDocument> OwnerDocument() const override;

    xmlNodePtr Raw() const { return node_; }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IXMLNode::IID)
            return static_cast<IXMLNode*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    Ptr<IXMLNode> WrapOther(xmlNodePtr node) const;
    // Unlinks a child; frees it unless a wrapper inside it is still referenced.
    void Retire(xmlNodePtr child);

    Ptr<TXmlDocument> document_;     // counted: the document outlives its referenced nodes
    std::shared_ptr<TXmlTree> tree_; // shared: a replaced tree lives while its nodes do
    xmlNodePtr node_;                // owned by tree_

    // The child that Child answered last, and the child count, each valid
    // while the tree's generation is the one noted: a loop over the children
    // by index then costs one step per child, not a count from the first.
    mutable xmlNodePtr cursor_ = nullptr;
    mutable int cursorIndex_ = 0;
    mutable std::uint64_t cursorGeneration_ = 0;
    mutable int count_ = -1;
    mutable std::uint64_t countGeneration_ = 0;
};

class TXmlDocument final : public kiv::TInterfacedObject, public IXMLDocument {
public:
    TXmlDocument() { InitLibrary(); }

    bool Active() const override { return tree_ != nullptr; }
    void SetActive(bool active) override;
    std::string FileName() const override { return fileName_; }
    void SetFileName(const std::string& fileName) override { fileName_ = fileName; }
    void LoadFromFile(const std::string& fileName) override;
    void LoadFromXml(const std::string& text) override;
    void SaveToFile(const std::string& fileName) override;
    std::string Xml() const override;
    std::string Encoding() const override;
    void SetEncoding(const std::string& encoding) override;
    std::string Version() const override;
    void SetVersion(const std::string& version) override;
    void SetIndentUnit(const std::string& unit) override { indentUnit_ = unit; }
    Ptr<IXMLNode> DocumentElement() const override;
    Ptr<IXMLNode> AddChild(const std::string& name) override;

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IXMLDocument::IID)
            return static_cast<IXMLDocument*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    xmlDocPtr RequireTree() const;

    std::shared_ptr<TXmlTree> tree_; // empty while inactive
    std::string fileName_;
    std::string lastError_; // why the last parse left the document inactive
    // The text given to LoadFromXml did not parse: activating fails the same
    // way until the document is dropped or loaded again.
    bool sourceFailed_ = false;
    std::string indentUnit_ = "  ";
};

// --- TXmlNode ------------------------------------------------------------------

Ptr<IXMLNode> TXmlNode::Wrap(TXmlDocument* document, const std::shared_ptr<TXmlTree>& tree,
                             xmlNodePtr node) {
    if (!node)
        return {};
    if (node->_private)
        return Ptr<IXMLNode>(static_cast<TXmlNode*>(node->_private));
    Ptr<TXmlNode> wrapper = kiv::Make<TXmlNode>(Ptr<TXmlDocument>(document), tree, node);
    node->_private = wrapper.get();
    return wrapper;
}

Ptr<IXMLNode> TXmlNode::WrapOther(xmlNodePtr node) const {
    return Wrap(document_.get(), tree_, node);
}

std::string TXmlNode::NodeName() const {
    switch (node_->type) {
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    default:
        break;
    }
    std::string name = S(node_->name);
    if (node_->type == XML_ELEMENT_NODE && node_->ns && node_->ns->prefix)
        name = S(node_->ns->prefix) + ":" + name;
    return name;
}

TXmlNodeType TXmlNode::NodeType() const {
    switch (node_->type) {
    case XML_ELEMENT_NODE:
        return TXmlNodeType::Element;
    case XML_TEXT_NODE:
        return TXmlNodeType::Text;
    case XML_CDATA_SECTION_NODE:
        return TXmlNodeType::CData;
    case XML_COMMENT_NODE:
        return TXmlNodeType::Comment;
    case XML_PI_NODE:
        return TXmlNodeType::ProcessingInstruction;
    default:
        return TXmlNodeType::Other;
    }
}

bool TXmlNode::HasChildElements() const {
    for (xmlNodePtr c = node_->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            return true;
    return false;
}

bool TXmlNode::IsTextElement() const {
    const xmlNodePtr c = node_->children;
    return c && !c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE);
}

std::string TXmlNode::Text() const {
    if (node_->type != XML_ELEMENT_NODE)
        return S(node_->content);
    if (!node_->children)
        return {};
    if (!IsTextElement())
        throw EKivError("The element \"" + NodeName() + "\" holds more than a text");
    return S(node_->children->content);
}

void TXmlNode::Retire(xmlNodePtr child) {
    ++tree_->generation;
    xmlUnlinkNode(child);
    // Walk the subtree without recursion, looking for a live wrapper.
    bool referenced = false;
    xmlNodePtr n = child;
    while (n) {
        if (n->_private) {
            referenced = true;
            break;
        }
        if (n->type != XML_ENTITY_REF_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n != child && !n->next)
            n = n->parent;
        if (n == child)
            break;
        n = n->next;
    }
    if (referenced)
        tree_->retired.push_back(child);
    else
        xmlFreeNode(child);
}

void TXmlNode::SetText(const std::string& text) {
    CheckXmlText(text);
    ++tree_->generation;
    if (node_->type != XML_ELEMENT_NODE) {
        // Text-like nodes take their content as it is (no entity parsing).
        xmlNodeSetContentLen(node_, X(text), static_cast<int>(text.size()));
        return;
    }
    if (!text.empty() && IsTextElement() && node_->children->type == XML_TEXT_NODE) {
        xmlNodeSetContentLen(node_->children, X(text), static_cast<int>(text.size()));
        return;
    }
    while (node_->children)
        Retire(node_->children);
    if (text.empty())
        return;
    xmlNodePtr t = xmlNewDocTextLen(node_->doc, X(text), static_cast<int>(text.size()));
    if (!t || !xmlAddChild(node_, t))
        throw EKivError("Cannot set the text of \"" + NodeName() + "\"");
}

std::string TXmlNode::Xml() const {
    TErrorTrap trap;
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        throw EKivError("Out of memory");
    std::string result;
    if (xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", 0)) {
        xmlSaveTree(save, node_);
        xmlSaveClose(save);
        result = S(xmlBufferContent(buffer));
    }
    xmlBufferFree(buffer);
    return result;
}

int TXmlNode::ChildCount() const {
    if (count_ >= 0 && countGeneration_ == tree_->generation)
        return count_;
    int count = 0;
    for (xmlNodePtr c = node_->children; c; c = c->next)
        ++count;
    count_ = count;
    countGeneration_ = tree_->generation;
    return count;
}

Ptr<IXMLNode> TXmlNode::Child(int index) const {
    if (index < 0)
        return {};
    xmlNodePtr c = node_->children;
    int at = 0;
    if (cursor_ && cursorGeneration_ == tree_->generation && cursorIndex_ <= index) {
        c = cursor_;
        at = cursorIndex_;
    }
    for (; c && at < index; c = c->next)
        ++at;
    if (!c)
        return {};
    cursor_ = c;
    cursorIndex_ = at;
    cursorGeneration_ = tree_->generation;
    return WrapOther(c);
}

Ptr<IXMLNode> TXmlNode::FirstChild() const {
    return WrapOther(node_->children);
}

Ptr<IXMLNode> TXmlNode::NextSibling() const {
    return WrapOther(node_->next);
}

Ptr<IXMLNode> TXmlNode::FindElement(const std::string& name) const {
    for (xmlNodePtr c = node_->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (!(c->ns && c->ns->prefix)) {
            if (xmlStrEqual(c->name, X(name)))
                return WrapOther(c);
            continue;
        }
        // A prefixed element matches its qualified name.
        if (S(c->ns->prefix) + ":" + S(c->name) == name)
            return WrapOther(c);
    }
    return {};
}

Ptr<IXMLNode> TXmlNode::AddChild(const std::string& name) {
    if (node_->type != XML_ELEMENT_NODE)
        throw EKivError("Only an element can hold child elements");
    CheckName(node_->doc, name);
    xmlNodePtr child = xmlNewDocNode(node_->doc, nullptr, X(name), nullptr);
    ++tree_->generation;
    if (!child || !xmlAddChild(node_, child)) {
        xmlFreeNode(child);
        throw EKivError("Cannot add the element \"" + name + "\"");
    }
    return WrapOther(child);
}

bool TXmlNode::RemoveChild(const Ptr<IXMLNode>& child) {
    auto* wrapper = dynamic_cast<TXmlNode*>(child.get());
    if (!wrapper || wrapper->node_->parent != node_)
        return false;
    Retire(wrapper->node_);
    return true;
}

bool TXmlNode::HasAttribute(const std::string& name) const {
    return node_->type == XML_ELEMENT_NODE && xmlHasProp(node_, X(name)) != nullptr;
}

std::string TXmlNode::Attribute(const std::string& name) const {
    if (node_->type != XML_ELEMENT_NODE)
        return {};
    xmlChar* value = xmlGetProp(node_, X(name));
    std::string result = S(value);
    xmlFree(value);
    return result;
}

void TXmlNode::SetAttribute(const std::string& name, const std::string& value) {
    if (node_->type != XML_ELEMENT_NODE)
        throw EKivError("Only an element has attributes");
    CheckName(node_->doc, name);
    CheckXmlText(value);
    if (!xmlSetProp(node_, X(name), X(value)))
        throw EKivError("Cannot set the attribute \"" + name + "\"");
}

Ptr<IXMLNode> TXmlNode::ParentNode() const {
    xmlNodePtr parent = node_->parent;
    if (!parent || parent->type == XML_DOCUMENT_NODE || parent->type == XML_HTML_DOCUMENT_NODE)
        return {};
    return WrapOther(parent);
}

Ptr<IXMLDocument> TXmlNode::OwnerDocument() const {
    return Ptr<IXMLDocument>(document_.get());
}

// --- TXmlDocument ----------------------------------------------------------------

xmlDocPtr TXmlDocument::RequireTree() const {
    if (tree_)
        return tree_->doc;
    if (!lastError_.empty())
        throw EKivError(lastError_);
    throw EKivError("The XML document is not active");
}

void TXmlDocument::SetActive(bool active) {
    if (!active) {
        tree_.reset();
        sourceFailed_ = false;
        lastError_.clear();
        return;
    }
    if (tree_)
        return;
    if (sourceFailed_)
        throw EKivError(lastError_);
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    if (!doc)
        throw EKivError("Out of memory");
    tree_ = std::make_shared<TXmlTree>(doc);
    lastError_.clear();
}

void TXmlDocument::LoadFromFile(const std::string& fileName) {
    tree_.reset();
    sourceFailed_ = false;
    lastError_.clear();
    std::string bytes;
    try {
        bytes = ReadFileBytes(fileName);
    } catch (const EKivError& e) {
        lastError_ = e.what();
        throw;
    }
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        lastError_ = "Cannot open \"" + fileName + "\": the file is too large";
        throw EKivError(lastError_);
    }
    TErrorTrap trap;
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), fileName.c_str(),
                                  nullptr, ParseOptions);
    if (!doc) {
        lastError_ = "\"" + fileName + "\": " + trap.Text("the file is empty or not well-formed");
        throw EKivError(lastError_);
    }
    tree_ = std::make_shared<TXmlTree>(doc);
}

void TXmlDocument::LoadFromXml(const std::string& text) {
    tree_.reset();
    lastError_.clear();
    sourceFailed_ = !text.empty();
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        lastError_ = "The XML text is too large to parse";
        throw EKivError(lastError_);
    }
    TErrorTrap trap;
    // The parser reads the text in small pieces, as it reads a file, instead
    // of taking a copy of it whole. The text is UTF-8 whatever its
    // declaration says: the declaration is ignored, and no encoding is named
    // either, since naming one makes the parser convert the whole input.
    TTextReader reader{text.data(), text.size()};
    xmlDocPtr doc = xmlReadIO(&TTextReader::Read, nullptr, &reader, nullptr, nullptr,
                              ParseOptions | XML_PARSE_IGNORE_ENC);
    if (!doc) {
        lastError_ = trap.Text("The XML text is empty or not well-formed");
        throw EKivError(lastError_);
    }
    if (!doc->encoding)
        doc->encoding = xmlStrdup(X("UTF-8"));
    tree_ = std::make_shared<TXmlTree>(doc);
    sourceFailed_ = false;
}

void TXmlDocument::SaveToFile(const std::string& fileName) {
    xmlDocPtr doc = RequireTree();
    TErrorTrap trap;
    const std::string declared = S(doc->encoding);
    if (IsOtherNameOf1251(declared))
        SetDeclaredEncoding(doc, ProgramEncoding);
    std::string bytes;
    if (!EncodeReadingBack(doc, bytes)) {
        // libxml2 writes some code pages wrongly through iconv (characters
        // dropped, markup broken); the program's own code page reads back.
        if (kiv::SameAsciiNoCase(S(doc->encoding), ProgramEncoding)) {
            SetDeclaredEncoding(doc, declared);
            throw EKivError("Cannot write \"" + fileName + "\": " +
                            trap.Text("the document does not read back as it was written"));
        }
        SetDeclaredEncoding(doc, ProgramEncoding);
        if (!EncodeReadingBack(doc, bytes)) {
            SetDeclaredEncoding(doc, declared);
            throw EKivError("Cannot write \"" + fileName + "\": " +
                            trap.Text("the document does not read back as it was written"));
        }
    }
    kiv::WriteFileAtomically(fileName, bytes);
}

std::string TXmlDocument::Xml() const {
    xmlDocPtr doc = RequireTree();
    TErrorTrap trap;
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 0);
    if (!mem)
        throw EKivError(trap.Text("The document cannot be written"));
    std::string result(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
    xmlFree(mem);
    return result;
}

std::string TXmlDocument::Encoding() const {
    return S(RequireTree()->encoding);
}

void TXmlDocument::SetEncoding(const std::string& encoding) {
    xmlDocPtr doc = RequireTree();
    CheckXmlText(encoding);
    if (!encoding.empty()) {
        xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
        if (!handler)
            throw EKivError("Unknown encoding \"" + encoding + "\"");
        xmlCharEncCloseFunc(handler);
    }
    xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = encoding.empty() ? nullptr : xmlStrdup(X(encoding));
}

std::string TXmlDocument::Version() const {
    return S(RequireTree()->version);
}

void TXmlDocument::SetVersion(const std::string& version) {
    xmlDocPtr doc = RequireTree();
    CheckXmlText(version);
    xmlFree(const_cast<xmlChar*>(doc->version));
    doc->version = xmlStrdup(X(version.empty() ? std::string("1.0") : version));
}

Ptr<IXMLNode> TXmlDocument::DocumentElement() const {
    xmlDocPtr doc = RequireTree();
    return TXmlNode::Wrap(const_cast<TXmlDocument*>(this), tree_, xmlDocGetRootElement(doc));
}

Ptr<IXMLNode> TXmlDocument::AddChild(const std::string& name) {
    xmlDocPtr doc = RequireTree();
    if (xmlDocGetRootElement(doc))
        throw EKivError("The XML document already has a root element");
    CheckName(doc, name);
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X(name), nullptr);
    if (!root)
        throw EKivError("Cannot add the element \"" + name + "\"");
    ++tree_->generation;
    xmlDocSetRootElement(doc, root);
    return TXmlNode::Wrap(this, tree_, root);
}

} // namespace

Ptr<IXMLDocument> NewXMLDocument() {
    return kiv::Make<TXmlDocument>();
}
