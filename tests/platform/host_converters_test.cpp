// UTF-16 to session-text conversion: the converters of system-services word
// 27 and the transcoder of host_locale, each case run through both. A
// conversion never writes beyond its capacity; a text that does not fit
// leaves its longest whole-character beginning and answers nonzero.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "abi/host_object.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/text/converters.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::Host;
using qel::platform::HostConverters;

// The words of the services table are untyped, so this cast has to agree with what the host puts
// in that word.
host_converter_factory* factory(Host& host) {
  return static_cast<host_converter_factory*>(
      host.object()->host_sys->words[host_sys_converter_factory]);
}

// The input is measured in UTF-16 units, but capacity counts output bytes. A new case must keep
// its capacity below the 40 bytes of the buffer in run, or an overrun could not be seen.
struct ConvertCase {
  const char* name;
  std::u16string input;
  int64_t capacity;
  std::string output;  // what lands in the buffer
  int32_t result;
  bool zero_after;  // a NUL follows the output
};

const ConvertCase kCases[] = {
    {"ASCII", u"Out of memory.", 31, "Out of memory.", 0, true},
    {"non-ASCII becomes UTF-8", u"Z\u00fcrich \u20ac", 31, "Z\xc3\xbcrich \xe2\x82\xac", 0, true},
    {"a surrogate pair", u"\U0001F600", 8, "\xf0\x9f\x98\x80", 0, true},
    {"an unpaired surrogate", std::u16string(1, char16_t{0xD800}), 8, "\xef\xbf\xbd", 0, true},
    {"an exact fit leaves no room for the NUL", u"abc", 3, "abc", 0, false},
    {"a capacity too small cuts", u"abcdef", 4, "abcd", qel::platform::host_convert_cut, false},
    {"a character is never cut in two", u"a\u00fc", 2, "a", qel::platform::host_convert_cut, true},
    {"the empty text", u"", 4, "", 0, true},
    {"capacity 0 writes nothing", u"abc", 0, "", qel::platform::host_convert_cut, false},
};

// Runs a case through a converter; `with_length` passes the out-length address.
void run(host_converter* conv, const ConvertCase& c, bool with_length) {
  char out[40];
  // The filler marks untouched bytes, so a write past the output or its NUL can be noticed
  // afterwards.
  std::memset(out, '#', sizeof out);
  int64_t length = -1;
  // The input length is passed in bytes, two for each UTF-16 unit: "abc" goes in as 6.
  const int32_t rc = conv->convert(conv, c.input.data(), static_cast<int64_t>(c.input.size() * 2),
                                   out, c.capacity, with_length ? &length : nullptr, 0);
  EXPECT_EQ(rc, c.result);
  // Compared by length, since the output has no NUL when it fills the capacity.
  EXPECT_EQ(std::string(out, c.output.size()), c.output);
  const std::size_t n = c.output.size();
  if (c.zero_after) {
    EXPECT_EQ(out[n], '\0');
  }
  // The scan starts behind the NUL if there is one, so bytes left unused within the capacity must
  // be untouched as well. For capacity 0 it covers the whole buffer.
  for (std::size_t i = n + (c.zero_after ? 1 : 0); i < sizeof out; ++i)
    EXPECT_EQ(out[i], '#') << "written at " << i;
  if (with_length) {
    // The reported length leaves out the NUL and, for a cut text, counts only the bytes that were
    // written.
    EXPECT_EQ(length, static_cast<int64_t>(n));
  }
}

TEST(HostConverters, ConvertToTheSessionText) {
  AssembledHost host;
  host_converter* conv = factory(host)->open(factory(host), host_encoding_session_text, 0, 0);
  ASSERT_NE(conv, nullptr);
  host_converter* transcoder = host.object()->host_locale->transcoder;
  ASSERT_NE(transcoder, nullptr);
  for (const ConvertCase& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("converter");
      run(conv, c, false);
    }
    {
      SCOPED_TRACE("transcoder");
      run(transcoder, c, true);
    }
    {
      // Some callers pass no address for the length (null as the sixth
      // argument): the transcoder converts all the same.
      SCOPED_TRACE("transcoder without the length");
      run(transcoder, c, false);
    }
  }
  // The opened converter belongs to the caller and has to be released; the transcoder is not
  // released here because it is the host's.
  conv->release(conv);
}

TEST(HostConverters, RefuseTextsThatAreNotWhole) {
  AssembledHost host;
  host_converter* conv = host.object()->host_locale->transcoder;
  char out[8];
  std::memset(out, '#', sizeof out);
  int64_t length = -1;
  struct Case {
    const char* name;
    const char16_t* text;
    int64_t bytes;
    char* out;
    int64_t capacity;
  };
  // The text is 4 bytes long, so a count of 3 would split its second unit. The null output is
  // refused because the capacity claims room for 8 bytes.
  const Case cases[] = {
      {"an odd byte count", u"ab", 3, out, 8},
      {"a negative byte count", u"ab", -2, out, 8},
      {"a null text", nullptr, 4, out, 8},
      {"a null output with room claimed", u"ab", 4, nullptr, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(conv->convert(conv, c.text, c.bytes, c.out, c.capacity, &length, 0),
              qel::platform::host_convert_bad_input);
    // A refusal still reports a length, and it is 0.
    EXPECT_EQ(length, 0);
    for (char ch : out) EXPECT_EQ(ch, '#');
  }
}

TEST(HostConverters, TheFactoryOpensForTheSessionTextOnlyAndCountsReleases) {
  AssembledHost host;
  HostConverters& converters = host.part<HostConverters>();
  host_converter_factory* f = factory(host);
  // An encoding other than the session text gives null, and the refused open leaves no trace in
  // the live count checked below.
  EXPECT_EQ(f->open(f, 61, 0, 0), nullptr);
  host_converter* a = f->open(f, host_encoding_session_text, 0, 0);
  host_converter* b = f->open(f, host_encoding_session_text, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each open gives an object of its own, so releasing a must leave b alive.
  EXPECT_NE(a, b);
  EXPECT_EQ(converters.live(), 2u);
  a->release(a);
  EXPECT_EQ(converters.live(), 1u);
  b->release(b);
  EXPECT_EQ(converters.live(), 0u);
  // The transcoder is the host's: releasing it does nothing.
  host_converter* t = host.object()->host_locale->transcoder;
  t->release(t);
  char out[4];
  int64_t length = 0;
  // The transcoder still works after its release: 4 bytes of UTF-16 become the 2 bytes of "ok".
  EXPECT_EQ(t->convert(t, u"ok", 4, out, 4, &length, 0), 0);
  EXPECT_EQ(std::string(out, 2), "ok");
}

TEST(HostConverters, AFailedAllocationGivesNoConverter) {
  AssembledHost host;
  host_converter_factory* f = factory(host);
  // Set only once the host is built and the factory fetched, so that the allocation that fails is
  // the one made by open.
  host.faults().fail_nth(1);
  EXPECT_EQ(f->open(f, host_encoding_session_text, 0, 0), nullptr);
  EXPECT_EQ(host.part<HostConverters>().live(), 0u);
  // Only that one allocation fails, and the factory stays usable for the next open.
  host_converter* conv = f->open(f, host_encoding_session_text, 0, 0);
  ASSERT_NE(conv, nullptr);
  conv->release(conv);
}

}  // namespace
