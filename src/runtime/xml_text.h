// Carrying names and texts through list XML. Whatever XML 1.0 can carry goes
// as standard XML, so any XML parser reads the bytes that were written: a text
// in CDATA sections, a carriage return in a text as the reference &#13;
// between two sections (a parser turns a literal one into a line feed), a tab,
// line feed or carriage return in a name as &#9; &#10; &#13; (a parser turns
// literal ones into blanks). Only bytes XML cannot carry at all, the control
// bytes other than tab, line feed and carriage return and the bytes that do
// not form a character XML allows (invalid UTF-8, surrogates, U+FFFE,
// U+FFFF), go in a private form: byte b as the private-use character
// U+F700 + b. The readers turn back exactly these forms, U+F701..U+F71F but
// for U+F709, U+F70A, U+F70D, and U+F780..U+F7FF; a client's character there
// is written as the private forms of its three bytes, so it too survives the
// round trip. Every other character, U+F700 among them, stays a character. A
// NUL is never carried: a name or text ends at it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::xml_text {

enum class context { cdata, attribute };

// Length of the run at the start of `text` that can be written as it stands:
// it stops before a NUL, a byte or character that needs a private form, a
// carriage return, in an attribute before a tab, a line feed, '"', '&' or
// '<', and in CDATA before "]]>".
std::size_t plain_run(const char* text, std::size_t length, context where);

// The most bytes special_form writes.
inline constexpr std::size_t special_max = 64;

// What to write for the bytes at the start of `text` (length > 0), where
// plain_run stopped: writes it into out and returns its length, and sets
// *used to how many bytes of text it stands for. *used is 0 at a NUL: the
// name or text ends there.
std::size_t special_form(const char* text, std::size_t length, context where,
                         char out[special_max], std::size_t* used);

// Writes a name or text so that any XML parser reads its bytes and our
// readers get every one back: plain runs as they stand, the rest in the form
// special_form gives it; a NUL ends it. put(bytes, n) receives each piece.
template <class Put>
void write_escaped(const char* text, std::size_t length, context where, Put&& put) {
  while (length > 0) {
    const std::size_t run = plain_run(text, length, where);
    if (run > 0) put(text, run);
    text += run;
    length -= run;
    if (length == 0) break;
    char form[special_max];
    std::size_t used = 0;
    const std::size_t n = special_form(text, length, where, form, &used);
    if (used == 0) break;
    put(static_cast<const char*>(form), n);
    text += used;
    length -= used;
  }
}

// Whether the writers send byte b in its private form U+F700 + b.
constexpr bool has_private_form(uint8_t b) {
  return b >= 0x80 || (b >= 0x01 && b < 0x20 && b != '\t' && b != '\n' && b != '\r');
}

// Turns every private form in text back into its byte, in place; returns the
// new length.
std::size_t unescape_in_place(char* text, std::size_t length);

// How many bytes at the end of text (0, 1 or 2) may be the start of a private
// form whose rest has not arrived yet.
std::size_t cut_private_form(const char* text, std::size_t length);

}  // namespace qel::xml_text
