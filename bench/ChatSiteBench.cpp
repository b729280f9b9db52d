// The chat web site at scale, and a WeChat backup to look at it with.
//   bench_chatsitebench site OUT [MESSAGES]  writes the site of one conversation of MESSAGES
//       (default 100000) messages into OUT and prints the pages' count and weight and the time
//       taken; scripts/chat_screenshots.sh then measures how long a browser takes to open a page.
//   bench_chatsitebench fixture BACKUP PICTURE  builds the WeChat account backup of the fixtures
//       with a real picture (PICTURE) and a real SILK voice note in place of their stand-ins.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "report/ChatSite.h"
#include "tests/voice/VoiceSamples.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WeChatFixture.h"
#include "tools/fixtures/WeChatMessageFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace tarsen;

int WriteBigSite(const fs::path& out, size_t count) {
  FriendItem conversation;
  std::vector<std::unique_ptr<BaseItem>> messages;
  for (size_t i = 0; i < count; ++i) {
    auto message = std::make_unique<BaseItem>();
    message->m_time = 1600000000.0 + static_cast<double>(i) * 37;
    message->m_deleted = i % 50 == 0;
    conversation.m_children.push_back(message.get());
    messages.push_back(std::move(message));
  }
  CExportWriter writer({2, "WxChatRecord", "Wx", "WxChatRecord", true}, nullptr, {});
  if (!BeginExport(writer, out, "Bench")) {
    std::fprintf(stderr, "%s\n", writer.LastError().c_str());
    return 1;
  }
  ChatSiteApp app;
  app.ownerName = "Owner";
  app.describe = [](const BaseItem& record) {
    ChatMessage m;
    m.time = record.m_time;
    const bool mine = static_cast<int64_t>(record.m_time) % 3 == 0;
    m.fromOwner = mine;
    m.senderName = mine ? "我自己" : "张三[老张]";
    m.senderAvatar = "http://wx.qlogo.cn/mmhead/ver_1/abcdefghijklmnopqrstuvwxyz/132";
    m.html = "今天下午三点在老地方见，记得带上那份文件 &amp; the printed slides, thanks!";
    if (record.m_deleted) m.foundIn = "MM.sqlite: page 1234 offset 5054464 freeblock";
    return m;
  };
  const auto start = std::chrono::steady_clock::now();
  auto site = std::make_shared<CChatSite>(writer, app, false);
  site->AddConversationEntry({&conversation, "Big", "", false});
  CChatSite::Install(writer, site);
  const int saved = SaveExport(writer);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!saved) {
    std::fprintf(stderr, "%s\n", writer.LastError().c_str());
    return 1;
  }
  uintmax_t pages = 0, largest = 0, total = 0;
  fs::path first;
  for (const fs::path& file : writer.WrittenFiles()) {
    if (file.extension() != ".html" || file.parent_path().filename() != "Big") continue;
    const uintmax_t size = fs::file_size(file);
    ++pages;
    total += size;
    largest = std::max(largest, size);
    if (first.empty() || file.filename().string().size() < first.filename().string().size())
      first = file;
  }
  std::printf("messages %zu, per page %zu, pages %ju\n", count, kChatMessagesPerPage, pages);
  std::printf("page weight: largest %.2f MB, average %.2f MB, all pages %.1f MB\n",
              static_cast<double>(largest) / 1e6, static_cast<double>(total) / pages / 1e6,
              static_cast<double>(total) / 1e6);
  std::printf("site written in %.2f s\n", seconds);
  std::printf("first page: %s\n", first.c_str());
  return 0;
}

int WriteFixture(const fs::path& backup, const fs::path& picture) {
  const fs::path folder = fixtures::BuildWeChatMessagesBackup(backup);
  const std::string domain = "AppDomain-com.tencent.xin";
  const std::string documents = "Documents/" + fixtures::WxMd5Hex("wxid_alpha01") + "/";
  const std::string friendKey = fixtures::WxMd5Hex("wxid_friend1");
  auto stored = [&](const std::string& relative) {
    const std::string id = fixtures::BackupFileIdOf(domain, documents + relative);
    return folder / id.substr(0, 2) / id;
  };
  // The stand-in bytes of the fixture become a picture a browser shows and a voice note the
  // converter turns into a WAV a browser plays.
  const std::string image = fixtures::ReadFileBytes(picture);
  for (const char* name : {"4.pic", "4.pic_hd", "4.pic_thum"}) {
    fixtures::WriteFileBytes(stored("Img/" + friendKey + "/" + name), image);
  }
  const std::vector<int16_t> sweep = testing::ToneSweep(24000, 2.0);
  const std::vector<uint8_t> silk =
      testing::FrameSilk(testing::EncodeSilkPackets(sweep), true, false);
  fixtures::WriteFileBytes(stored("Audio/" + friendKey + "/5.aud"),
                           std::string(silk.begin(), silk.end()));
  std::printf("%s\n", folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "site" && argc >= 3) {
    return WriteBigSite(argv[2], argc > 3 ? std::stoul(argv[3]) : 100000);
  }
  if (mode == "fixture" && argc == 4) return WriteFixture(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: bench_chatsitebench site OUT [MESSAGES]\n"
               "       bench_chatsitebench fixture BACKUP PICTURE\n");
  return 2;
}
