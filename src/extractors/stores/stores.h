// Structured stores: files that keep other data in a structure of their own.
// Property lists (and device backup records), SQLite databases (and the note
// store of a notes application), installer receipts, text clippings and
// handheld databases. Each reader opens the store from the checked view and
// saves, or hands back to the scanner, what it holds.
#pragma once

#include "engine/extractor_call.h"

namespace siltra {

// Property lists of any format: every data leaf is scanned one level down,
// and the list is saved as XML text. A device backup record's data is scanned
// under its original path. Returns the files found.
int quarnePlist(ExtractorCall& c);
// A text clipping's typed data saved as text, HTML, RTF or web archive;
// 1 when the clipping held typed data.
int quarneTextClipping(ExtractorCall& c);
// A SQLite database: its dump saved as text (or its notes as HTML pages) and
// every blob saved or scanned. Returns the files found plus 1 when the dump
// was handled.
int quarneSQLite(ExtractorCall& c);
// An installer receipt: its installed paths saved as text and, when
// `quarneInstalled`, the installed files that still exist scanned.
int quarneBOM(ExtractorCall& c, bool quarneInstalled);
// A handheld database saved whole under its own name; 1 when it is one.
int quarnePRC(ExtractorCall& c);

}  // namespace siltra
