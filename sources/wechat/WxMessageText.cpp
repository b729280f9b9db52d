// The text shown for WeChat message bodies. Calls (<voipinvitemsg><duration>), articles
// (<item>/<newitem> with <title> and <url>), mail (<pushmail>, <subject>, <waplink>) and app
// messages (<appmsg> with <title>, <des>, <url>) are XML read with pugixml; a red-packet notice is
// an HTML fragment shown as its text.
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "report/HtmlText.h"
#include "sources/wechat/WxMedia.h"

namespace tarsen {
namespace {

constexpr const char* kRedPacketMarker = "<img src=\"SystemMessages_HongbaoIcon.png";

struct LinkItem {
  std::string title;
  std::string link;
};

std::string Trimmed(std::string text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

std::string ChildText(const pugi::xml_node& node, const char* name) {
  return Trimmed(node.child(name).text().get());
}

LinkItem ItemOf(const pugi::xml_node& node, const char* titleName, const char* linkName) {
  LinkItem item;
  item.title = ChildText(node, titleName);
  std::string des = ChildText(node, "des");
  if (des.empty()) des = ChildText(node, "digest");
  if (!des.empty() && !item.title.empty()) item.title += "   " + des;
  item.link = ChildText(node, linkName);
  return item;
}

std::vector<LinkItem> FindItems(const pugi::xml_document& document) {
  std::vector<LinkItem> items;
  if (const pugi::xml_node mail = document.select_node("//pushmail").node()) {
    const pugi::xml_node content = mail.child("content");
    LinkItem item;
    item.title = ChildText(content ? content : mail, "subject");
    item.link = ChildText(mail, "waplink");
    if (item.link.empty() && content) item.link = ChildText(content, "waplink");
    items.push_back(item);
    return items;
  }
  for (const pugi::xpath_node& found : document.select_nodes("//item | //newitem")) {
    items.push_back(ItemOf(found.node(), "title", "url"));
  }
  if (!items.empty()) return items;
  if (const pugi::xml_node app = document.select_node("//appmsg").node()) {
    items.push_back(ItemOf(app, "title", "url"));
  }
  return items;
}

std::string CleanLink(std::string link) {
  if (link.rfind("http", 0) == 0) return link;
  const size_t http = link.find("http");
  if (http != std::string::npos) link.erase(0, http);
  const size_t bracket = link.find(']');
  if (bracket != std::string::npos) link.erase(bracket);
  return link;
}

std::string CleanTitle(std::string title) {
  if (!title.empty() && title.front() == '<') {
    title.erase(0, 1);
    if (!title.empty() && title.back() == '>') title.pop_back();
  }
  return title;
}

}  // namespace

std::string MakeLinkHtml(const std::string& address, const std::string& title) {
  const std::string url = address.rfind("http", 0) == 0 ? address : "http://" + address;
  const std::string shownTitle = EscapeHtml(title);
  return "<a href=\"" + EscapeHtml(url) + "\" target=\"_blank\" title=\"" + shownTitle + "\">" +
         shownTitle + "</a><br/>";
}

std::string HtmlToText(std::string_view text) {
  std::vector<std::string> lines;
  std::string run;
  auto endRun = [&] {
    const size_t start = run.find_first_not_of(" \t\r\n");
    if (start != std::string::npos) lines.push_back(run.substr(start));
    run.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      run += text[i++];
      continue;
    }
    endRun();
    for (const char* block : {"script", "style"}) {
      if (text.substr(i + 1, std::char_traits<char>::length(block)) != block) continue;
      const std::string closer = std::string("/") + block + ">";
      const size_t end = text.find(closer, i + 1);
      i = end == std::string_view::npos ? text.size() : end + closer.size();
      break;
    }
    if (i >= text.size() || text[i] != '<') continue;
    int depth = 0;
    for (; i < text.size(); ++i) {
      if (text[i] == '<') ++depth;
      if (text[i] == '>' && --depth == 0) {
        ++i;
        break;
      }
    }
  }
  endRun();
  std::string out;
  for (std::string& line : lines) {
    for (size_t lt = line.find("&lt;"); lt != std::string::npos; lt = line.find("&lt;", lt)) {
      const size_t gt = line.find("&gt;", lt);
      line.erase(lt, gt == std::string::npos ? 4 : gt + 4 - lt);
    }
    for (size_t sp = line.find("&nbsp;"); sp != std::string::npos; sp = line.find("&nbsp;", sp)) {
      line.replace(sp, 6, " ");
    }
    const size_t start = line.find_first_not_of(" \t");
    out += (start == std::string::npos ? std::string() : line.substr(start)) + "\n";
  }
  return out;
}

std::string RenderMessageText(const std::string& text, bool html, std::string_view callLine) {
  // HTML output is placed into pages as it is: every piece of message text in it is escaped.
  const auto shown = [html](const std::string& plain) { return html ? EscapeHtml(plain) : plain; };
  if (text.empty()) return text;
  if (text.find(kRedPacketMarker) != std::string::npos) return shown(HtmlToText(text));
  const size_t start = text.find('<');
  if (start == std::string::npos) return shown(text);
  pugi::xml_document document;
  if (!document.load_buffer(text.data() + start, text.size() - start, pugi::parse_default)) {
    return shown(text);
  }
  if (const pugi::xml_node call = document.select_node("//voipinvitemsg").node()) {
    const std::string seconds = std::to_string(call.child("duration").text().as_int(0));
    std::string line(callLine.empty() ? std::string_view("通话时长：%s 秒") : callLine);
    const size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, seconds);
    return shown(line);
  }
  const std::vector<LinkItem> items = FindItems(document);
  std::string out;
  int count = 0;
  for (const LinkItem& item : items) {
    if (item.link.empty()) continue;
    const std::string link = CleanLink(item.link);
    const std::string title = CleanTitle(item.title.empty() ? link : item.title);
    ++count;
    if (items.size() > 1) {
      out += (count == 1 ? "" : "\r\n") + std::to_string(count) + ".";
    } else if (count > 1) {
      out += "\r\n";
    }
    if (link.empty()) {
      out += shown(title);
    } else if (html) {
      out += MakeLinkHtml(link, title);
    } else {
      out += title + " <" + (link.rfind("http", 0) == 0 ? link : "http://" + link) + ">";
    }
  }
  return count == 0 ? shown(text) : out;
}

}  // namespace tarsen
