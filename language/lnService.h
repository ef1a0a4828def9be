#pragma once

// What the editor and the language server know of a Zem program, without a
// display. An analysis reads the whole text once (a scanner for elements and
// attributes with their places, libxml2 for the well-formedness messages) and
// then answers diagnostics, outline, completion, definition, references,
// rename and hover from what it keeps. It never changes after it is made, so
// any thread may ask it.
//
// Places are byte offsets into Text() (UTF-8); Index() turns them into
// (line, UTF-16 column) for the protocol and into the editor's units.

#include "lnLanguage.h"
#include "lnTextIndex.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem::language {

struct TRange {
    std::size_t Begin = 0;
    std::size_t End = 0;
    bool operator==(const TRange&) const = default;
};

enum class TSeverity { Error, Warning };

struct TDiagnostic {
    TSeverity Severity = TSeverity::Warning;
    std::string_view Code;
    std::string Message;
    TRange Range;
};

struct TAttributeNode {
    std::string_view Name;
    std::string_view Value; // as written, between its quotes
    TRange NameRange;
    TRange ValueRange;
    bool Quoted = false;
};

struct TElementNode {
    std::string_view Name;
    TRange NameRange;
    std::size_t Begin = 0;       // its "<"
    std::size_t StartTagEnd = 0; // after its start tag (or where the tag broke off)
    std::size_t ContentEnd = 0;  // its end tag's "<", or where it was left open
    std::size_t End = 0;         // after its end tag
    TRange EndNameRange;         // empty without an end tag of its own
    int Parent = -1;
    int FirstAttribute = 0;
    int AttributeCount = 0;
    bool SelfClosing = false;
    bool Closed = false; // by an end tag or "/>"
    bool InComment = false;
};

struct TSymbol {
    std::string_view Kind; // the element's name
    std::string Name;
    TRange Range;
    TRange SelectionRange;
    std::vector<TSymbol> Children;
};

enum class TCompletionKind { Element, Attribute, Value, Method, Class, ClosingTag };

struct TCompletion {
    TCompletionKind Kind = TCompletionKind::Element;
    std::string Label;
    std::string InsertText;
    std::string Detail;
    TRange Replace; // the part already typed, which the insert text replaces
    // Where the caret goes once the insert text is in, as an offset into it:
    // between an attribute's quotes, else its end.
    std::size_t Caret = std::string::npos;
};

struct THover {
    std::string Text;
    TRange Range;
};

struct TEdit {
    TRange Range;
    std::string NewText;
};

struct TRenameResult {
    std::vector<TEdit> Edits;
    std::string Error; // why nothing is renamed, "" when the edits stand
};

class TAnalysis {
public:
    // The stable codes a user recognises.
    static constexpr std::string_view CodeXmlError = "xml-error";
    static constexpr std::string_view CodeXmlWarning = "xml-warning";
    static constexpr std::string_view CodeText = "text-encoding";
    static constexpr std::string_view CodeUndeclaredElement = "undeclared-element";
    static constexpr std::string_view CodeUndeclaredAttribute = "undeclared-attribute";
    static constexpr std::string_view CodeMissingChild = "missing-child";
    static constexpr std::string_view CodeMissingAttribute = "missing-attribute";
    static constexpr std::string_view CodeNotInteger = "not-integer";
    static constexpr std::string_view CodeUndefinedMethod = "undefined-method";
    static constexpr std::string_view CodeTooMany = "too-many-diagnostics";

    static constexpr const char* TextUndeclaredElement = "Элемент \"%s\" не объявлен";
    static constexpr const char* TextMisplacedElement = "Элемент \"%s\" не объявлен внутри \"%s\"";
    static constexpr const char* TextMisplacedRoot = "Элемент \"%s\" не объявлен корнем программы";
    static constexpr const char* TextUndeclaredAttribute =
        "Атрибут \"%s\" не объявлен для элемента \"%s\"";
    static constexpr const char* TextMissingChild = "В элементе \"%s\" нет обязательного \"%s\"";
    static constexpr const char* TextMissingAttribute =
        "У элемента \"%s\" нет обязательного атрибута \"%s\"";
    static constexpr const char* TextNotInteger = "Значение атрибута \"%s\" не целое число: \"%s\"";
    static constexpr const char* TextUndefinedMethod = "Метод \"%s\" не определён в программе";
    static constexpr const char* TextTooManyXmlErrors =
        "Слишком много ошибок разметки: показаны первые %d";
    static constexpr const char* TextTooManyDiagnostics = "Ещё %d замечаний не показано";
    // The symbol that stands for what lies deeper than the outline shows.
    static constexpr const char* TextOutlineMore = "…";

    // Deeper symbols are cut: one TextOutlineMore symbol stands for them, so
    // that the tree stays shallow for every reader (and every recursive JSON
    // writer or reader on a client's side).
    static constexpr int MaxOutlineDepth = 50;
    // At most this many symbols are shown, in text order; the ones after
    // them are cut the same way, under their nearest shown symbol (or one
    // TextOutlineMore at the top), so that the outline of a huge program
    // costs no more than that of a big one.
    static constexpr int MaxOutlineSymbols = 5000;
    // Diagnostics past this many are dropped; one more says how many.
    static constexpr std::size_t MaxDiagnostics = 1000;

    static constexpr const char* TextRenameNothing = "Здесь нет имени метода или класса";
    static constexpr const char* TextRenameFamily = "Методы семейства не переименовываются";
    static constexpr const char* TextRenameInvalid = "Недопустимое имя: \"%s\"";

    static constexpr const char* TextHoverAttribute = "Атрибут \"%s\" элемента \"%s\": %s%s";
    static constexpr const char* TextHoverRequired = ", обязательный";
    static constexpr const char* TextHoverAttributes = "Атрибуты:";
    static constexpr const char* TextHoverChildren = "Содержит: %s";
    static constexpr const char* TextHoverContent = "Текст: %s";
    static constexpr const char* TextDetailMethod = "метод программы";
    static constexpr const char* TextDetailClass = "класс программы";
    static constexpr const char* TextDetailClosing = "закрывающий тег";

    // A text the editor holds, already in UTF-8.
    static std::shared_ptr<const TAnalysis> FromText(std::string text);
    // A file's bytes: a byte order mark or the declaration names the encoding
    // (Windows-1251, UTF-8 and the rest that program files take). A fault
    // becomes an error diagnostic; the text before it is analysed.
    static std::shared_ptr<const TAnalysis> FromBytes(std::string_view bytes);

    TAnalysis(const TAnalysis&) = delete;
    TAnalysis& operator=(const TAnalysis&) = delete;

    const std::string& Text() const { return text_; }
    const TTextIndex& Index() const { return *index_; }
    const std::vector<TElementNode>& Elements() const { return elements_; }
    const std::vector<TAttributeNode>& Attributes() const { return attributes_; }
    // Sorted by place; the first MaxDiagnostics, then one CodeTooMany that
    // counts the rest.
    const std::vector<TDiagnostic>& Diagnostics() const { return diagnostics_; }
    // Comments, CDATA sections, processing instructions and the document
    // type, in text order: what a formatter leaves as it is.
    const std::vector<TRange>& Markup() const { return markup_; }

    // At most MaxOutlineDepth levels and MaxOutlineSymbols symbols, with the
    // TextOutlineMore ones that stand for the rest.
    std::vector<TSymbol> Outline() const;
    std::vector<TCompletion> Complete(std::size_t offset) const;
    // The definition of the method or class named at the offset.
    std::optional<TRange> Definition(std::size_t offset) const;
    // The name's places: its uses and, when asked, its definitions; in text order.
    std::vector<TRange> References(std::size_t offset, bool withDefinitions) const;
    TRenameResult Rename(std::size_t offset, std::string_view newName) const;
    std::optional<THover> Hover(std::size_t offset) const;
    // What the hover says of an element: its description, text, attributes
    // and children.
    static std::string Describe(const TElementDecl& decl);

    // The innermost element whose start tag, content or end tag holds the offset.
    int ElementAt(std::size_t offset) const;

    // Implementation; public only for the analysis's own helpers.
    struct TNameUse {
        enum TKind { MethodDefinition, MethodCall, ClassDefinition, ClassUse } Kind;
        int Attribute;
    };

private:
    explicit TAnalysis(std::string text);
    void Scan();
    void CheckWellFormed();
    void CheckDeclared();
    void AddDiagnostic(TSeverity severity, std::string_view code, std::string message,
                       TRange range);
    // Keeps the first MaxDiagnostics by place and counts the rest.
    void DropDiagnostics();
    // The use of a name whose value holds the offset, if any.
    std::optional<TNameUse> NameUseAt(std::size_t offset) const;
    std::string_view AttributeValue(int element, std::string_view name) const;
    // The element that holds the content at the offset (-1 for the document).
    int ContentOwnerAt(std::size_t offset) const;
    bool InMarkup(std::size_t offset) const;

    std::string text_;
    std::unique_ptr<TTextIndex> index_;
    std::vector<TElementNode> elements_;
    std::vector<TAttributeNode> attributes_;
    std::vector<TDiagnostic> diagnostics_;
    std::size_t droppedDiagnostics_ = 0;
    bool droppedError_ = false;
    // Comments, CDATA sections, processing instructions and the document type.
    std::vector<TRange> markup_;
    std::vector<TNameUse> names_; // in text order
};

} // namespace zem::language
