#pragma once

// The indentation rule as a table: the line Enter is pressed at the end of,
// and the indentation the new line gets. The language tests read it through
// the rule itself, the editor's tests through the key.

namespace zemtest {

struct TIndentCase {
    const char* Line;
    const char* Indent;
};

inline constexpr TIndentCase IndentCases[] = {
    {"", ""},
    {"<program>", "  "},
    {"  <if>", "    "},
    {"  <method name=\"a\">", "    "},
    {"\t<a>", "\t  "},
    {"  <a/>", "  "},
    {"  <a x=\"1\" />", "  "},
    {"  <a>x</a>", "  "},
    {"  <!-- <a> -->", "  "},
    {"  </a>", "  "},
    {"  </a><b>", "    "},
    {"  <a><b></b>", "    "},
    {"  <a x=\"1>2\" y='/'>", "    "},
    {"  <a x=\"1\"", "    "}, // the start tag goes on below
    {"  <a x=\"1>", "    "},  // so does one whose quote is open
    {"<?xml version=\"1.0\"?>", ""},
    {"<!DOCTYPE program>", ""},
    {"<!DOCTYPE program SYSTEM \"a>b\">", ""},
    {"  <![CDATA[<a>]]>", "  "},
    {"  <!-- <a>", "  "}, // the rest of the line is the comment's
    {"  <![CDATA[ <a>", "  "},
    {"  <?pi <a>", "  "},
    {"    a < b", "    "},
    {"    a &lt; <b>", "      "},
    {"  <имя>", "    "},
    {"  <_a>", "    "},
    {"  <1a>", "  "}, // not a name
    {"  text", "  "},
    {"    ", "    "},
};

} // namespace zemtest
