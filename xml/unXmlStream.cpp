#include "unXmlStream.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// As the tree's parse: no network, entities and DTDs left alone, the text
// taken as UTF-8 whatever its declaration names, nothing printed.
constexpr int ParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;

static_assert(TXmlStream::MaxTextBytes == XML_MAX_TEXT_LENGTH);

#if LIBXML_VERSION >= 21200
using XmlErrorArg = const xmlError*;
#else
using XmlErrorArg = xmlErrorPtr;
#endif

std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The kind of an element's last child so far, as far as the tree's text nodes care.
enum class TLast : std::uint8_t { None, Text, CData, Other };

// What an element holds so far: nothing, one text or one character-data node
// (it may yet be a text element, so it has not been visited), or more (visited).
enum class TContent : std::uint8_t { Empty, OnlyText, OnlyCData, Visited };

// Where a node starts in the text.
struct TPlace {
    int Line = 0;
    int Column = 0;
};

// One open element.
struct TLevel {
    std::string Name;
    std::string Captured;
    TContent Content = TContent::Empty;
    TLast Last = TLast::None;
    std::size_t TextLength = 0; // of the text node that is its last child
    TPlace Place;               // of its start tag
    TPlace CDataPlace;          // of its only character data, not visited yet
};

// Counts lines and characters up to the places a walk asks for, which come in
// the order of the text. The parser drops what it has read from its buffer,
// also inside a long comment before it reports it, so the counter keeps its
// own copy of the bytes after the last place counted.
class TPlaceCounter {
public:
    void Take(const char* bytes, std::size_t size) { held_.append(bytes, size); }

    // Counts on to the byte at the offset; never back.
    void MoveTo(std::uint64_t offset) {
        if (at_ == 0 && held_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            at_ = 3; // a byte order mark is no character of the line
        if (offset <= at_)
            return;
        const char* bytes = held_.data();
        const std::size_t from = static_cast<std::size_t>(at_ - heldFrom_);
        const std::size_t to = std::min(static_cast<std::size_t>(offset - heldFrom_), held_.size());
        int line = line_;
        int column = column_;
        for (std::size_t i = from; i < to; ++i) {
            // Eight bytes at a time while none of them ends a line.
            while (to - i >= 8) {
                std::uint64_t word;
                std::memcpy(&word, bytes + i, 8);
                constexpr std::uint64_t Ones = 0x0101010101010101;
                constexpr std::uint64_t Highs = 0x8080808080808080;
                // A byte below 14 (CR and LF among them) sets its high bit here.
                if (((word - Ones * 14) & ~word & Highs) != 0)
                    break;
                // Continuation bytes (10xxxxxx) are no characters.
                column += 8 - std::popcount(word & ~(word << 1) & Highs);
                i += 8;
            }
            if (i == to)
                break;
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte > '\r') {
                column += (byte & 0xC0) != 0x80; // continuation bytes are no characters
            } else if (byte == '\n') {
                // The LF of a CR LF ends no further line.
                if (!(i > from ? bytes[i - 1] == '\r' : afterCR_)) {
                    ++line;
                    column = 1;
                }
            } else if (byte == '\r') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        if (to > from)
            afterCR_ = bytes[to - 1] == '\r';
        line_ = line;
        column_ = column;
        at_ = heldFrom_ + to;
        // What is counted goes, now and then.
        if (to >= (1u << 16) && to >= held_.size() / 2) {
            held_.erase(0, to);
            heldFrom_ += to;
        }
    }

    // The offset of the first byte c at or after the place, before limit;
    // limit when there is none.
    std::uint64_t Find(char c, std::uint64_t limit) const { return Search(c, limit, false); }
    // The same for the last such byte.
    std::uint64_t FindLast(char c, std::uint64_t limit) const { return Search(c, limit, true); }

    TPlace Place() const { return {line_, column_}; }

private:
    std::uint64_t Search(char c, std::uint64_t limit, bool last) const {
        if (limit <= at_)
            return limit;
        const std::size_t from = static_cast<std::size_t>(at_ - heldFrom_);
        const std::size_t to = std::min(static_cast<std::size_t>(limit - heldFrom_), held_.size());
        if (to <= from)
            return limit;
        const void* found = last ? ::memrchr(held_.data() + from, c, to - from)
                                 : std::memchr(held_.data() + from, c, to - from);
        return found ? heldFrom_ + static_cast<std::uint64_t>(static_cast<const char*>(found) -
                                                              held_.data())
                     : limit;
    }

    std::string held_; // the bytes from heldFrom_ on
    std::uint64_t heldFrom_ = 0;
    std::uint64_t at_ = 0; // the offset counted to
    int line_ = 1;         // and its place
    int column_ = 1;
    bool afterCR_ = false; // the byte before at_ is a CR
};

// The first error the parser reported, with the place it had reached.
struct TParserError {
    bool Set = false;
    bool Fatal = false;
    int Code = 0;
    std::string Message;
    int Line = 0;
    int Column = 0;
};

// One reading of a text. The SAX callbacks of the main parser context keep
// the state a tree would have (which node is the last child of the open
// element, how long its text node is) instead of building the tree; those of
// a context the parser makes for an entity's replacement text build that
// entity's nodes as the tree's parse does, so the parser counts and checks
// entities exactly as it does there.
class TStreamParse {
public:
    TStreamParse(const TXmlStream& stream, const TXmlStreamRead& read,
                 const std::function<void(const TXmlStreamNode&)>* visit)
        : stream_(stream), read_(read), visit_(visit) {}
    TStreamParse(const TStreamParse&) = delete;
    TStreamParse& operator=(const TStreamParse&) = delete;

    bool Run();

private:
    static TStreamParse* Self(void* context);
    static int Read(void* context, char* buffer, int size);
    static void OnStart(void* context, const xmlChar* localName, const xmlChar* prefix,
                        const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                        int attributeCount, int defaultedCount, const xmlChar** attributes);
    static void OnEnd(void* context, const xmlChar* localName, const xmlChar* prefix,
                      const xmlChar* uri);
    static void OnCharacters(void* context, const xmlChar* text, int length);
    static void OnCData(void* context, const xmlChar* text, int length);
    static void OnComment(void* context, const xmlChar* text);
    static void OnInstruction(void* context, const xmlChar* target, const xmlChar* data);
    static void OnReference(void* context, const xmlChar* name);
    static void OnError(void* context, XmlErrorArg error);
    static void OnGenericError(void* context, const char* format, ...);

    // Runs a callback's work; an error stops the parser and waits for Run.
    template <class F> void Guard(F&& work) noexcept;
    void Fail(std::exception_ptr failure) noexcept;
    bool AskStopped();
    // A walk counts the places of the bytes handed to the parser.
    void Took(const char* bytes, std::size_t size);

    void Start(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
               int attributeCount, const xmlChar** attributes);
    void End();
    void Characters(const xmlChar* text, int length);
    void CData(const xmlChar* text, int length);
    void Leaf(TXmlNodeType type, std::string_view name, char mark);
    // The offset in the text of the byte the parser reads next.
    std::uint64_t ParserOffset() const;
    // The place of the first mark at or after the counted place; counts on
    // to the parser.
    TPlace PlaceOfNext(char mark);
    // A child other than a continued text arrives in the open element.
    void NewChild(TLast kind);
    void Visit(TXmlNodeType type, std::string_view name, TPlace place, bool textElement = false,
               std::string_view text = {}, std::string_view captured = {});
    void VisitElement(const TLevel& level, bool textElement);
    // Follows the tree's parse through the attributes; with a visitor, puts the
    // value of the captured attribute into captured.
    void Attributes(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                    int attributeCount, const xmlChar** attributes, std::string& captured);
    [[noreturn]] void RaiseParserError() const;
    using TParser = std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)>;
    // A parser whose events and input come to this reading.
    TParser MakeParser();
    // The reading's fault, if any, in the order a reader should hear of them.
    void RaiseFault(bool wellFormed) const;

    const TXmlStream& stream_;
    const TXmlStreamRead& read_;
    const std::function<void(const TXmlStreamNode&)>* visit_; // none: a check
    xmlParserCtxtPtr context_ = nullptr;

    std::vector<TLevel> levels_; // reused: levels_[0, depth_) are open
    std::size_t depth_ = 0;
    std::string text_;     // the text of the innermost element while it may be a text element
    TPlaceCounter places_; // a walk's only

    TParserError error_;
    std::exception_ptr failure_; // raised by a callback, the reader or the visitor
    std::exception_ptr pending_; // raised by the reader after some bytes: due at its next call
    bool failureFirst_ = false;  // raised before the parser refused the text
    bool stopped_ = false;
    bool textTooLarge_ = false;
    int faultLine_ = 0;
    int faultColumn_ = 0;
};

TStreamParse* TStreamParse::Self(void* context) {
    // Contexts made for entities share the main one's handler and private
    // pointer; only the main one is the stream's own.
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* self = parser ? static_cast<TStreamParse*>(parser->_private) : nullptr;
    return self && self->context_ == parser ? self : nullptr;
}

template <class F> void TStreamParse::Guard(F&& work) noexcept {
    // Nothing may unwind through the parser's C frames.
    try {
        work();
    } catch (...) {
        Fail(std::current_exception());
    }
}

void TStreamParse::Fail(std::exception_ptr failure) noexcept {
    if (!failure_) {
        failure_ = std::move(failure);
        failureFirst_ = context_ && context_->wellFormed;
    }
    if (context_)
        xmlStopParser(context_);
}

bool TStreamParse::AskStopped() {
    if (!stopped_ && stream_.Stopped && stream_.Stopped())
        stopped_ = true;
    return stopped_;
}

void TStreamParse::Took(const char* bytes, std::size_t size) {
    if (!visit_)
        return;
    places_.Take(bytes, size);
    // Before the root element the parser reports nothing to the walk (a
    // declaration, a DTD): what it has dropped is counted and let go, since
    // the root's start tag stays in its buffer until it is reported.
    if (depth_ == 0 && context_ && context_->inputNr > 0 && context_->inputTab[0])
        places_.MoveTo(context_->inputTab[0]->consumed);
}

std::uint64_t TStreamParse::ParserOffset() const {
    const xmlParserInputPtr input =
        context_ && context_->inputNr > 0 ? context_->inputTab[0] : nullptr;
    if (!input || !input->cur || !input->base)
        return 0;
    return input->consumed + static_cast<std::uint64_t>(input->cur - input->base);
}

TPlace TStreamParse::PlaceOfNext(char mark) {
    const std::uint64_t now = ParserOffset();
    places_.MoveTo(places_.Find(mark, now));
    const TPlace place = places_.Place();
    places_.MoveTo(now);
    return place;
}

int TStreamParse::Read(void* context, char* buffer, int size) {
    auto* self = static_cast<TStreamParse*>(context);
    if (self->failure_ || self->stopped_)
        return -1;
    const auto wanted = static_cast<std::size_t>(std::max(size, 0));
    std::size_t done = 0;
    try {
        if (self->pending_)
            std::rethrow_exception(std::exchange(self->pending_, nullptr));
        if (self->AskStopped())
            return -1;
        // The parser takes what one call answers as all there is for now, and
        // some of its steps fail on a few bytes: the buffer is filled.
        while (done < wanted) {
            const std::size_t count = self->read_(buffer + done, wanted - done);
            if (count == 0)
                break;
            done += std::min(count, wanted - done);
        }
        self->Took(buffer, done);
        return static_cast<int>(done);
    } catch (...) {
        if (done > 0) {
            // What came before the error is parsed first: a fault in it
            // comes first.
            self->pending_ = std::current_exception();
            self->Took(buffer, done);
            return static_cast<int>(done);
        }
        // Not stopped here: the parser is inside its own reading.
        if (!self->failure_) {
            self->failure_ = std::current_exception();
            self->failureFirst_ = self->context_ && self->context_->wellFormed;
        }
        return -1;
    }
}

void TStreamParse::OnError(void* context, XmlErrorArg error) {
    auto* self = static_cast<TStreamParse*>(context);
    if (!error || error->level < XML_ERR_ERROR)
        return;
    TParserError& slot = self->error_;
    const bool fatal = error->level == XML_ERR_FATAL;
    // The first error, unless a fatal one follows a recoverable one.
    if (slot.Set && (slot.Fatal || !fatal))
        return;
    slot.Set = true;
    slot.Fatal = fatal;
    slot.Code = error->code;
    slot.Message = error->message ? error->message : "XML error";
    while (!slot.Message.empty() && (slot.Message.back() == '\n' || slot.Message.back() == ' '))
        slot.Message.pop_back();
    // An error inside an entity's replacement text is placed where the main
    // text stands: at the reference.
    const xmlParserCtxtPtr main = self->context_;
    if (error->ctxt == main || !main || !main->input) {
        slot.Line = error->line;
        slot.Column = error->int2;
    } else {
        slot.Line = main->input->line;
        slot.Column = main->input->col;
    }
}

void TStreamParse::OnGenericError(void* context, const char* format, ...) {
    auto* self = static_cast<TStreamParse*>(context);
    if (self->error_.Set || !format)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    self->error_.Set = true;
    self->error_.Message = text;
    while (!self->error_.Message.empty() && self->error_.Message.back() == '\n')
        self->error_.Message.pop_back();
}

// While alive, the parser's reports on this thread go to the reading; the
// handlers before it come back at its end.
class TErrorHandlers {
public:
    TErrorHandlers(void* reading, xmlStructuredErrorFunc structured, xmlGenericErrorFunc generic)
        : structured_(xmlStructuredError), structuredContext_(xmlStructuredErrorContext),
          generic_(xmlGenericError), genericContext_(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(reading, structured);
        xmlSetGenericErrorFunc(reading, generic);
    }
    ~TErrorHandlers() {
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
        xmlSetGenericErrorFunc(genericContext_, generic_);
    }
    TErrorHandlers(const TErrorHandlers&) = delete;
    TErrorHandlers& operator=(const TErrorHandlers&) = delete;

private:
    const xmlStructuredErrorFunc structured_;
    void* const structuredContext_;
    const xmlGenericErrorFunc generic_;
    void* const genericContext_;
};

TStreamParse::TParser TStreamParse::MakeParser() {
    TParser parser(xmlNewParserCtxt(), &xmlFreeParserCtxt);
    if (!parser || !parser->sax)
        throw std::bad_alloc();
    xmlSAXHandlerPtr sax = parser->sax;
    xmlSAXVersion(sax, 2);
    sax->startElementNs = &OnStart;
    sax->endElementNs = &OnEnd;
    sax->characters = &OnCharacters;
    // The tree's parse hands blanks to the same callback (blanks are kept).
    sax->ignorableWhitespace = &OnCharacters;
    sax->cdataBlock = &OnCData;
    sax->comment = &OnComment;
    sax->processingInstruction = &OnInstruction;
    sax->reference = &OnReference;
    sax->serror = nullptr;
    parser->_private = this;

    xmlParserInputBufferPtr input =
        xmlParserInputBufferCreateIO(&Read, nullptr, this, XML_CHAR_ENCODING_NONE);
    if (!input)
        throw std::bad_alloc();
    xmlParserInputPtr stream = xmlNewIOInputStream(parser.get(), input, XML_CHAR_ENCODING_NONE);
    if (!stream) {
        xmlFreeParserInputBuffer(input);
        throw std::bad_alloc();
    }
    if (inputPush(parser.get(), stream) < 0)
        throw std::bad_alloc(); // the stream went with the failure
    xmlCtxtUseOptions(parser.get(), ParseOptions);
    return parser;
}

bool TStreamParse::Run() {
    xmlInitParser();
    const TErrorHandlers handlers(this, &OnError, &OnGenericError);
    TParser parser = MakeParser();
    context_ = parser.get();
    xmlParseDocument(parser.get());
    const bool wellFormed = parser->wellFormed != 0;
    if (parser->myDoc) {
        xmlFreeDoc(parser->myDoc);
        parser->myDoc = nullptr;
    }
    parser.reset();
    context_ = nullptr;
    if (stopped_)
        return false;
    RaiseFault(wellFormed);
    return true;
}

void TStreamParse::RaiseFault(bool wellFormed) const {
    if (failure_ && failureFirst_)
        std::rethrow_exception(failure_);
    if (textTooLarge_)
        throw EXmlStreamError(TXmlStreamFault::TextSize,
                              "a text node larger than " +
                                  std::to_string(TXmlStream::MaxTextBytes / 1000000) +
                                  " MB at line " + std::to_string(faultLine_),
                              faultLine_, faultColumn_);
    if (error_.Set && (error_.Fatal || !wellFormed))
        RaiseParserError();
    if (failure_)
        std::rethrow_exception(failure_);
    if (!wellFormed)
        RaiseParserError();
}

void TStreamParse::RaiseParserError() const {
    if (!error_.Set)
        throw EXmlStreamError(TXmlStreamFault::Syntax, "The XML text is empty or not well-formed",
                              0, 0);
    const std::string line = std::to_string(error_.Line);
    if (error_.Code == XML_ERR_NO_MEMORY)
        throw std::bad_alloc();
    if (error_.Code == XML_ERR_ENTITY_LOOP)
        throw EXmlStreamError(TXmlStreamFault::Entities, "entity expansion refused at line " + line,
                              error_.Line, error_.Column);
    if (error_.Code == XML_ERR_INTERNAL_ERROR &&
        error_.Message.rfind("Excessive depth in document", 0) == 0)
        throw EXmlStreamError(TXmlStreamFault::Depth,
                              "nesting deeper than " + std::to_string(TXmlStream::MaxDepth) +
                                  " levels at line " + line,
                              error_.Line, error_.Column);
    throw EXmlStreamError(TXmlStreamFault::Syntax, error_.Message, error_.Line, error_.Column);
}

// The callbacks -------------------------------------------------------------------------

void TStreamParse::OnStart(void* context, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                           int attributeCount, int defaultedCount, const xmlChar** attributes) {
    TStreamParse* self = Self(context);
    if (!self) {
        xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces,
                              attributeCount, defaultedCount, attributes);
        return;
    }
    // Without the option that completes attributes from the DTD the tree keeps
    // only those in the text; a declared default is looked up when asked for.
    self->Guard(
        [&] { self->Start(localName, prefix, uri, attributeCount - defaultedCount, attributes); });
}

void TStreamParse::OnEnd(void* context, const xmlChar* localName, const xmlChar* prefix,
                         const xmlChar* uri) {
    TStreamParse* self = Self(context);
    if (!self) {
        xmlSAX2EndElementNs(context, localName, prefix, uri);
        return;
    }
    self->Guard([&] { self->End(); });
}

void TStreamParse::OnCharacters(void* context, const xmlChar* text, int length) {
    TStreamParse* self = Self(context);
    if (!self) {
        xmlSAX2Characters(context, text, length);
        return;
    }
    self->Guard([&] { self->Characters(text, length); });
}

void TStreamParse::OnCData(void* context, const xmlChar* text, int length) {
    TStreamParse* self = Self(context);
    if (!self) {
        xmlSAX2CDataBlock(context, text, length);
        return;
    }
    self->Guard([&] { self->CData(text, length); });
}

void TStreamParse::OnComment(void* context, const xmlChar* text) {
    TStreamParse* self = Self(context);
    if (!self) {
        xmlSAX2Comment(context, text);
        return;
    }
    self->Guard([&] { self->Leaf(TXmlNodeType::Comment, "#comment", '<'); });
}

void TStreamParse::OnInstruction(void* context, const xmlChar* target, const xmlChar* data) {
    TStreamParse* self = Self(context);
    if (!self) {
        xmlSAX2ProcessingInstruction(context, target, data);
        return;
    }
    self->Guard([&] { self->Leaf(TXmlNodeType::ProcessingInstruction, View(target), '<'); });
}

void TStreamParse::OnReference(void* context, const xmlChar* name) {
    TStreamParse* self = Self(context);
    if (!self) {
        xmlSAX2Reference(context, name);
        return;
    }
    self->Guard([&] { self->Leaf(TXmlNodeType::Other, View(name), '&'); });
}

// The tree's state ------------------------------------------------------------------------

void TStreamParse::Start(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                         int attributeCount, const xmlChar** attributes) {
    if (depth_ > 0)
        NewChild(TLast::Other);
    if (depth_ == levels_.size())
        levels_.emplace_back();
    TLevel& level = levels_[depth_++];
    level.Content = TContent::Empty;
    level.Last = TLast::None;
    level.TextLength = 0;
    const bool walking = visit_ != nullptr;
    if (walking) {
        // The parser's buffer still holds the whole start tag, which holds no
        // other "<": the last one before the parser is its start.
        const std::uint64_t now = ParserOffset();
        places_.MoveTo(places_.FindLast('<', now));
        level.Place = places_.Place();
        places_.MoveTo(now);
        // The tree names an element by its prefix and local name, also when
        // the prefix is bound to no namespace.
        level.Name.clear();
        if (prefix) {
            level.Name += View(prefix);
            level.Name += ':';
        }
        level.Name += View(localName);
    }
    level.Captured.clear();
    Attributes(localName, prefix, uri, attributeCount, attributes, level.Captured);
}

void TStreamParse::Attributes(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                              int attributeCount, const xmlChar** attributes, std::string& value) {
    const bool wanted = visit_ && !stream_.Capture.empty();
    const auto* name = reinterpret_cast<const xmlChar*>(stream_.Capture.c_str());
    xmlDocPtr document = context_->myDoc;
    bool found = false;
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** attribute = attributes + 5 * static_cast<std::ptrdiff_t>(i);
        const xmlChar* begin = attribute[3];
        const xmlChar* end = attribute[4];
        // An attribute whose prefix is bound to no namespace is named by both.
        const bool matches =
            wanted && !found && !(attribute[1] && !attribute[2]) && xmlStrEqual(attribute[0], name);
        if (*end == 0 && std::memchr(begin, '&', static_cast<std::size_t>(end - begin))) {
            // A value the parser had to copy and that holds references is
            // kept by the tree as a node list, which looks its entities up
            // and may parse them: the same happens here, so that the parser
            // later finds the entities as the tree's parse leaves them.
            xmlNodePtr list =
                xmlStringLenGetNodeList(document, begin, static_cast<int>(end - begin));
            if (matches) {
                xmlChar* text = xmlNodeListGetString(document, list, 1);
                value = text ? reinterpret_cast<const char*>(text) : "";
                xmlFree(text);
                found = true;
            }
            xmlFreeNodeList(list);
        } else if (matches) {
            value.assign(reinterpret_cast<const char*>(begin),
                         static_cast<std::size_t>(end - begin));
            found = true;
        }
    }
    if (wanted && !found && document && document->intSubset) {
        // A default declared in the DTD, looked up by the element's name in the tree.
        std::string element(View(localName));
        if (prefix && !uri)
            element = std::string(View(prefix)) + ":" + element;
        xmlAttributePtr declaration = xmlGetDtdAttrDesc(
            document->intSubset, reinterpret_cast<const xmlChar*>(element.c_str()), name);
        if (declaration && declaration->defaultValue)
            value = reinterpret_cast<const char*>(declaration->defaultValue);
    }
}

void TStreamParse::End() {
    if (visit_)
        places_.MoveTo(ParserOffset());
    if (depth_ == 0)
        return;
    TLevel& level = levels_[depth_ - 1];
    switch (level.Content) {
    case TContent::Empty:
        VisitElement(level, false);
        break;
    case TContent::OnlyText:
        VisitElement(level, true);
        break;
    case TContent::OnlyCData:
        VisitElement(level, true);
        Visit(TXmlNodeType::CData, "#cdata-section", level.CDataPlace);
        break;
    case TContent::Visited:
        break;
    }
    --depth_;
    if (depth_ > 0)
        levels_[depth_ - 1].Last = TLast::Other;
}

void TStreamParse::Characters(const xmlChar* text, int length) {
    // An "&" of the text before is a character reference, no node.
    if (visit_)
        places_.MoveTo(ParserOffset());
    if (depth_ == 0)
        return; // outside the root element the tree keeps no text
    TLevel& level = levels_[depth_ - 1];
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    if (level.Last == TLast::Text) {
        // Appended to the text node before: the tree refuses to let one grow
        // past the parser's limit.
        if (level.TextLength + size > TXmlStream::MaxTextBytes) {
            textTooLarge_ = true;
            faultLine_ = context_->input ? context_->input->line : 0;
            faultColumn_ = context_->input ? context_->input->col : 0;
            xmlStopParser(context_);
            return;
        }
        level.TextLength += size;
        if (visit_ && level.Content == TContent::OnlyText)
            text_.append(reinterpret_cast<const char*>(text), size);
        return;
    }
    NewChild(TLast::Text);
    level.TextLength = size;
    if (visit_ && level.Content == TContent::OnlyText)
        text_.assign(reinterpret_cast<const char*>(text), size);
}

void TStreamParse::CData(const xmlChar* text, int length) {
    const TPlace place = visit_ ? PlaceOfNext('<') : TPlace();
    if (depth_ == 0)
        return;
    TLevel& level = levels_[depth_ - 1];
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    if (level.Last == TLast::CData) {
        // Joined to the character data before it.
        if (visit_ && level.Content == TContent::OnlyCData)
            text_.append(reinterpret_cast<const char*>(text), size);
        return;
    }
    NewChild(TLast::CData);
    if (level.Content == TContent::OnlyCData) {
        level.CDataPlace = place;
        if (visit_)
            text_.assign(reinterpret_cast<const char*>(text), size);
    } else {
        Visit(TXmlNodeType::CData, "#cdata-section", place);
    }
}

void TStreamParse::Leaf(TXmlNodeType type, std::string_view name, char mark) {
    const TPlace place = visit_ ? PlaceOfNext(mark) : TPlace();
    if (depth_ == 0)
        return; // before or after the root element: not in the walk
    NewChild(TLast::Other);
    Visit(type, name, place);
}

void TStreamParse::NewChild(TLast kind) {
    TLevel& level = levels_[depth_ - 1];
    switch (level.Content) {
    case TContent::Empty:
        if (kind == TLast::Text)
            level.Content = TContent::OnlyText;
        else if (kind == TLast::CData)
            level.Content = TContent::OnlyCData;
        else {
            VisitElement(level, false);
            level.Content = TContent::Visited;
        }
        break;
    case TContent::OnlyText:
        VisitElement(level, false);
        level.Content = TContent::Visited;
        break;
    case TContent::OnlyCData:
        VisitElement(level, false);
        Visit(TXmlNodeType::CData, "#cdata-section", level.CDataPlace);
        level.Content = TContent::Visited;
        break;
    case TContent::Visited:
        break;
    }
    level.Last = kind;
}

void TStreamParse::VisitElement(const TLevel& level, bool textElement) {
    Visit(TXmlNodeType::Element, level.Name, level.Place, textElement,
          textElement ? std::string_view(text_) : std::string_view(), level.Captured);
}

void TStreamParse::Visit(TXmlNodeType type, std::string_view name, TPlace place, bool textElement,
                         std::string_view text, std::string_view captured) {
    if (!visit_ || stopped_)
        return;
    if (AskStopped()) {
        xmlStopParser(context_);
        return;
    }
    TXmlStreamNode node;
    node.Type = type;
    node.Name = name;
    node.TextElement = textElement;
    node.Text = text;
    node.Captured = captured;
    node.Line = place.Line;
    node.Column = place.Column;
    (*visit_)(node);
}

} // namespace

namespace {

// The parser's messages carry their place at the end; the plain ones say it themselves.
std::string FullMessage(TXmlStreamFault fault, const std::string& text, int line, int column) {
    if (fault != TXmlStreamFault::Syntax || line <= 0)
        return text;
    return text + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

} // namespace

EXmlStreamError::EXmlStreamError(TXmlStreamFault fault, const std::string& text, int line,
                                 int column)
    : kiv::EKivError(FullMessage(fault, text, line, column)), Fault(fault), Text(text), Line(line),
      Column(column) {
}

bool TXmlStream::Check(const TXmlStreamRead& read) const {
    return TStreamParse(*this, read, nullptr).Run();
}

bool TXmlStream::Walk(const TXmlStreamRead& read,
                      const std::function<void(const TXmlStreamNode&)>& visit) const {
    return TStreamParse(*this, read, &visit).Run();
}
