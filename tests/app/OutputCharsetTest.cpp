#include "platform/OutputCharset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::string& bytes) {
  std::string out;
  char cell[4];
  for (unsigned char c : bytes) {
    std::snprintf(cell, sizeof cell, "%02X ", c);
    out += cell;
  }
  return out;
}

TEST(OutputCharset, KoreanEucLocalesGetCp949) {
  // Codes from the KS X 1001 table (EUC-KR) and the CP949 extension: 한 C7D1,
  // 글 B1DB, and 똠, which only CP949 has, 8C63.
  for (const char* codeset : {"EUC-KR", "CP949", "UHC"}) {
    OutputCharset charset(codeset);
    EXPECT_EQ(charset.name(), "CP949") << codeset;
    EXPECT_EQ(Hex(charset.Encode("status: 한글 똠")), Hex("status: \xC7\xD1\xB1\xDB \x8C\x63")) << codeset;
  }
}

TEST(OutputCharset, WhatCp949CannotHoldBecomesOneQuestionMarkEach) {
  OutputCharset charset("EUC-KR");
  // An emoji (4 bytes), a stray continuation byte and a character cut short
  // at the end.
  EXPECT_EQ(Hex(charset.Encode("a\xF0\x9F\x98\x80"
                               "b\x80"
                               "c\xED\x95")),
            Hex("a?b?c?"));
  // Long texts go through in several rounds of the converter.
  std::string many;
  for (int i = 0; i < 400; ++i) many += "한";
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "\xC7\xD1";
  EXPECT_EQ(charset.Encode(many), expected);
}

TEST(OutputCharset, EveryOtherLocaleGetsUtf8Unchanged) {
  const std::string text = "status: 20% 이상 공간이 낭비되고 있습니다. \xFF";
  for (const char* codeset : {"UTF-8", "ANSI_X3.4-1968", "ISO-8859-1", ""}) {
    OutputCharset charset(codeset);
    EXPECT_EQ(charset.name(), "UTF-8") << codeset;
    EXPECT_EQ(charset.Encode(text), text) << codeset;
  }
  EXPECT_EQ(OutputCharset().Encode(text), text);
}

}  // namespace
