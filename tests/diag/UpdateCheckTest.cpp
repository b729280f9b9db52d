// The update check against an HTTP server on the loopback interface, and the descriptor cipher
// against the published DES and triple-DES examples with the bit order mapped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/ProgramVersion.h"
#include "tests/diag/DiagTestEnv.h"
#include "tests/diag/LoopbackServer.h"
#include "update/DesCipher.h"
#include "update/UpdateCheck.h"
#include "update/UpdateDescriptor.h"

namespace tarsen {
namespace {

using testing::CHttpServer;
using testing::DiagTestEnv;

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// The bytes of a standard example in the descriptor's bit order: each byte mirrored.
std::string Mirrored(std::string bytes) {
  for (char& c : bytes) {
    uint8_t in = static_cast<uint8_t>(c), out = 0;
    for (int bit = 0; bit < 8; ++bit)
      out = static_cast<uint8_t>(out | ((in >> bit) & 1) << (7 - bit));
    c = static_cast<char>(out);
  }
  return bytes;
}

DesKey Key(std::string_view hex) {
  const std::string bytes = Mirrored(FromHex(hex));
  DesKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

TEST(DescriptorCipher, PublishedExamplesWithTheBitOrderMapped) {
  struct Case {
    const char* what;
    const char* k1;
    const char* k2;
    const char* k3;
    std::string plain;
    const char* cipher;
  };
  const Case kCases[] = {
      {"SP 800-17 variable plaintext, single DES", "0101010101010101", "0101010101010101",
       "0101010101010101", FromHex("8000000000000000"), "95F8A5E5DD31D900"},
      {"FIPS 81 ECB example, single DES", "0123456789ABCDEF", "0123456789ABCDEF",
       "0123456789ABCDEF", "Now is the time for all ",
       "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
      {"SP 800-67 example, three keys", "0123456789ABCDEF", "23456789ABCDEF01", "456789ABCDEF0123",
       "The qufck brown fox jump", "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"},
      {"two keys (made with openssl enc -des-ede)", "0123456789ABCDEF", "FEDCBA9876543210",
       "0123456789ABCDEF", "Now is the time for all ",
       "D80A0D8B2BAE5E4E6A0094171ABCFC2775D2235A706E232C"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string plain = Mirrored(c.plain);
    const std::string cipher = Mirrored(FromHex(c.cipher));
    EXPECT_EQ(TripleDesEcb(Key(c.k1), Key(c.k2), Key(c.k3), plain, true), cipher);
    EXPECT_EQ(TripleDesEcb(Key(c.k1), Key(c.k2), Key(c.k3), cipher, false), plain);
  }
}

TEST(DescriptorCipher, KeyLengthChoosesSingleOrTwoKeyTripleDes) {
  const std::string k1 = Mirrored(FromHex("0123456789ABCDEF"));
  const std::string k2 = Mirrored(FromHex("FEDCBA9876543210"));
  const std::string fips81 = Mirrored(FromHex("3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"));
  const std::string twoKey = Mirrored(FromHex("D80A0D8B2BAE5E4E6A0094171ABCFC2775D2235A706E232C"));
  EXPECT_EQ(DescriptorDecipher(k1, fips81), Mirrored("Now is the time for all "))
      << "8 bytes: single DES";
  EXPECT_EQ(DescriptorDecipher(k1 + k2, twoKey), Mirrored("Now is the time for all "))
      << "16 bytes: decrypt K1, encrypt K2, decrypt K1";
  EXPECT_EQ(DescriptorDecipher(k1 + k2 + "extra", twoKey), Mirrored("Now is the time for all "))
      << "cut to 16";
  // A short key is padded with zero bytes: "abc" is "abc\0\0\0\0\0"; 12 bytes pad K2 likewise.
  const std::string plain = "sixteen bytes!!!";
  EXPECT_EQ(DescriptorEncipher("abc", plain),
            DescriptorEncipher(std::string("abc\0\0\0\0\0", 8), plain));
  EXPECT_EQ(DescriptorEncipher("tablet517093", plain),
            DescriptorEncipher(std::string("tablet517093\0\0\0\0", 16), plain));
  EXPECT_NE(DescriptorEncipher("tablet517093", plain), DescriptorEncipher("tablet51", plain));
  EXPECT_EQ(DescriptorDecipher("tablet517093", plain.substr(0, 7)), "") << "no whole block";
  EXPECT_EQ(DescriptorDecipher("tablet517093", DescriptorEncipher("tablet517093", plain) + "tail"),
            plain)
      << "a trailing partial block is dropped";
}

TEST(UpdateDescriptor, DecodedAndRead) {
  const std::string xml =
      "<?xml version=\"1.0\"?><update version=\"120\"><VER_MSG1 value=\"Faster carving\"/>"
      "<OTHER value=\"ignored\"/><VER_MSG2 value=\"WeChat 8 voice notes\"/>"
      "<VER_FULLPATH>https://example.org/tarsenkit_0.1.20_amd64.deb</VER_FULLPATH></update>";
  const std::string hex = EncodeDescriptor(xml);
  EXPECT_EQ(hex.size() % 16, 0u);
  EXPECT_EQ(DecodeDescriptor(hex), xml) << "zero padding ends the text";
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(DecodeDescriptor(lower + "7"), xml) << "either case; an odd last digit is ignored";
  EXPECT_EQ(DecodeDescriptor(""), "");
  EXPECT_EQ(DecodeDescriptor("zz" + hex), "") << "not hexadecimal";

  const auto descriptor = ParseDescriptor(DecodeDescriptor(hex));
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->newestBuild, 120u);
  EXPECT_EQ(descriptor->message, "Faster carving\r\nWeChat 8 voice notes\r\n");
  EXPECT_EQ(descriptor->fullPackageAddress, "https://example.org/tarsenkit_0.1.20_amd64.deb");
  EXPECT_FALSE(ParseDescriptor("not xml <"));
  EXPECT_EQ(ParseDescriptor("<u/>")->newestBuild, 0u) << "no version";

  EXPECT_EQ(HexEncodeBytes("ab"), "6162");
  EXPECT_EQ(HexEncodeBytes("数"), "E695B0");
}

TEST(UpdateEntry, BuildMessageAddress) {
  struct Case {
    const char* value;
    bool applies;
  };
  const Case kCases[] = {
      {"101*New version*https://x", true}, {"100*New version*https://x", false},
      {"99*New version*https://x", false}, {"101**https://x", false},
      {"101*New version*", false},         {"*New version*https://x", false},
      {"101*New version", false},          {"", false},
      {"99999999999*msg*addr", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    std::string message, address;
    EXPECT_EQ(ParseUpdateEntry(c.value, 100, message, address), c.applies);
  }
}

// UTF-16LE soft-settings text with a byte-order mark and CR LF line ends.
std::string SoftText(const std::vector<std::string>& lines) {
  std::string text = "\xFF\xFE";
  for (const std::string& line : lines) {
    for (char c : line + "\r\n") {
      text += c;
      text += '\0';
    }
  }
  return text;
}

UpdateTimings Quick() {
  UpdateTimings timings;
  timings.http.connectTimeout = std::chrono::milliseconds(2000);
  timings.http.idleTimeout = std::chrono::milliseconds(2000);
  timings.http.retryPause = std::chrono::milliseconds(10);
  timings.emptyPause = std::chrono::milliseconds(10);
  return timings;
}

TEST(UpdateNotice, FromTheFetchedSoftSettings) {
  const std::string build = std::to_string(ProgramBuildNumber());
  const std::string next = std::to_string(ProgramBuildNumber() + 1);
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int state;
    const char* message;
  };
  const Case kCases[] = {
      {"offered",
       {"Default-NeedUpdate: " + next + "*Update offered*https://u/offered"},
       UpdateNotice::kOffered,
       "Update offered"},
      {"required",
       {"Default-MustUpdate: " + next + "*Update required*https://u/required"},
       UpdateNotice::kRequired,
       "Update required"},
      {"required of the running build",
       {"Default-MustUpdate: " + build + "*Same*https://u/same"},
       UpdateNotice::kNone,
       ""},
      {"both apply: required wins",
       {"Default-NeedUpdate: " + next + "*Offered*https://u/o",
        "Default-MustUpdate: " + next + "*Required*https://u/r"},
       UpdateNotice::kRequired,
       "Required"},
      {"the version's own line wins",
       {"Default-NeedUpdate: " + next + "*Default line*https://u/d",
        "0.1.0-NeedUpdate: " + build + "*Version line*https://u/v"},
       UpdateNotice::kNone,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    DiagTestEnv env;
    ResetUpdateNotice();
    CHttpServer server;
    server.Route("/soft.txt", {200, SoftText(c.lines)});
    env.SetBase("WebParam", server.Url("/soft.txt"));
    EXPECT_TRUE(CheckUpdateNotice(Quick()));
    EXPECT_EQ(server.Requests("/soft.txt"), 1);
    const UpdateNotice notice = TakeUpdateNotice();
    EXPECT_EQ(notice.state, c.state);
    EXPECT_EQ(notice.message, c.message);
    EXPECT_EQ(TakeUpdateNotice().state, UpdateNotice::kNone) << "handed over once";
  }
}

TEST(UpdateNotice, EmptyAnswersRetriedFiveTimesAndFailuresLeaveNoNotice) {
  DiagTestEnv env;
  ResetUpdateNotice();
  CHttpServer server;
  server.Route("/empty.txt", {200, ""});
  server.Route("/bom-only.txt", {200, "\xFF\xFE"});
  server.Route("/gone.txt", {500, SoftText({"Default-MustUpdate: 999999*x*https://u"})});
  for (const char* path : {"/empty.txt", "/bom-only.txt", "/gone.txt"}) {
    SCOPED_TRACE(path);
    env.SetBase("WebParam", server.Url(path));
    EXPECT_FALSE(CheckUpdateNotice(Quick()));
    EXPECT_EQ(server.Requests(path), 5);
    EXPECT_EQ(TakeUpdateNotice().state, UpdateNotice::kNone);
  }
}

TEST(UpdateNotice, LinksCollected) {
  DiagTestEnv env;
  CHttpServer server;
  server.Route("/soft.txt",
               {200, SoftText({"Default-Link1: Forum*https://forum.example.org",
                               "Default-Link2: Release notes", "Default-Link4: a*b*c"})});
  env.SetBase("WebParam", server.Url("/soft.txt"));
  EXPECT_TRUE(CheckUpdateNotice(Quick()));
  const auto links = UpdateLinks();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0], (std::pair<std::string, std::string>{"Forum", "https://forum.example.org"}));
  EXPECT_EQ(links[1], (std::pair<std::string, std::string>{"Release notes", ""}));
  EXPECT_EQ(links[2], (std::pair<std::string, std::string>{"a", "b*c"}));
}

TEST(UpdateNotice, NothingFetchedWithoutAnAddressOrServer) {
  DiagTestEnv env;
  ResetUpdateNotice();
  CHttpServer server;
  EXPECT_EQ(SoftSettingsAddress(), "") << "the shipped settings name no server";
  EXPECT_FALSE(CheckUpdateNotice(Quick()));
  EXPECT_EQ(DescriptorAddress(), "");
  const UpdateOffer offer = CheckUpdateDescriptor(Quick());
  EXPECT_FALSE(offer.found);
  EXPECT_EQ(offer.error, "no update server is configured");
  EXPECT_EQ(server.TotalRequests(), 0);
}

struct FakePrompter : IUpdatePrompter {
  bool answer = true;
  std::vector<std::string> calls;
  bool Ask(const std::string& caption, const std::string& text, bool twoButtons) override {
    calls.push_back((twoButtons ? "ask2 " : "ask1 ") + caption + ": " + text);
    return answer;
  }
  void OpenAddress(const std::string& address) override { calls.push_back("open " + address); }
  void Quit() override { calls.push_back("quit"); }
};

TEST(UpdateNotice, ShownOnce) {
  DiagTestEnv env;
  using Calls = std::vector<std::string>;
  FakePrompter yes;
  ShowUpdateNotice({UpdateNotice::kOffered, "New build", "https://u"}, yes);
  EXPECT_EQ(yes.calls, (Calls{"ask2 提示: New build", "open https://u"}));
  FakePrompter no;
  no.answer = false;
  ShowUpdateNotice({UpdateNotice::kOffered, "New build", "https://u"}, no);
  EXPECT_EQ(no.calls, (Calls{"ask2 提示: New build"}));
  FakePrompter required;
  required.answer = false;
  ShowUpdateNotice({UpdateNotice::kRequired, "Must", "https://m"}, required);
  EXPECT_EQ(required.calls, (Calls{"ask1 提示: Must", "open https://m", "quit"}));
  FakePrompter none;
  ShowUpdateNotice({}, none);
  EXPECT_TRUE(none.calls.empty());
}

TEST(UpdateDescriptorCheck, OfferedOnlyForANewerBuildWithAPackage) {
  DiagTestEnv env;
  CHttpServer server;
  const std::string path = "/update.asp?v=" + ProgramFileVersion();
  env.SetBase("UpdateServer", server.Url("/ "));
  EXPECT_EQ(DescriptorAddress(), server.Url(path)) << "spaces and the trailing slash dropped";
  struct Case {
    const char* what;
    uint32_t build;
    const char* package;
    bool found;
  };
  const Case kCases[] = {
      {"newer build", ProgramBuildNumber() + 1, "https://example.org/p.deb", true},
      {"same build", ProgramBuildNumber(), "https://example.org/p.deb", false},
      {"newer build without a package", ProgramBuildNumber() + 1, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    server.Route(path, {200, EncodeDescriptor("<u version=\"" + std::to_string(c.build) +
                                              "\"><VER_MSG value=\"News\"/><VER_FULLPATH>" +
                                              c.package + "</VER_FULLPATH></u>")});
    const UpdateOffer offer = CheckUpdateDescriptor(Quick());
    EXPECT_EQ(offer.found, c.found) << offer.error;
    EXPECT_EQ(offer.newestBuild, c.build);
    if (c.found) {
      EXPECT_NE(offer.prompt.find("\r\n\r\nNews\r\n\r\n"), std::string::npos) << offer.prompt;
      EXPECT_TRUE(offer.updater.empty()) << "no updater beside the test program";
    }
  }
  server.Route(path, {200, "00112233"});
  EXPECT_FALSE(CheckUpdateDescriptor(Quick()).found) << "not XML after deciphering";
  server.Route(path, {404, ""});
  EXPECT_FALSE(CheckUpdateDescriptor(Quick()).found);
}

}  // namespace
}  // namespace tarsen
