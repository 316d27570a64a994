// The key decoder: one table of byte sequences against the keys they must
// give, then the cases where timing matters (a lone Esc, sequences split
// across reads, a CR LF pair) and bulk input.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/keyboard.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;

constexpr MonoTime kT0{1'000'000};
constexpr MonoTime kTimeout = milliseconds(50);

std::string X(unsigned char scan) { return ExtendedKey(scan); }

// Returns every key complete at `now`.
std::vector<std::string> Drain(KeyDecoder& d, MonoTime now) {
  std::vector<std::string> keys;
  for (std::string k = d.Next(now); !k.empty(); k = d.Next(now)) keys.push_back(k);
  return keys;
}

// Prints keys readably for a failure message.
std::string Show(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) {
    out += "[";
    for (char c : k) out += std::to_string(static_cast<unsigned char>(c)) + " ";
    out += "]";
  }
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> keys;
  bool waits = false;  // the last key needs the escape timeout
};

std::vector<Case> Cases() {
  using S = std::string;
  return {
      {"printable", "aZ5 ~", {"a", "Z", "5", " ", "~"}},
      {"CR is Enter", "\r", {"\r"}},
      {"LF is Enter", "\n", {"\r"}},
      {"CR LF counts once", "\r\n", {"\r"}},
      {"two CRs are two", "\r\r", {"\r", "\r"}},
      {"LF CR is two", "\n\r", {"\r", "\r"}},
      {"DEL is Backspace", "\x7f", {"\b"}},
      {"Ctrl-H is Backspace", "\b", {"\b"}},
      {"Tab", "\t", {"\t"}},
      {"Ctrl-C, S, Q, Z are keys", "\x03\x13\x11\x1a", {"\x03", "\x13", "\x11", "\x1a"}},
      {"Ctrl-A", "\x01", {"\x01"}},
      {"Ctrl-space", S(1, '\0'), {X(3)}},
      {"lone Esc", "\x1b", {"\x1b"}, true},
      {"Esc Esc", "\x1b\x1b", {"\x1b", "\x1b"}, true},
      {"Alt-x lower", "\x1bx", {X(kScanAltX)}},
      {"Alt-Q upper", "\x1bQ", {X(kScanAltQ)}},
      {"Alt-M", "\x1bm", {X(kScanAltM)}},
      {"Alt-O waits for SS3", "\x1bO", {X(kScanAltO)}, true},
      {"Alt-O then Enter", "\x1bO\r", {X(kScanAltO), "\r"}},
      {"Esc then digit",
       "\x1b"
       "1",
       {"\x1b", "1"}},
      {"meta A upper", "\xc1", {X(kScanAltA)}},
      {"meta z lower", "\xfa", {X(kScanAltZ)}},
      {"meta a waits as a UTF-8 lead", "\xe1", {X(kScanAltA)}, true},
      {"meta d then ASCII", "\xe4x", {X(kScanAltD), "x"}},
      {"meta byte of no letter dropped", "\xb1q", {"q"}},
      {"xterm F1", "\x1bOP", {X(59)}},
      {"xterm F4", "\x1bOS", {X(62)}},
      {"vt220 F1", "\x1b[11~", {X(59)}},
      {"F5", "\x1b[15~", {X(63)}},
      {"F6", "\x1b[17~", {X(64)}},
      {"F10", "\x1b[21~", {X(68)}},
      {"Linux F1", "\x1b[[A", {X(59)}},
      {"Linux F5", "\x1b[[E", {X(63)}},
      {"Ctrl-F1 modifier form", "\x1b[1;5P", {X(59)}},
      {"Shift-F5", "\x1b[15;2~", {X(63)}},
      {"Up", "\x1b[A", {X(kScanUp)}},
      {"Down", "\x1b[B", {X(kScanDown)}},
      {"Right", "\x1b[C", {X(kScanRight)}},
      {"Left", "\x1b[D", {X(kScanLeft)}},
      {"application Up", "\x1bOA", {X(kScanUp)}},
      {"application Left", "\x1bOD", {X(kScanLeft)}},
      {"Ctrl-Up", "\x1b[1;5A", {X(kScanUp)}},
      {"rxvt Shift-Right", "\x1b[c", {X(kScanRight)}},
      {"rxvt Ctrl-Down", "\x1bOb", {X(kScanDown)}},
      {"Home", "\x1b[H", {X(kScanHome)}},
      {"application Home", "\x1bOH", {X(kScanHome)}},
      {"vt220 Home", "\x1b[1~", {X(kScanHome)}},
      {"rxvt Home", "\x1b[7~", {X(kScanHome)}},
      {"End", "\x1b[F", {X(kScanEnd)}},
      {"application End", "\x1bOF", {X(kScanEnd)}},
      {"vt220 End", "\x1b[4~", {X(kScanEnd)}},
      {"rxvt End", "\x1b[8~", {X(kScanEnd)}},
      {"PgUp", "\x1b[5~", {X(kScanPgUp)}},
      {"PgDn", "\x1b[6~", {X(kScanPgDn)}},
      {"Insert", "\x1b[2~", {X(kScanInsert)}},
      {"Delete", "\x1b[3~", {X(kScanDelete)}},
      {"Ctrl-Delete", "\x1b[3;5~", {X(kScanDelete)}},
      {"rxvt Ctrl-Delete", "\x1b[3^", {X(kScanDelete)}},
      {"Shift-End", "\x1b[1;2F", {X(kScanEnd)}},
      {"unknown CSI dropped whole", "\x1b[99~a", {"a"}},
      {"unknown CSI letter dropped", "\x1b[1;5Xb", {"b"}},
      {"unknown SS3 dropped", "\x1bOzc", {"c"}},
      {"UTF-8 e acute", "\xc3\xa9", {"\x82"}},
      {"UTF-8 box corner", "\xe2\x95\x94", {"\xc9"}},
      {"UTF-8 pound sign", "\xc2\xa3", {"\x9c"}},
      {"UTF-8 without a glyph dropped", "\xe2\x82\xac!", {"!"}},
      {"UTF-8 emoji dropped", "\xf0\x9f\x98\x80!", {"!"}},
      {"UTF-8 heart is not Ctrl-C", "\xe2\x99\xa5", {}},
      {"keys back to back", "a\x1b[Ab\x1bOPc", {"a", X(kScanUp), "b", X(59), "c"}},
      {"CR, a dropped byte, LF is two Enters", "\r\xff\n", {"\r", "\r"}},
      {"CR, an unknown sequence, LF is two Enters", "\r\x1b[99~\n", {"\r", "\r"}},
      {"CR, a dropped character, LF is two Enters", "\r\xe2\x82\xac\n", {"\r", "\r"}},
      {"32 bytes before the final are still a key", "\x1b[" + S(29, '0') + "1A", {X(kScanUp)}},
      {"33 before the final are given up", "\x1b[" + S(30, '0') + "1Az", {"z"}},
      {"an overlong SS3 is given up", "\x1bO" + S(40, '1') + "Pq", {"q"}},
      {"a control byte ends an overlong sequence", "\x1b[" + S(40, '1') + "\x03" + "5", {"\x03", "5"}},
      {"Esc ends an overlong sequence", "\x1b[" + S(40, '1') + "\x1b[A", {X(kScanUp)}},
  };
}

TEST(KeyDecoderTest, Table) {
  for (const Case& c : Cases()) {
    KeyDecoder d(kTimeout);
    d.Feed(c.bytes, kT0);
    std::vector<std::string> keys = Drain(d, kT0);
    if (!c.waits) {
      EXPECT_EQ(d.Deadline(), std::nullopt) << c.name;
    } else {
      EXPECT_NE(d.Deadline(), std::nullopt) << c.name;
      EXPECT_FALSE(d.HasKey(kT0 + kTimeout - milliseconds(1))) << c.name;
      EXPECT_TRUE(d.HasKey(kT0 + kTimeout)) << c.name;
      for (const std::string& k : Drain(d, kT0 + kTimeout)) keys.push_back(k);
      EXPECT_EQ(d.Deadline(), std::nullopt) << c.name;
    }
    EXPECT_EQ(keys, c.keys) << c.name << ": got " << Show(keys) << ", want " << Show(c.keys);
  }
}

// Each sequence must stand alone: none may be the start of another, or the
// longer one could never be matched.
TEST(KeyDecoderTest, TableIsPrefixFree) {
  const auto& table = KeySequences();
  for (const KeySequence& a : table) {
    for (const KeySequence& b : table) {
      if (&a == &b) continue;
      EXPECT_NE(b.bytes.substr(0, a.bytes.size()), a.bytes)
          << Show({a.bytes}) << " starts " << Show({b.bytes});
    }
  }
}

TEST(KeyDecoderTest, AltKeyScanCodes) {
  const std::string letters = "QWERTYUIOPASDFGHJKLZXCVBNM";
  const int scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                       33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    EXPECT_EQ(AltKey(letters[i]), X(scans[i])) << letters[i];
    EXPECT_EQ(AltKey(static_cast<char>(letters[i] + 32)), X(scans[i])) << letters[i];
  }
  EXPECT_EQ(AltKey('1'), "");
}

TEST(KeyDecoderTest, EscapeAloneOnlyAfterTheTimeout) {
  KeyDecoder d(kTimeout);
  d.Feed("\x1b", kT0);
  EXPECT_EQ(d.Next(kT0), "");
  EXPECT_EQ(d.Next(kT0 + milliseconds(49)), "");
  EXPECT_EQ(d.Deadline(), kT0 + kTimeout);
  EXPECT_EQ(d.Next(kT0 + kTimeout), "\x1b");
  EXPECT_EQ(d.Next(kT0 + kTimeout), "");
}

TEST(KeyDecoderTest, SequenceSplitAcrossReads) {
  KeyDecoder d(kTimeout);
  d.Feed("\x1b", kT0);
  d.Feed("[", kT0 + milliseconds(10));
  EXPECT_FALSE(d.HasKey(kT0 + milliseconds(20)));
  d.Feed("A", kT0 + milliseconds(20));
  EXPECT_EQ(Drain(d, kT0 + milliseconds(20)), std::vector<std::string>{X(kScanUp)});
  EXPECT_EQ(d.Deadline(), std::nullopt);

  d.Feed("\x1b[1", kT0 + milliseconds(100));
  d.Feed("5~", kT0 + milliseconds(110));
  EXPECT_EQ(Drain(d, kT0 + milliseconds(110)), std::vector<std::string>{X(63)});

  d.Feed("\xe2\x95", kT0 + milliseconds(200));
  d.Feed("\x94", kT0 + milliseconds(210));
  EXPECT_EQ(Drain(d, kT0 + milliseconds(210)), std::vector<std::string>{"\xc9"});
}

TEST(KeyDecoderTest, TimeoutRunsFromTheLastByte) {
  KeyDecoder d(kTimeout);
  d.Feed("\x1b", kT0);
  d.Feed("[", kT0 + milliseconds(40));
  EXPECT_EQ(d.Deadline(), kT0 + milliseconds(90));
  EXPECT_FALSE(d.HasKey(kT0 + milliseconds(60)));
  d.Feed("B", kT0 + milliseconds(80));
  EXPECT_EQ(Drain(d, kT0 + milliseconds(80)), std::vector<std::string>{X(kScanDown)});
}

TEST(KeyDecoderTest, TimedOutPartialsResolveShortest) {
  struct Timed {
    std::string bytes;
    std::vector<std::string> keys;
  };
  const Timed cases[] = {
      {"\x1b[", {"\x1b", "["}},
      {"\x1b[1;5", {}},  // an unfinished sequence gives no stray characters
      {"\x1b[[", {}},
      {"\xe2\x95", {X(kScanAltB)}},  // meta b, its continuation byte dropped
  };
  for (const Timed& c : cases) {
    KeyDecoder d(kTimeout);
    d.Feed(c.bytes, kT0);
    EXPECT_EQ(Drain(d, kT0), std::vector<std::string>{}) << Show({c.bytes});
    EXPECT_EQ(Drain(d, kT0 + kTimeout), c.keys) << Show({c.bytes});
    EXPECT_EQ(d.Deadline(), std::nullopt) << Show({c.bytes});
  }
}

TEST(KeyDecoderTest, EscapeFollowedLateByLetterIsTwoKeys) {
  KeyDecoder d(kTimeout);
  d.Feed("\x1b", kT0);
  d.Feed("x", kT0 + milliseconds(200));  // nobody asked in between
  EXPECT_EQ(Drain(d, kT0 + milliseconds(200)), (std::vector<std::string>{"\x1b", "x"}));
}

TEST(KeyDecoderTest, LineFeedLongAfterCarriageReturnIsItsOwnKey) {
  KeyDecoder d(kTimeout);
  d.Feed("\r", kT0);
  d.Feed("\n", kT0 + milliseconds(10));
  EXPECT_EQ(Drain(d, kT0 + milliseconds(10)), std::vector<std::string>{"\r"});
  d.Feed("\r", kT0 + milliseconds(100));
  d.Feed("\n", kT0 + milliseconds(500));
  EXPECT_EQ(Drain(d, kT0 + milliseconds(500)), (std::vector<std::string>{"\r", "\r"}));
}

TEST(KeyDecoderTest, KeysQueueInOrderUntilRead) {
  KeyDecoder d(kTimeout);
  d.Feed("ab\x1b[A", kT0);
  d.Feed("\x1b", kT0 + milliseconds(1));
  EXPECT_EQ(d.Next(kT0 + milliseconds(1)), "a");
  EXPECT_EQ(d.Next(kT0 + milliseconds(1)), "b");
  EXPECT_EQ(d.Next(kT0 + milliseconds(1)), X(kScanUp));
  EXPECT_EQ(d.Next(kT0 + milliseconds(1)), "");
  EXPECT_EQ(d.Next(kT0 + milliseconds(51)), "\x1b");
}

TEST(KeyDecoderTest, PasteOfText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "CQ CQ de N0CALL \xc3\xa9\r\n";
  KeyDecoder d(kTimeout);
  for (std::size_t pos = 0; pos < text.size(); pos += 37) d.Feed(text.substr(pos, 37), kT0);
  std::string got;
  for (const std::string& k : Drain(d, kT0)) got += k;
  std::string want;
  for (int i = 0; i < 200; ++i) want += "CQ CQ de N0CALL \x82\r";
  EXPECT_EQ(got, want);
  EXPECT_EQ(d.Deadline(), std::nullopt);
}

// A terminal (or line noise) that starts a control sequence and never ends
// it: the decoder holds none of it, whatever arrives, and gives no stray
// characters; a pause, or a byte of no sequence, ends it.
TEST(KeyDecoderTest, ANeverEndingSequenceIsDroppedAsItComes) {
  const std::string runs[] = {std::string(4096, '1'), std::string(4096, ';'), std::string(4096, ' ')};
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    SCOPED_TRACE(cut);
    KeyDecoder d(kTimeout);
    MonoTime t = kT0;
    d.Feed("\x1b[", t);
    for (int i = 0; i < 30; ++i) {
      const std::string& run = runs[i % 3];
      for (std::size_t pos = 0; pos < run.size(); pos += cut) {
        t += MonoTime(100);
        d.Feed(run.substr(pos, cut), t);
        ASSERT_EQ(Drain(d, t), std::vector<std::string>{});
        ASSERT_LE(d.Held(), KeyDecoder::kLongestSequence);
      }
      EXPECT_TRUE(d.Empty()) << "nothing of the sequence is held";
      EXPECT_EQ(d.Deadline(), std::nullopt);
    }
    d.Feed("9", t + milliseconds(1));
    EXPECT_EQ(Drain(d, t + milliseconds(1)), std::vector<std::string>{}) << "still the same sequence";
    d.Feed("12", t + milliseconds(1) + kTimeout);
    EXPECT_EQ(Drain(d, t + milliseconds(1) + kTimeout), (std::vector<std::string>{"1", "2"}))
        << "after a pause";
  }
}

TEST(KeyDecoderTest, TheLongestSequenceOfTheTableIsWellWithinTheBound) {
  for (const KeySequence& k : KeySequences())
    EXPECT_LE(k.bytes.size() + 8, KeyDecoder::kLongestSequence) << Show({k.bytes}) << ", with modifiers";
}

TEST(KeyDecoderTest, LongUnknownSequenceIsDroppedWhole) {
  KeyDecoder d(kTimeout);
  d.Feed("\x1b[" + std::string(40, '1'), kT0);
  d.Feed("~z", kT0);
  EXPECT_EQ(Drain(d, kT0), std::vector<std::string>{"z"});
}

}  // namespace
}  // namespace dorvale
