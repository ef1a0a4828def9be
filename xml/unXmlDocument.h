#pragma once

// The XML document component over libxml2: creates documents of the DOM in
// unXmlDom.h.
//
// Loading keeps white space, honours the file's declared encoding and never
// reaches the network or loads external entities or DTDs; parse errors are
// collected into the raised error instead of being printed. Saving writes only
// bytes that parse back into the same tree (a code page that libxml2 writes
// wrongly is replaced by "Windows-1251"), and replaces the file whole (a
// temporary file beside it, renamed over it) where the folder allows, or in
// place where only the file is writable; a failed save never leaves a truncated
// file, and a file without write permission is never replaced. A new document is inactive until
// SetActive(true) or a load; elements appended by the program are written
// without indentation. Elements nest at most 256 deep in a loaded text
// (libxml2's guard against runaway input).

#include "unXmlDom.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Files larger than this are refused by LoadFromFile: a configuration file is
// small, and a huge one must not exhaust memory.
inline constexpr std::uintmax_t MaxXmlFileSize = 64u * 1024u * 1024u;

// A new, inactive document with no file name.
kiv::Ptr<IXMLDocument> NewXMLDocument();
