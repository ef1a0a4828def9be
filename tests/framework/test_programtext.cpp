/*
 * Checks a reader that turns program text bytes into UTF-8, or into a narrow form in which
 * characters outside the code page become ?, and that throws ETextFault with a line and column on
 * bad input. It picks the encoding from a byte order mark or an XML declaration. Source wraps a
 * byte string as a callback over a shared offset. ReadAll drives the reader through Open, a full
 * read, then Restart with that offset set back to zero and a second read, catching any fault. The
 * table test repeats each case with several piece sizes. The other tests check Empty after a bare
 * mark, the strict declaration finder and the lenient in-place narrowing.
 */
#include "unProgramText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;
using kiv::ETextFault;
using kiv::TProgramTextReader;

// What a reading gives: the text handed out, then the fault that ended it.
struct TOutcome {
    std::string Text;
    std::string Fault; // "" when the text ended without one
    int Line = 0;
    int Column = 0;
};

// A byte source over the bytes that hands out at most `chunk` at a time.
TProgramTextReader::TReadBytes Source(const std::string& bytes, std::size_t& at,
                                      std::size_t chunk = 4096) {
    // The lambda keeps references to bytes and at, so both must outlive the reader; ReadAll
    // rewinds the source by setting at back to 0. Each call copies the smallest of the asked size,
    // the chunk and what remains, so it returns 0 once at reaches the end.
    return [&bytes, &at, chunk](char* buffer, std::size_t size) {
        const std::size_t count = std::min({size, chunk, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, count);
        at += count;
        return count;
    };
}

// Reads the bytes through a reader whose source hands out at most `chunk`
// bytes at a time and decodes pieces of that size, so that every character,
// pair and line break is cut somewhere.
TOutcome ReadAll(const std::string& bytes, bool narrow, std::size_t chunk) {
    // Shared with the Source lambda; setting it to 0 before Restart makes the second pass see the
    // bytes from the start.
    std::size_t at = 0;
    TProgramTextReader::TOptions options;
    options.Narrow = narrow;
    // Decoding pieces of the same size as the source's chunks means the cuts fall inside
    // characters, pairs and CR LF breaks on both levels.
    options.PieceSize = chunk;
    TProgramTextReader reader(Source(bytes, at, chunk), options);
    TOutcome outcome;
    try {
        reader.Open();
        // Twice, as a run reads it: on from the start that Open read, then
        // afresh from the source's start.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                at = 0;
                reader.Restart();
            }
            // Cleared per pass, so a clean outcome holds only the second pass's text; if the first
            // pass throws, Text keeps what that pass gave before the fault.
            outcome.Text.clear();
            // A small buffer makes Read hand the text out over many calls; a return of 0 ends the
            // pass.
            char buffer[5];
            for (std::size_t n; (n = reader.Read(buffer, sizeof buffer)) > 0;)
                outcome.Text.append(buffer, n);
        }
    } catch (const ETextFault& e) {
        outcome.Fault = e.what();
        outcome.Line = e.Line;
        outcome.Column = e.Column;
    }
    return outcome;
}

// Builds UTF-16 bytes behind a mark, FE FF for big-endian or FF FE for little-endian, writing each
// unit's high and low byte in that order; e.g. unit 0x0041 becomes 00 41 big-endian and 41 00
// little-endian.
std::string Utf16(const std::u16string& text, bool big) {
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char hi = static_cast<char>(unit >> 8);
        const char lo = static_cast<char>(unit & 0xFF);
        bytes += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

// An expected outcome with no fault, so line and column stay 0.
TOutcome Ok(std::string text) {
    return {std::move(text), "", 0, 0};
}

TOutcome Fails(std::string text, std::string fault, int line, int column) {
    return {std::move(text), std::move(fault), line, column};
}

// A declaration naming windows-1251, reused both for decoding and for the case where a UTF-8 mark
// disagrees with it.
const std::string Decl1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

struct TCase {
    const char* Name;
    std::string Bytes;
    bool Narrow;
    TOutcome Expected;
};

TEST(ProgramTextReader, DecodesAndPlacesFaultsWhereverThePiecesAreCut) {
    const TCase cases[] = {
        {"utf8 without mark", "<a>Жёлтый</a>", false, Ok("<a>Жёлтый</a>")},
        {"utf8 mark is dropped", "\xEF\xBB\xBF<a>Ж</a>", false, Ok("<a>Ж</a>")},
        {"windows-1251", Decl1251 + "<a>\xC6\xB8</a>", false, Ok(Decl1251 + "<a>Жё</a>")},
        {"latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?>\xE9", false,
         Ok("<?xml version='1.0' encoding='ISO-8859-1'?>é")},
        {"utf-16le", Utf16(u"<a>я</a>", false), false, Ok("<a>я</a>")},
        {"utf-16be pair cut anywhere", Utf16(u"<a>\U0001F600</a>", true), false,
         Ok("<a>\U0001F600</a>")},
        {"narrow form: outside the code page is ?", "<a>Ж€\U0001F600中</a>", true,
         Ok("<a>Ж€?"
            "?</a>")},
        {"a declaration without = names nothing", "<?xml version=\"1.0\" encoding \"KOI8-R\"?><a/>",
         false, Ok("<?xml version=\"1.0\" encoding \"KOI8-R\"?><a/>")},
        {"unsupported encoding", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>", false,
         Fails("", "unsupported encoding \"KOI8-R\"", 1, 21)},
        {"utf-8 mark against the declaration", "\xEF\xBB\xBF" + Decl1251 + "<a/>", false,
         Fails("", "the byte order mark says UTF-8 but the declaration names \"windows-1251\"", 1,
               21)},
        {"utf-16 mark against the declaration", Utf16(u"<?xml encoding='utf-8'?><a/>", false),
         false,
         Fails("", "the byte order mark says UTF-16 but the declaration names \"utf-8\"", 1, 7)},
        {"utf-16 mark agrees with utf-16", Utf16(u"<?xml encoding='UTF-16'?><a/>", false), false,
         Ok("<?xml encoding='UTF-16'?><a/>")},
        // The CR LF pairs are cut between pieces; each still counts one line.
        {"invalid utf-8 after CR LF lines", "<a>\r\n\r\n<b>Жж\r\n</b>x\xC3\x28</a>", false,
         Fails("<a>\r\n\r\n<b>Жж\r\n</b>x", "the text is not valid UTF-8", 4, 6)},
        {"lone CRs end lines too", "a\rb\r\r\xFF", true,
         Fails("a\rb\r\r", "the text is not valid UTF-8", 4, 1)},
        {"a sequence cut by the end", "<a>\xD0", true,
         Fails("<a>", "the text is not valid UTF-8", 1, 4)},
        {"control byte in the narrow form", "<a>\n\tЖ\x01</a>", true,
         Fails("<a>\n\tЖ", "the file is not a text: it holds the byte 0x01", 2, 3)},
        {"control byte is text when not narrowed", "<a>\x01</a>", false, Ok("<a>\x01</a>")},
        {"lone surrogate", Utf16(u"a\nb", false) + "\x00\xD8"s + "b\0"s, false,
         Fails("a\nb", "invalid UTF-16 text", 2, 2)},
        {"utf-16 cut in a unit", Utf16(u"ab", true) + "\0"s, false,
         Fails("ab", "the UTF-16 text ends in the middle of a character", 1, 3)},
    };
    for (const TCase& c : cases) {
        // Pieces of 1, 2, 3 and 5 bytes cut multi-byte characters, UTF-16 units and CR LF pairs at
        // different points, while 4096 reads every case whole; each case must give the same
        // outcome at every size.
        for (const std::size_t chunk : {1u, 2u, 3u, 5u, 4096u}) {
            // Names the case and the piece size in any failure message.
            SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(chunk));
            const TOutcome got = ReadAll(c.Bytes, c.Narrow, chunk);
            EXPECT_EQ(got.Text, c.Expected.Text);
            EXPECT_EQ(got.Fault, c.Expected.Fault);
            EXPECT_EQ(got.Line, c.Expected.Line);
            EXPECT_EQ(got.Column, c.Expected.Column);
        }
    }
}

TEST(ProgramTextReader, NothingButAMarkIsEmpty) {
    for (const std::string bytes : {"", "\xEF\xBB\xBF", "\xFF\xFE",
                                    "\xFF\xFE"
                                    "a",
                                    "a"}) {
        std::size_t at = 0;
        TProgramTextReader reader(Source(bytes, at), {});
        reader.Open();
        // Every input here is under four bytes, so the formula expects Empty for all but "a": a
        // bare UTF-8 mark, a bare UTF-16 mark, and even a UTF-16 mark followed by one stray byte.
        EXPECT_EQ(reader.Empty(), bytes.size() < 4 && bytes != "a") << bytes.size();
    }
}

TEST(ProgramTextReader, DeclarationIsReadStrictly) {
    // Spaces around = and before ?> are accepted, and the returned value's Name holds the text
    // between the quotes.
    EXPECT_EQ(kiv::FindDeclaredEncoding("<?xml version='1.0' encoding = \"cp1251\" ?>")->Name,
              "cp1251");
    // The target must be exactly xml; xml-stylesheet does not count.
    EXPECT_FALSE(kiv::FindDeclaredEncoding("<?xml-stylesheet encoding='cp1251'?>"));
    // A declaration without its closing ?> names nothing.
    EXPECT_FALSE(kiv::FindDeclaredEncoding("<?xml version='1.0' encoding='cp1251'"));
    // The declaration must begin at the first byte; one leading space is enough to miss it.
    EXPECT_FALSE(kiv::FindDeclaredEncoding(" <?xml version='1.0' encoding='cp1251'?>"));
    EXPECT_FALSE(kiv::FindDeclaredEncoding("<a>windows-1251</a>"));
    // Names match regardless of letter case, and UTF8 without the hyphen is still known.
    EXPECT_EQ(kiv::TextEncodingNamed("Windows-1251"), kiv::TTextEncoding::Windows1251);
    EXPECT_EQ(kiv::TextEncodingNamed("UTF8"), kiv::TTextEncoding::Utf8);
    EXPECT_FALSE(kiv::TextEncodingNamed("KOI8-R"));
}

TEST(ProgramTextReader, LenientNarrowingKeepsEveryPlace) {
    std::string text = "a\x01Ж€\xFF\xC3\x28中";
    // The call returns the new length and the string is cut to it. Each invalid or unmapped part
    // becomes one ?: \xFF gives ?, \xC3 gives ? while the following ( is kept as it stands, and 中
    // gives ?. The control byte \x01 and € pass through unchanged.
    text.resize(kiv::NarrowUtf8InPlace(text.data(), text.size()));
    EXPECT_EQ(text, "a\x01Ж€?"
                    "?(?");
}

} // namespace
