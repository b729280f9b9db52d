// The chat web site of a WeChat or QQ export: a frameset page, a navigation page listing the
// conversations with their message counts, one chat-bubble page per conversation (split into
// linked pages when it is long) with its media copied beside it, one CSV file per conversation,
// and the stylesheets, script and icons unpacked from the assets archive. The app's export code
// describes each message in app-neutral terms (ChatMessage); everything written from data is
// escaped, and every file name taken from data is cleaned so nothing lands outside the export.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/BaseItem.h"
#include "report/ExportWriter.h"
#include "report/RecordColumns.h"

namespace tarsen {

enum class ChatMessageKind { kText, kPicture, kVoice, kVideo, kFile };

// One message as the site shows it.
struct ChatMessage {
  double time = 0.0;         // Unix seconds (as BaseItem::m_time)
  std::string senderName;    // plain text
  std::string senderAvatar;  // an http(s) address of the small avatar; anything else is ignored
  bool fromOwner = false;    // sent by the exported account: shown on the right
  ChatMessageKind kind = ChatMessageKind::kText;
  std::string html;  // text messages: the content as HTML the app made safe (text escaped)
  // Other kinds: an http(s) address (linked as it is) or a local file (copied beside the page).
  std::string media;
  // The name the copy gets; empty: the local file's own name. Cleaned before use.
  std::string mediaName;
  // Where a recovered message was found (database page and offset, log frame, full-text index,
  // session file); shown beside the bubble of a deleted message and in the CSV's last column.
  std::string foundIn;
};

// What the app tells the site about its messages. `describe` is called once per message while the
// pages are written, on the export thread.
struct ChatSiteApp {
  std::string ownerName;             // the exported account's nickname; may be empty
  const RecordKind* kind = nullptr;  // columns of a message: the CSV files
  std::function<ChatMessage(const BaseItem& message)> describe;
};

// One conversation of the export.
struct ChatConversation {
  const FriendItem* record = nullptr;  // its messages are record->m_children, oldest first
  std::string title;                   // the app's title for it (see ChatTitle)
  std::string avatar;                  // small-avatar address; empty: the default icon
  bool group = false;                  // a group chat or chat room
};

// What a chat category's export calls once the export folder is made: prepares the site of the
// conversations in `selection` and installs it into `writer` (SaveExport then writes it).
using ChatSiteInstaller = void (*)(CExportWriter& writer, const ItemList& selection,
                                   bool deletedOnly);

// Messages of one conversation page: about 0.6 MB of HTML, which a browser opens in well under a
// second (scripts/chat_screenshots.sh --measure gives the figures).
constexpr size_t kChatMessagesPerPage = 1000;

// A title as the site names folders and pages after it: cleaned as every file name and cut to 64
// characters (code points, never inside one).
std::string ChatTitle(std::string_view title);

class CChatSite {
 public:
  // Prepares the frameset and navigation pages of `writer`'s category. With `deletedOnly` only
  // deleted messages are listed, written and counted.
  CChatSite(CExportWriter& writer, ChatSiteApp app, bool deletedOnly);

  // Adds a conversation: its navigation row (message count, deleted count) and its entry. A
  // title another conversation of the export already has gets "(2)", "(3)" ... so that no page
  // replaces another's.
  void AddConversationEntry(ChatConversation conversation);

  // Writes the site into `web` (the export's web folder): <account>/<All><title>.html (the
  // frameset), <account>/assets/ (unpacked, with navigation.html), and per conversation
  // <account>/<title>/<page>.html (<page>_2.html ... for long ones) with its media in
  // <account>/<title>/<app><Annex>/, and <export>/<FormFormat>/<account>/<title>/<title><De><file
  // name>.csv. Returns 1 when every file was written, 0 when any could not be (the rest is still
  // written; the writer's LastError names the first failure).
  int WriteChatReport(const std::filesystem::path& web);

  // Installs WriteChatReport as `writer`'s chat report, keeping `site` alive with it.
  static void Install(CExportWriter& writer, std::shared_ptr<CChatSite> site);

  // The titles and page names given so far, in order (the site's entries).
  struct Entry {
    ChatConversation conversation;
    std::string title;     // after ChatTitle and de-duplication
    std::string pageName;  // title, "De", category title
    int messages = 0;
    int deleted = 0;
  };
  const std::vector<Entry>& Entries() const { return m_entries; }
  const std::string& NavigationRows() const { return m_navigationRows; }

 private:
  bool Listed(const BaseItem& message) const;
  // True once the user asked the export to stop; the site is then left as written so far and the
  // export fails with "stopped".
  bool Stopped();
  // The language's text of `key`, or `fallback` where it has none; LangWithName puts `name` in
  // place of its "%s".
  std::string LangOr(const std::string& key, std::string_view fallback) const;
  std::string LangWithName(const std::string& key, std::string_view fallback,
                           std::string_view name) const;
  int WriteConversation(const Entry& entry, const std::filesystem::path& account,
                        const std::filesystem::path& csvAccount);
  std::string MessageRow(const ChatMessage& message, const BaseItem& record,
                         const std::filesystem::path& folder, const std::string& annex);
  std::string MediaLink(const ChatMessage& message, const std::filesystem::path& folder,
                        const std::string& annex);
  bool Write(const std::filesystem::path& file, std::string_view bytes);

  CExportWriter& m_writer;
  ChatSiteApp m_app;
  bool m_deletedOnly;
  std::string m_frameset;
  std::string m_navigation;
  std::string m_navigationRows;
  std::vector<Entry> m_entries;
  bool m_ok = true;
};

}  // namespace tarsen
