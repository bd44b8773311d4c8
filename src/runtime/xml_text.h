// Carrying any byte through list XML. XML cannot carry some bytes as they are:
// control characters other than tab and line feed, a carriage return (the
// parser turns it into a line feed), tab and line feed inside an attribute
// (turned into blanks), and bytes that are not part of valid UTF-8. The writer
// writes each such byte b as the private-use character U+F700 + b, and does the
// same for the bytes of a private-use character U+F700..U+F7FF already in the
// text, so the reader turns every U+F7xx back into the byte xx and gets the
// text back unchanged. Ordinary UTF-8 text passes through untouched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::xml_text {

enum class context { cdata, attribute };

// Length of the run at the start of `text` that can be written as it stands
// (stopping before a byte that needs the escape or, in an attribute, before
// '"', '&' or '<'; in CDATA before "]]>").
std::size_t plain_run(const char* text, std::size_t length, context where);

// Writes the private-use form of one byte into out (3 bytes) and returns 3.
std::size_t escape_byte(uint8_t byte, char out[3]);

// Turns every U+F7xx in text back into the byte xx, in place; returns the new
// length.
std::size_t unescape_in_place(char* text, std::size_t length);

}  // namespace qel::xml_text
