// Paths and messages as the publisher's tool prints them: UTF-16 units to
// UTF-8, the same on both backends, a broken surrogate shown as U+FFFD
// rather than dropped or passed on as bytes no reader can decode.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

struct TextCase {
  const char* name;
  std::wstring units;
  std::string utf8;
};

TEST(Utf8Text, EncodesEveryUnitAsUtf8) {
  const TextCase cases[] = {
      {"empty", L"", ""},
      {"ASCII path, separators kept", L".\\data\\a b.dat", ".\\data\\a b.dat"},
      {"two-byte letters", {0x00E9, 0x03A9}, "\xC3\xA9\xCE\xA9"},
      {"three-byte letters", {0x65E5, 0x672C}, "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"surrogate pair", {L'a', 0xD83D, 0xDE00}, "a\xF0\x9F\x98\x80"},
      {"lone high surrogate", {0xD83D, L'x'}, "\xEF\xBF\xBDx"},
      {"lone low surrogate at the end", {L'x', 0xDE00}, "x\xEF\xBF\xBD"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::Utf8Text(c.units), c.utf8);
  }
}

}  // namespace
