// Unicode character classes that several modules share.
#pragma once

#include <unicode/umachine.h>

namespace kavro {

// Written as an escape where text is shown as a quoted literal: controls, format
// characters, surrogates, private use, unassigned, line and paragraph separators, every
// space separator but U+0020, and grapheme-extending marks.
bool needs_literal_escape(UChar32 c);

}  // namespace kavro
