// The Windows clipboard read against a fake clipboard that records every call.
#include "clipboard_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vetrio {
namespace {

// A fake of the Win32 clipboard, the converter and the token calls. Time is
// virtual: Sleep advances it, and another program "holds" the clipboard until
// `held_until_ms`. The converter follows WideCharToMultiByte for CP_UTF8 with
// no flags as documented for Windows Vista and later: an unpaired surrogate
// becomes U+FFFD, a count of 0 fails, a too-small output buffer fails, and a
// default character with CP_UTF8 fails. With `legacy_surrogates` it instead
// writes an unpaired surrogate as its own 3-byte form, as Windows XP did,
// which is not well-formed UTF-8.
struct FakeClipboard {
  // Set-up.
  int held_until_ms = 0;
  bool has_unicode_text = true;
  bool data_fails = false;
  bool lock_fails = false;
  bool impersonation_fails = false;
  bool legacy_surrogates = false;
  std::vector<char16_t> block;   // the CF_UNICODETEXT block
  std::size_t block_bytes = 0;   // what GlobalSize reports
  // Registered formats on the clipboard besides the text, by name, with
  // their blocks' bytes.
  std::map<std::u16string, std::vector<unsigned char>> marks;
  bool register_fails = false;
  bool mark_data_fails = false;
  bool mark_lock_fails = false;

  // Observed.
  int now_ms = 0;
  int opens_tried = 0;
  bool open = false;
  bool locked = false;
  int marks_locked = 0;
  std::map<std::u16string, WinUint> registered;  // name -> format number
  bool impersonating = false;
  bool closed_while_impersonating = false;
  std::vector<std::string> calls;
  std::vector<int> convert_counts;      // the unit count passed to each conversion
  std::vector<int> convert_out_sizes;   // the output size passed to each conversion
};

FakeClipboard* fake = nullptr;

char data_handle_storage;
char thread_handle_storage;
WinHandle const kDataHandle = &data_handle_storage;
WinHandle const kThreadHandle = &thread_handle_storage;

// The registered format numbers start here, as on Windows.
constexpr WinUint kFirstRegisteredFormat = 0xC000;

// The name of registered format `format`, or "" for another.
std::u16string RegisteredName(WinUint format) {
  for (const auto& [name, number] : fake->registered) {
    if (number == format) return name;
  }
  return u"";
}

// A handle for each mark's block: the address of its bytes.
std::vector<unsigned char>* MarkBlock(WinHandle mem) {
  for (auto& [name, bytes] : fake->marks) {
    if (mem == static_cast<WinHandle>(&bytes)) return &bytes;
  }
  return nullptr;
}

std::string Utf8OfUnits(const char16_t* units, int count, bool legacy) {
  std::string out;
  auto put3 = [&out](unsigned c) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  };
  for (int i = 0; i < count; ++i) {
    const unsigned c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      const unsigned cp = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      put3(legacy ? c : 0xFFFD);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      put3(c);
    }
  }
  return out;
}

const ClipboardApi kFakeApi = {
    [](const char16_t* name) -> WinUint {
      fake->calls.push_back("RegisterClipboardFormat");
      EXPECT_FALSE(fake->open) << "formats are registered before the clipboard is opened";
      if (fake->register_fails) return 0;
      const auto [at, added] = fake->registered.emplace(
          name, kFirstRegisteredFormat + static_cast<WinUint>(fake->registered.size()));
      return at->second;
    },
    [](WinHandle owner) -> WinBool {
      fake->calls.push_back("OpenClipboard");
      EXPECT_EQ(owner, nullptr) << "the clipboard is opened with no owner window";
      ++fake->opens_tried;
      if (fake->now_ms < fake->held_until_ms) return 0;
      fake->open = true;
      return 1;
    },
    [](WinUint format) -> WinBool {
      fake->calls.push_back("IsClipboardFormatAvailable");
      EXPECT_TRUE(fake->open);
      if (format == kCfUnicodeText) return fake->has_unicode_text;
      return fake->marks.count(RegisteredName(format)) > 0;
    },
    [](WinUint format) -> WinHandle {
      fake->calls.push_back("GetClipboardData");
      if (format != kCfUnicodeText) {
        const auto mark = fake->marks.find(RegisteredName(format));
        EXPECT_TRUE(mark != fake->marks.end()) << "asks only for what is there";
        if (mark == fake->marks.end() || fake->mark_data_fails) return nullptr;
        return &mark->second;
      }
      return fake->data_fails ? nullptr : kDataHandle;
    },
    [](WinHandle mem) -> void* {
      fake->calls.push_back("GlobalLock");
      if (auto* mark = MarkBlock(mem)) {
        if (fake->mark_lock_fails) return nullptr;
        ++fake->marks_locked;
        return mark->data();
      }
      EXPECT_EQ(mem, kDataHandle);
      if (fake->lock_fails) return nullptr;
      fake->locked = true;
      return fake->block.data();
    },
    [](WinHandle mem) -> std::size_t {
      fake->calls.push_back("GlobalSize");
      if (auto* mark = MarkBlock(mem)) {
        EXPECT_GT(fake->marks_locked, 0);
        return mark->size();
      }
      EXPECT_EQ(mem, kDataHandle);
      EXPECT_TRUE(fake->locked);
      return fake->block_bytes;
    },
    [](WinUint code_page, WinDword flags, const char16_t* wide, int wide_count, char* multi_byte,
       int multi_byte_size, const char* default_char, WinBool* used_default_char) -> int {
      fake->calls.push_back("WideCharToMultiByte");
      fake->convert_counts.push_back(wide_count);
      fake->convert_out_sizes.push_back(multi_byte_size);
      EXPECT_TRUE(fake->locked) << "converts from the locked block";
      if (code_page != kCpUtf8 || flags != 0) return 0;
      if (default_char != nullptr || used_default_char != nullptr) return 0;  // invalid with CP_UTF8
      if (wide == nullptr || wide_count == 0 || wide_count < -1) return 0;
      if (wide_count == -1) {
        wide_count = 0;
        while (wide[wide_count] != 0) ++wide_count;
        ++wide_count;
      }
      const std::string bytes = Utf8OfUnits(wide, wide_count, fake->legacy_surrogates);
      if (multi_byte_size == 0) return static_cast<int>(bytes.size());
      if (multi_byte == nullptr || static_cast<std::size_t>(multi_byte_size) < bytes.size()) {
        return 0;  // ERROR_INSUFFICIENT_BUFFER
      }
      std::memcpy(multi_byte, bytes.data(), bytes.size());
      return static_cast<int>(bytes.size());
    },
    [](WinHandle mem) -> WinBool {
      fake->calls.push_back("GlobalUnlock");
      if (MarkBlock(mem) != nullptr) {
        EXPECT_GT(fake->marks_locked, 0) << "unlocks only a locked block";
        --fake->marks_locked;
        return 0;
      }
      EXPECT_EQ(mem, kDataHandle);
      EXPECT_TRUE(fake->locked) << "unlocks only a locked block";
      fake->locked = false;
      return 0;  // GlobalUnlock returns 0 once the lock count reaches zero
    },
    []() -> WinHandle {
      fake->calls.push_back("GetCurrentThread");
      return kThreadHandle;
    },
    [](WinHandle thread) -> WinBool {
      fake->calls.push_back("ImpersonateAnonymousToken");
      EXPECT_EQ(thread, kThreadHandle);
      if (fake->impersonation_fails) return 0;
      fake->impersonating = true;
      return 1;
    },
    []() -> WinBool {
      fake->calls.push_back("CloseClipboard");
      EXPECT_TRUE(fake->open) << "closes only an open clipboard";
      fake->closed_while_impersonating = fake->impersonating;
      fake->open = false;
      return 1;
    },
    []() -> WinBool {
      fake->calls.push_back("RevertToSelf");
      EXPECT_TRUE(fake->impersonating) << "reverts only after a successful impersonation";
      fake->impersonating = false;
      return 1;
    },
    [](WinDword ms) {
      fake->calls.push_back("Sleep " + std::to_string(ms));
      fake->now_ms += static_cast<int>(ms);
    },
};

TEST(UsableClipboardTextTest, CutsAtTheFirstNulAndKeepsOnlyUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\r\nb", "a\r\nb"},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("\0cd", 3), ""},
      {"", ""},
      {"\xE7\x90\x86\xF0\x9F\x98\x80", "\xE7\x90\x86\xF0\x9F\x98\x80"},
      {"bad\xFF", ""},
      // Malformed before the NUL: "" and not the well-formed part after it.
      {std::string("x\xFF\0good", 7), ""},
      // Malformed only after the NUL: it is cut off with the rest.
      {std::string("ok\0\xFF", 4), "ok"},
      {"\xED\xA0\x80", ""},  // an encoded surrogate
      {"\xE7\x90", ""},       // a cut sequence
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(UsableClipboardText(bytes), expected) << testing::PrintToString(bytes);
  }
}

class ClipboardReadTest : public ::testing::Test {
 protected:
  void SetUp() override { fake = &clip_; }
  void TearDown() override { fake = nullptr; }

  // Puts `units` on the fake clipboard as a CF_UNICODETEXT block, with its
  // terminating NUL and `extra_bytes` of size beyond it.
  void SetText(std::u16string units, std::size_t extra_bytes = 0) {
    clip_.block.assign(units.begin(), units.end());
    clip_.block.push_back(0);
    clip_.block_bytes = clip_.block.size() * 2 + extra_bytes;
    clip_.block.resize((clip_.block_bytes + 1) / 2, 0);
  }

  std::string Read() { return ReadClipboardTextWith(kFakeApi); }

  // The invariants every read keeps, whatever the clipboard held.
  void ExpectLeftClean() {
    EXPECT_FALSE(clip_.open) << "clipboard left open";
    EXPECT_FALSE(clip_.locked) << "block left locked";
    EXPECT_EQ(clip_.marks_locked, 0) << "a mark's block left locked";
    EXPECT_FALSE(clip_.impersonating) << "thread left impersonating";
  }

  FakeClipboard clip_;
};

int Count(const std::vector<std::string>& calls, const std::string& name) {
  int n = 0;
  for (const auto& c : calls) n += c == name;
  return n;
}

TEST_F(ClipboardReadTest, ReadsTextWithTheDocumentedCallsInOrder) {
  SetText(u"a\r\nb");
  EXPECT_EQ(Read(), "a\r\nb");
  const std::vector<std::string> expected = {
      "RegisterClipboardFormat", "RegisterClipboardFormat", "RegisterClipboardFormat",
      "OpenClipboard",
      // the three secret marks, then the text
      "IsClipboardFormatAvailable", "IsClipboardFormatAvailable", "IsClipboardFormatAvailable",
      "IsClipboardFormatAvailable", "GetClipboardData",
      "GlobalLock",          "GlobalSize",                 "WideCharToMultiByte",
      "WideCharToMultiByte", "GlobalUnlock",               "GetCurrentThread",
      "ImpersonateAnonymousToken", "CloseClipboard",       "RevertToSelf"};
  EXPECT_EQ(clip_.calls, expected);
  EXPECT_TRUE(clip_.closed_while_impersonating);
  ExpectLeftClean();
}

TEST_F(ClipboardReadTest, TextCases) {
  struct Case {
    const char* name;
    std::u16string units;  // before the terminating NUL
    std::string expected;
  };
  const Case cases[] = {
      {"line breaks kept as they are", u"one\r\ntwo\nthree\r", "one\r\ntwo\nthree\r"},
      {"CJK", u"理迅 明天下午三点", "理迅 明天下午三点"},
      {"surrogate pair gives its 4-byte form", u"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
      {"unpaired high surrogate becomes U+FFFD", u"a\xD800z", "a\xEF\xBF\xBDz"},
      {"unpaired low surrogate becomes U+FFFD", u"\xDC00", "\xEF\xBF\xBD"},
      {"NUL in the middle cuts the text", std::u16string(u"before\0after", 12), "before"},
      {"NUL first gives empty", std::u16string(u"\0rest", 5), ""},
      {"empty text", u"", ""},
  };
  for (const Case& c : cases) {
    clip_ = FakeClipboard{};
    SetText(c.units);
    EXPECT_EQ(Read(), c.expected) << c.name;
    EXPECT_EQ(Count(clip_.calls, "CloseClipboard"), 1) << c.name;
    ExpectLeftClean();
  }
}

TEST_F(ClipboardReadTest, EmptyTextStopsAtTheMeasureAndStillUnlocksAndCloses) {
  // The block holds only its NUL, which converts to 1 byte, so the measure is
  // not 0; a block of 1 byte halves to 0 units and the converter refuses 0.
  SetText(u"");
  clip_.block_bytes = 1;
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(clip_.convert_counts, std::vector<int>{0});
  EXPECT_EQ(Count(clip_.calls, "GlobalUnlock"), 1);
  EXPECT_EQ(Count(clip_.calls, "CloseClipboard"), 1);
  ExpectLeftClean();
}

TEST_F(ClipboardReadTest, ConvertsTheWholeBlockHalvedAndRoundedDown) {
  // 3 units of text + NUL + 2 junk units + 1 odd byte = 13 bytes -> 6 units.
  SetText(u"abc", 5);
  clip_.block[4] = u'Z';
  clip_.block[5] = u'Z';
  EXPECT_EQ(clip_.block_bytes, 13u);
  EXPECT_EQ(Read(), "abc") << "what follows the NUL is cut off";
  EXPECT_EQ(clip_.convert_counts, (std::vector<int>{6, 6}));
  ExpectLeftClean();
}

TEST_F(ClipboardReadTest, MeasuresThenConvertsIntoAnExactBuffer) {
  SetText(u"理迅\U0001F600");  // 3 + 3 + 4 + NUL = 11 bytes
  EXPECT_EQ(Read(), "理迅\U0001F600");
  ASSERT_EQ(clip_.convert_out_sizes.size(), 2u);
  EXPECT_EQ(clip_.convert_out_sizes[0], 0) << "first call only measures";
  EXPECT_EQ(clip_.convert_out_sizes[1], 11) << "second call gets exactly the measured size";
}

TEST_F(ClipboardReadTest, MalformedConversionIsDiscarded) {
  // A converter that writes a lone surrogate as ED A0 80 (Windows XP) yields
  // bytes that are not UTF-8; the read gives "" rather than pass them on.
  clip_.legacy_surrogates = true;
  SetText(u"ok\xD800");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Count(clip_.calls, "GlobalUnlock"), 1);
  EXPECT_EQ(Count(clip_.calls, "CloseClipboard"), 1);
  ExpectLeftClean();
}

TEST_F(ClipboardReadTest, RetriesWhileAnotherProgramHoldsTheClipboard) {
  struct Case {
    int held_for_ms;
    std::string expected;
    int attempts;
    int paused_ms;
    bool closed;
  };
  const Case cases[] = {
      {0, "text", 1, 0, true},      // free at once
      {1, "text", 2, 5, true},      // busy for the first attempt only
      {10, "text", 3, 10, true},    // about 10 ms: a later attempt succeeds
      {25, "text", 6, 25, true},    // free just in time for the last attempt
      {26, "", 6, 25, false},       // busy for all 6: 5 pauses, never opened
      {100, "", 6, 25, false},
  };
  for (const Case& c : cases) {
    clip_ = FakeClipboard{};
    clip_.held_until_ms = c.held_for_ms;
    SetText(u"text");
    EXPECT_EQ(Read(), c.expected) << "held for " << c.held_for_ms;
    EXPECT_EQ(clip_.opens_tried, c.attempts) << "held for " << c.held_for_ms;
    EXPECT_EQ(clip_.now_ms, c.paused_ms) << "held for " << c.held_for_ms;
    EXPECT_EQ(Count(clip_.calls, "Sleep 5"), c.paused_ms / 5) << "held for " << c.held_for_ms;
    EXPECT_EQ(Count(clip_.calls, "CloseClipboard"), c.closed ? 1 : 0) << "held for " << c.held_for_ms;
    ExpectLeftClean();
  }
}

TEST_F(ClipboardReadTest, NeverOpenedMeansNothingElseIsCalled) {
  clip_.held_until_ms = 1000;
  SetText(u"text");
  EXPECT_EQ(Read(), "");
  for (const auto& call : clip_.calls) {
    EXPECT_TRUE(call == "RegisterClipboardFormat" || call == "OpenClipboard" || call == "Sleep 5") << call;
  }
}

TEST_F(ClipboardReadTest, FailuresAfterOpeningStillClose) {
  struct Case {
    const char* name;
    void (*arrange)(FakeClipboard&);
    int unlocks;
    int conversions;
  };
  const Case cases[] = {
      {"no CF_UNICODETEXT (image, files or nothing)",
       [](FakeClipboard& c) { c.has_unicode_text = false; }, 0, 0},
      {"no data handle", [](FakeClipboard& c) { c.data_fails = true; }, 0, 0},
      {"lock fails: nothing to unlock", [](FakeClipboard& c) { c.lock_fails = true; }, 0, 0},
  };
  for (const Case& c : cases) {
    clip_ = FakeClipboard{};
    SetText(u"text");
    c.arrange(clip_);
    EXPECT_EQ(Read(), "") << c.name;
    EXPECT_EQ(Count(clip_.calls, "GlobalUnlock"), c.unlocks) << c.name;
    EXPECT_EQ(Count(clip_.calls, "WideCharToMultiByte"), c.conversions) << c.name;
    EXPECT_EQ(Count(clip_.calls, "CloseClipboard"), 1) << c.name;
    EXPECT_TRUE(clip_.closed_while_impersonating) << c.name;
    ExpectLeftClean();
  }
}

TEST_F(ClipboardReadTest, FailedImpersonationStillClosesAndDoesNotRevert) {
  clip_.impersonation_fails = true;
  SetText(u"text");
  EXPECT_EQ(Read(), "text");
  EXPECT_EQ(Count(clip_.calls, "CloseClipboard"), 1);
  EXPECT_EQ(Count(clip_.calls, "RevertToSelf"), 0);
  EXPECT_FALSE(clip_.closed_while_impersonating);
  ExpectLeftClean();
}

// Password managers mark what they copy; a marked clipboard reads as "",
// and the text is never even converted.
TEST_F(ClipboardReadTest, SecretMarksGiveNothing) {
  const std::vector<unsigned char> zero = {0, 0, 0, 0};
  const std::vector<unsigned char> one = {1, 0, 0, 0};
  const std::vector<unsigned char> high_byte = {0, 0, 0, 1};  // 0x01000000: not 0
  struct Case {
    const char* name;
    std::map<std::u16string, std::vector<unsigned char>> marks;
    void (*arrange)(FakeClipboard&);
    bool secret;
  };
  const Case cases[] = {
      {"no mark", {}, nullptr, false},
      {"excluded from monitors (empty block)", {{kExcludeFromMonitorFormat, {}}}, nullptr, true},
      {"excluded from monitors (any data)", {{kExcludeFromMonitorFormat, one}}, nullptr, true},
      {"not for the clipboard history", {{kClipboardHistoryFormat, zero}}, nullptr, true},
      {"not for the cloud clipboard", {{kCloudClipboardFormat, zero}}, nullptr, true},
      {"history allowed", {{kClipboardHistoryFormat, one}}, nullptr, false},
      {"cloud allowed", {{kCloudClipboardFormat, high_byte}}, nullptr, false},
      {"history allowed, cloud not", {{kClipboardHistoryFormat, one}, {kCloudClipboardFormat, zero}}, nullptr,
       true},
      {"excluded, history allowed", {{kExcludeFromMonitorFormat, {}}, {kClipboardHistoryFormat, one}}, nullptr,
       true},
      {"a mark too short for a DWORD", {{kClipboardHistoryFormat, {0, 0}}}, nullptr, true},
      {"a mark whose data cannot be got", {{kCloudClipboardFormat, one}},
       [](FakeClipboard& c) { c.mark_data_fails = true; }, true},
      {"a mark that cannot be locked", {{kClipboardHistoryFormat, one}},
       [](FakeClipboard& c) { c.mark_lock_fails = true; }, true},
      {"an unrelated registered format", {{u"HTML Format", zero}}, nullptr, false},
  };
  for (const Case& c : cases) {
    clip_ = FakeClipboard{};
    SetText(u"hunter2");
    clip_.marks = c.marks;
    if (c.arrange != nullptr) c.arrange(clip_);
    EXPECT_EQ(Read(), c.secret ? "" : "hunter2") << c.name;
    if (c.secret) {
      EXPECT_EQ(Count(clip_.calls, "WideCharToMultiByte"), 0) << c.name;
    }
    EXPECT_EQ(Count(clip_.calls, "CloseClipboard"), 1) << c.name;
    ExpectLeftClean();
  }
}

TEST_F(ClipboardReadTest, UnregisterableMarksGiveNothingAndNeverOpen) {
  clip_.register_fails = true;
  SetText(u"text");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Count(clip_.calls, "OpenClipboard"), 0);
  ExpectLeftClean();
}

}  // namespace
}  // namespace vetrio
