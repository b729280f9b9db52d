// The chat web site. The page skeletons are the templates in skin/html (compiled in); the rows are
// built here with the "wx-" and "nav-" classes of the assets' stylesheets. Links between the pages
// are relative and percent-encoded, so the site opens from disk wherever it is copied.
#include "report/ChatSite.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>

#include "core/TextConv.h"
#include "report/AssetsArchive.h"
#include "report/HtmlText.h"
#include "report/SafeNames.h"

namespace tarsen {

std::string_view ChatNavigationTemplate();
std::string_view ChatFramesetTemplate();
std::string_view ChatPageTemplate();

namespace {

namespace fs = std::filesystem;

constexpr size_t kTitleCodePoints = 64;
constexpr const char* kAssetsFolder = "assets";
constexpr const char* kNavigationPage = "navigation.html";
constexpr const char* kContactIcon = "images/contact_20.png";
constexpr const char* kGroupIcon = "images/group_20.png";
constexpr const char* kPictureErrorIcon = "../assets/images/pic_error.png";

bool IsWebAddress(std::string_view text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

std::string PageFile(const std::string& pageName, size_t index) {
  return SanitizeFileName(index == 0 ? pageName + ".html"
                                     : pageName + "_" + std::to_string(index + 1) + ".html");
}

size_t PageCount(int messages) {
  const size_t count = messages < 0 ? 0 : static_cast<size_t>(messages);
  return count == 0 ? 1 : (count + kChatMessagesPerPage - 1) / kChatMessagesPerPage;
}

// A file extension for a copy whose name has none, from the first bytes of the file (stored backup
// files carry no extension; a browser opens a picture or a sound by it).
std::string SniffExtension(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  const std::string_view bytes(head, static_cast<size_t>(in.gcount()));
  if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return ".jpg";
  if (bytes.rfind("\x89PNG", 0) == 0) return ".png";
  if (bytes.rfind("GIF8", 0) == 0) return ".gif";
  if (bytes.rfind("BM", 0) == 0) return ".bmp";
  if (bytes.rfind("RIFF", 0) == 0 && bytes.substr(8, 4) == "WEBP") return ".webp";
  if (bytes.rfind("RIFF", 0) == 0 && bytes.substr(8, 4) == "WAVE") return ".wav";
  if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") return ".mp4";
  if (bytes.rfind("#!AMR", 0) == 0) return ".amr";
  return "";
}

std::string EncodeCsv(const std::string& text, CsvEncoding encoding) {
  switch (encoding) {
    case CsvEncoding::kUtf8Bom:
      return "\xEF\xBB\xBF" + SanitizeUtf8(text);
    case CsvEncoding::kUtf8:
      return SanitizeUtf8(text);
    case CsvEncoding::kGbk:
      return Utf8ToGbk(text);
  }
  return text;
}

}  // namespace

std::string ChatTitle(std::string_view title) {
  return SanitizeFileName(FirstCodePoints(SanitizeFileName(title), kTitleCodePoints));
}

CChatSite::CChatSite(CExportWriter& writer, ChatSiteApp app, bool deletedOnly)
    : m_writer(writer), m_app(std::move(app)), m_deletedOnly(deletedOnly) {
  const std::string& title = writer.Names().title;
  const std::string& appName = writer.Names().app;
  m_frameset =
      FillPage(ChatFramesetTemplate(),
               {{"$SiteTitle", EscapeHtml(LangWithName("ChatSiteTitle", "All %s", title))}});
  m_navigation =
      FillPage(ChatNavigationTemplate(),
               {{"$Contacts", EscapeHtml(LangWithName("ChatNavContacts", "%s Contacts", appName))},
                {"$MessageCount", EscapeHtml(LangOr("ChatNavCount", "Messages"))}});
}

bool CChatSite::Stopped() {
  IExportProgress* progress = m_writer.Progress();
  if (!progress || !progress->StopRequested()) return false;
  if (m_ok) m_writer.NoteFailure("stopped");
  m_ok = false;
  return true;
}

std::string CChatSite::LangOr(const std::string& key, std::string_view fallback) const {
  std::string text = m_writer.LangText(key);
  return text.empty() ? std::string(fallback) : text;
}

std::string CChatSite::LangWithName(const std::string& key, std::string_view fallback,
                                    std::string_view name) const {
  std::string text = LangOr(key, fallback);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

void CChatSite::Install(CExportWriter& writer, std::shared_ptr<CChatSite> site) {
  writer.SetChatReportWriter(
      [site](CExportWriter&, const fs::path& web) { return site->WriteChatReport(web); });
}

bool CChatSite::Listed(const BaseItem& message) const {
  return !m_deletedOnly || message.m_deleted != 0;
}

void CChatSite::AddConversationEntry(ChatConversation conversation) {
  Entry entry;
  const std::string base = ChatTitle(conversation.title);
  std::string title = base;
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const Entry& other : m_entries) taken = taken || other.title == title;
    if (!taken) break;
    title = ChatTitle(FirstCodePoints(base, kTitleCodePoints - 5) + "(" + std::to_string(n) + ")");
  }
  entry.title = title;
  entry.pageName = SanitizeFileName(title + m_writer.LangText("De") + m_writer.Names().title);
  if (conversation.record) {
    for (const BaseItem* message : conversation.record->m_children) {
      if (!message || !Listed(*message)) continue;
      ++entry.messages;
      if (IsDeletedRecord(*message)) ++entry.deleted;
    }
  }
  const bool markDeleted =
      entry.deleted > 0 || (conversation.record && conversation.record->m_deleted);

  std::string count = "[" + std::to_string(entry.messages);
  if (markDeleted) count += "/" + std::to_string(entry.deleted);
  count += "]";
  const std::string folder = UrlPathSegment(entry.title);
  const std::string icon = conversation.group ? kGroupIcon : kContactIcon;
  std::string& rows = m_navigationRows;
  rows += " <a class=\"nav-row nav-trow";
  if (conversation.group) rows += " nav-group";
  if (markDeleted) rows += " nav--deleted";
  rows += "\" href=\"../" + folder + "/" + UrlPathSegment(PageFile(entry.pageName, 0)) +
          "\" target=\"showframe\">";
  rows +=
      "<span class=\"nav-cell nav-logo\"><img src=\"" + icon + "\" data-fallback=\"" + icon + "\"";
  if (IsWebAddress(conversation.avatar)) {
    rows += " data-src=\"" + EscapeHtml(conversation.avatar) + "\"";
  }
  rows += " alt=\"\"></span><span class=\"nav-cell nav-name\">" + EscapeHtml(entry.title);
  if (conversation.group)
    rows += "<span class=\"nav-badge\">" + EscapeHtml(LangOr("ChatNavGroup", "Group")) + "</span>";
  rows += "</span><span class=\"nav-cell nav-count\">" + count + "</span></a>\n";
  const size_t pages = PageCount(entry.messages);
  if (pages > 1) {
    // A long conversation is split; each of its pages is reachable from here.
    rows += " <div class=\"nav-pages\">";
    for (size_t index = 0; index < pages; ++index) {
      rows += "<a href=\"../" + folder + "/" + UrlPathSegment(PageFile(entry.pageName, index)) +
              "\" target=\"showframe\">" + std::to_string(index + 1) + "</a>";
    }
    rows += "</div>\n";
  }
  if (m_entries.empty()) {
    m_frameset = FillPage(
        m_frameset, {{"$FirstPage", folder + "/" + UrlPathSegment(PageFile(entry.pageName, 0))}});
  }
  entry.conversation = std::move(conversation);
  m_entries.push_back(std::move(entry));
}

bool CChatSite::Write(const fs::path& file, std::string_view bytes) {
  std::string error;
  if (WriteWholeFile(file, bytes, error)) {
    m_writer.NoteWritten(file);
    return true;
  }
  m_writer.NoteFailure(error);
  m_ok = false;
  return false;
}

int CChatSite::WriteChatReport(const fs::path& web) {
  std::string accountName =
      m_app.ownerName.empty() ? std::string() : SanitizeFileName(m_app.ownerName);
  if (accountName.empty() || accountName == "_") {
    const std::string unknown = m_writer.LangText("LocalUnknownUser");
    accountName = SanitizeFileName(unknown.empty() ? "LocalUnknownUser" : unknown);
  }
  const fs::path account = web / accountName;
  std::error_code ec;
  fs::create_directories(account, ec);
  if (ec) {
    m_writer.NoteFailure(account.string() + ": " + ec.message());
    return 0;
  }
  fs::path csvAccount;
  if (m_writer.Formats().csv) {
    const std::string csvFolder = m_writer.LangText("FormFormat");
    csvAccount = (csvFolder.empty() ? m_writer.ExportFolder()
                                    : m_writer.ExportFolder() / SanitizeFileName(csvFolder)) /
                 accountName;
  }

  if (m_entries.empty()) m_frameset = FillPage(m_frameset, {{"$FirstPage", "about:blank"}});
  Write(account / SanitizeFileName(m_writer.LangText("All") + m_writer.Names().title + ".html"),
        m_frameset);

  const fs::path assets = account / kAssetsFolder;
  std::string error;
  fs::create_directories(assets, ec);
  if (ec || !UnpackArchive(ChatAssetsArchive(), assets, error)) {
    m_writer.NoteFailure(ec ? assets.string() + ": " + ec.message() : error);
    return 0;
  }
  m_writer.SetProgress(70);
  Write(assets / kNavigationPage, FillPage(m_navigation, {{"$ListContent", m_navigationRows}}));

  const double share = 30.0 / (static_cast<double>(m_entries.size()) + 0.00001) / 2.0;
  for (const Entry& entry : m_entries) {
    if (Stopped()) break;
    WriteConversation(entry, account, csvAccount);
    m_writer.AddProgress(share);
    m_writer.AddProgress(share);
  }
  return m_ok ? 1 : 0;
}

std::string CChatSite::MediaLink(const ChatMessage& message, const fs::path& folder,
                                 const std::string& annex) {
  if (IsWebAddress(message.media)) return EscapeHtml(message.media);
  const fs::path source(message.media);
  std::string name = message.mediaName.empty() ? source.filename().string() : message.mediaName;
  name = SanitizeFileName(name);
  if (fs::path(name).extension().empty()) name += SniffExtension(source);
  const fs::path annexFolder = folder / annex;
  std::error_code ec;
  fs::create_directories(annexFolder, ec);
  const fs::path target = annexFolder / name;
  // Two messages naming the same file share one copy; a copy is never replaced.
  if (!fs::exists(target, ec)) {
    fs::copy_file(source, target, fs::copy_options::skip_existing, ec);
    if (ec) {
      m_writer.NoteFailure(source.string() + " -> " + target.string() + ": " + ec.message());
      m_ok = false;
    } else {
      m_writer.NoteWritten(target);
    }
  }
  return UrlPathSegment(annex) + "/" + UrlPathSegment(name);
}

std::string CChatSite::MessageRow(const ChatMessage& message, const BaseItem& record,
                                  const fs::path& folder, const std::string& annex) {
  const bool deleted = IsDeletedRecord(record);
  // Earlier versions of live messages and rows of a damaged database are not deletions: they say
  // what they are and where they were found, without the deleted mark.
  const bool otherState = !deleted && record.m_state != RecordState::kLive;
  std::string row = "<div class=\"wx-row wx-sys-row wx-sys-row-v2 wx-sys-row--date\"><span>" +
                    EscapeHtml(FormatRecordTime(message.time)) + "</span></div>\n";
  row += "<div class=\"wx-row wx-msg-row wx-msg-row--";
  row += message.fromOwner ? "me" : "other";
  if (deleted) row += " wx-msg-row--delete";
  row += "\"><div class=\"wx-msg__user-logo\"><img src=\"../assets/";
  row += kContactIcon;
  row += "\" data-fallback=\"../assets/";
  row += kContactIcon;
  row += "\"";
  if (IsWebAddress(message.senderAvatar)) {
    row += " data-src=\"" + EscapeHtml(message.senderAvatar) + "\"";
  }
  row += " alt=\"\"></div><div class=\"wx-msg__main\"><div class=\"wx-msg__user-name\">" +
         EscapeHtml(message.senderName) + "</div><div class=\"wx-msg__line\">";

  if (message.kind == ChatMessageKind::kText || message.media.empty()) {
    row += "<div class=\"wx-msg__bubble\"><span>" + message.html + "</span></div>";
  } else if (message.kind == ChatMessageKind::kPicture) {
    const std::string link = MediaLink(message, folder, annex);
    row += "<div class=\"wx-msg__bubble wx-msg-img wx-msg-img--plain\"><a href=\"" + link +
           "\" target=\"_blank\"><div class=\"wx-msg-img__bg\"><img src=\"" + link +
           "\" data-fallback=\"" + kPictureErrorIcon + "\" alt=\"\"></div></a></div>";
  } else {
    const std::string link = MediaLink(message, folder, annex);
    const char* icon = message.kind == ChatMessageKind::kVoice   ? "sound_L.png"
                       : message.kind == ChatMessageKind::kVideo ? "video_L.png"
                                                                 : "acc_L.png";
    std::string shown =
        message.mediaName.empty() ? fs::path(message.media).filename().string() : message.mediaName;
    row += "<div class=\"wx-msg__bubble\"><a class=\"wx-msg-media\" href=\"" + link +
           "\" target=\"_blank\"><img src=\"../assets/images/" + icon + "\" alt=\"\"><span>" +
           EscapeHtml(SanitizeUtf8(shown)) + "</span></a>";
    if (message.kind == ChatMessageKind::kVoice) {
      row += "<audio class=\"wx-msg-audio\" controls preload=\"metadata\" src=\"" + link +
             "\"></audio>";
    }
    row += "</div>";
  }
  if (deleted) {
    const std::string word = m_writer.LangText("Deleted");
    row += "<i class=\"wx-state wx-state--deleted\">" +
           EscapeHtml(word.empty() ? "deleted" : word) + "</i>";
  }
  row += "</div>";
  if (deleted || otherState) {
    const std::string label = m_writer.LangText("FoundAt");
    std::string where = message.foundIn.empty() ? std::string("unknown") : message.foundIn;
    if (otherState) where = std::string(RecordStateText(record)) + ", " + where;
    row += "<div class=\"wx-msg__origin\">" + EscapeHtml(label.empty() ? "Found at" : label) +
           ": " + EscapeHtml(where) + "</div>";
  }
  row += "</div></div>\n";
  return row;
}

int CChatSite::WriteConversation(const Entry& entry, const fs::path& account,
                                 const fs::path& csvAccount) {
  const fs::path folder = account / entry.title;
  const std::string annex = SanitizeFileName(m_writer.Names().app + m_writer.LangText("Annex"));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    m_writer.NoteFailure(folder.string() + ": " + ec.message());
    m_ok = false;
    return 0;
  }

  // The CSV file repeats the category file's columns for this conversation; its last column says
  // where each recovered message was found.
  std::string csv;
  const bool writeCsv = !csvAccount.empty() && m_app.kind;
  if (writeCsv) {
    CExportWriter header(CategoryLabel{}, nullptr, m_writer.Lang());
    BeginRecords(header, *m_app.kind, 1);
    csv = header.CsvText();
  }
  const ColumnContext context{entry.conversation.record, &m_writer.Lang()};

  std::vector<const BaseItem*> messages;
  if (entry.conversation.record) {
    for (const BaseItem* message : entry.conversation.record->m_children) {
      if (message && Listed(*message)) messages.push_back(message);
    }
  }
  const size_t pages = PageCount(static_cast<int>(messages.size()));
  const std::string title = EscapeHtml(entry.pageName);
  for (size_t index = 0; index < pages; ++index) {
    std::string links;
    if (pages > 1) {
      links = "<div class=\"wx-pages\">";
      for (size_t other = 0; other < pages; ++other) {
        const std::string number = std::to_string(other + 1);
        links += other == index ? "<b>" + number + "</b>"
                                : "<a href=\"" + UrlPathSegment(PageFile(entry.pageName, other)) +
                                      "\">" + number + "</a>";
      }
      links += "</div>";
    }
    std::string rows;
    const size_t end = std::min(messages.size(), (index + 1) * kChatMessagesPerPage);
    for (size_t i = index * kChatMessagesPerPage; i < end; ++i) {
      // Each message may copy a media file: a stop is heard between them.
      if (Stopped()) return 0;
      const BaseItem& record = *messages[i];
      ChatMessage message = m_app.describe ? m_app.describe(record) : ChatMessage{};
      const bool deleted = IsDeletedRecord(record);
      rows += MessageRow(message, record, folder, annex);
      if (!writeCsv) continue;
      bool first = true;
      for (const RecordColumn& column : m_app.kind->columns) {
        if (!(column.outputs & kInTable)) continue;
        std::string text =
            CellText(column.value ? column.value(record, context) : CellValue(), column.type);
        // One message is one line of the file.
        std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
        csv += (first ? "" : ",") + CsvField(text, column.type == ColumnType::kText);
        first = false;
      }
      csv += ',';
      if (deleted) {
        csv += CsvField(message.foundIn.empty() ? "deleted" : "deleted: " + message.foundIn, false);
      } else if (record.m_state != RecordState::kLive) {
        csv += CsvField(
            RecordStateText(record) + (message.foundIn.empty() ? "" : ": " + message.foundIn),
            false);
      }
      csv += "\r\n";
    }
    const std::string page = FillPage(
        ChatPageTemplate(),
        {{"$Title", title},
         {"$BrowserNotice", EscapeHtml(LangOr("ChatBrowserNotice",
                                              "For the best view of this chat history, open the "
                                              "page in a recent browser."))},
         {"$PageLinks", links},
         {"$MessageList", rows}});
    Write(folder / PageFile(entry.pageName, index), page);
  }

  if (writeCsv) {
    const fs::path csvFolder = csvAccount / entry.title;
    fs::create_directories(csvFolder, ec);
    if (ec) {
      m_writer.NoteFailure(csvFolder.string() + ": " + ec.message());
      m_ok = false;
      return 0;
    }
    Write(csvFolder / SanitizeFileName(entry.title + m_writer.LangText("De") +
                                       m_writer.Names().fileName + ".csv"),
          EncodeCsv(csv, m_writer.Encoding()));
  }
  return 1;
}

}  // namespace tarsen
