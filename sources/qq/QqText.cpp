// Message bodies as QQ for iOS stores them: plain text, or XML for shared items ("<msg ...
// url=...>", mail notices, article lists), and a "picUrl" JSON array naming the media files
// (picture md5, video md5, voice or file name). Media locations follow the app's folders below
// Documents/<uin>/ (image_original/, Audio/).
#include "sources/qq/QqText.h"

#include <nlohmann/json.hpp>

#include "report/HtmlText.h"

namespace tarsen {
namespace {

constexpr std::string_view kUrlAttribute = "\" url=\"";

// The text between `open` and `close` searched from `from`; npos in `end` when either is missing.
std::string Between(const std::string& text, std::string_view open, std::string_view close,
                    size_t from, size_t& end) {
  end = std::string::npos;
  const size_t start = text.find(open, from);
  if (start == std::string::npos) return std::string();
  const size_t body = start + open.size();
  const size_t stop = text.find(close, body);
  if (stop == std::string::npos) return std::string();
  end = stop + close.size();
  return text.substr(body, stop - body);
}

struct LinkItem {
  std::string link;
  std::string title;
};

std::vector<LinkItem> AttributeItems(const std::string& text, bool mail) {
  std::vector<LinkItem> items;
  size_t at = text.find(kUrlAttribute);
  while (at != std::string::npos) {
    const size_t linkStart = at + kUrlAttribute.size();
    const size_t linkEnd = mail ? text.find("</digest>", linkStart) : text.find('"', linkStart);
    if (linkEnd == std::string::npos) break;
    LinkItem item;
    item.link = text.substr(linkStart, linkEnd - linkStart);
    size_t end = std::string::npos;
    item.title = mail ? Between(text, "<title>", "</url>", linkEnd, end)
                      : Between(text, "<title>", "</title>", linkEnd, end);
    if (!item.link.empty()) items.push_back(std::move(item));
    at = text.find(kUrlAttribute, linkEnd);
  }
  return items;
}

std::vector<LinkItem> DigestItems(const std::string& text) {
  std::vector<LinkItem> items;
  size_t from = text.find("<newitem>");
  if (from == std::string::npos) from = text.find("<item>");
  if (from == std::string::npos) from = 0;
  while (true) {
    size_t end = std::string::npos;
    LinkItem item;
    item.title = Between(text, "<digest>", "</digest>", from, end);
    if (end == std::string::npos) break;
    size_t linkEnd = std::string::npos;
    item.link = Between(text, "<url>", "</url>", end, linkEnd);
    if (linkEnd == std::string::npos) break;
    items.push_back(std::move(item));
    from = linkEnd;
  }
  return items;
}

std::string ValueText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::string();
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number_integer()) return std::to_string(found->get<int64_t>());
  if (found->is_number_unsigned()) return std::to_string(found->get<uint64_t>());
  return std::string();
}

// A media name as a single path component: nothing that leaves the folder.
bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::vector<QqMediaRef> ParseQqPicUrl(std::string_view json) {
  std::vector<QqMediaRef> refs;
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return refs;
  const auto take = [&refs](const nlohmann::json& object) {
    if (!object.is_object()) return;
    QqMediaRef ref;
    ref.md5 = ValueText(object, "md5");
    ref.videoMd5 = ValueText(object, "videoMD5");
    ref.fileName = ValueText(object, "fileName");
    ref.fileId = ValueText(object, "fileId");
    refs.push_back(std::move(ref));
  };
  if (parsed.is_array()) {
    for (const nlohmann::json& entry : parsed) take(entry);
  } else {
    take(parsed);
  }
  return refs;
}

std::vector<std::string> QqMediaPaths(int type, const std::string& content,
                                      const std::string& picUrl) {
  constexpr int kVoice = 3, kVideo = 181;
  std::vector<std::string> paths;
  const std::vector<QqMediaRef> refs =
      picUrl.empty() ? std::vector<QqMediaRef>() : ParseQqPicUrl(picUrl);
  for (const QqMediaRef& ref : refs) {
    if (type == kVideo && SafeName(ref.videoMd5)) {
      paths.push_back("Audio/" + ref.videoMd5 + ".mp4");
    } else if (type == kVoice && SafeName(ref.fileName)) {
      paths.push_back("Audio/" + ref.fileName + ".amr");
    } else if (SafeName(ref.md5) && type != kVoice && type != kVideo) {
      paths.push_back("image_original/" + ref.md5 + ".png");
    }
  }
  // Older voice messages name their file in the text: everything before its last "+".
  if (type == kVoice && paths.empty()) {
    const size_t plus = content.rfind('+');
    const std::string name = plus == std::string::npos ? std::string() : content.substr(0, plus);
    if (SafeName(name)) paths.push_back("Audio/" + name + ".amr");
  }
  return paths;
}

std::string MakeQqLinkHtml(const std::string& address, const std::string& title) {
  const std::string url = address.rfind("http", 0) == 0 ? address : "http://" + address;
  const std::string shownTitle = EscapeHtml(title);
  return "<a href=\"" + EscapeHtml(url) + "\" target=\"_blank\" title=\"" + shownTitle + "\">" +
         shownTitle + "</a><br/>";
}

std::string RenderQQMessageText(const std::string& text, const std::string& picUrl) {
  std::vector<LinkItem> items;
  if (text.find("<msg ") != std::string::npos) {
    items = AttributeItems(text, false);
  } else if (text.find("<pushmail") != std::string::npos) {
    items = AttributeItems(text, true);
  } else {
    items = DigestItems(text);
  }
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items.size() > 1) out += (i == 0 ? "" : "\r\n") + std::to_string(i + 1) + ".";
    out += MakeQqLinkHtml(items[i].link, items[i].title);
  }
  if (out.empty()) out = EscapeHtml(text);
  for (const QqMediaRef& ref : picUrl.empty() ? std::vector<QqMediaRef>() : ParseQqPicUrl(picUrl)) {
    if (!SafeName(ref.md5)) continue;
    out += "<br/><img src=\"image_original/" + EscapeHtml(ref.md5) + ".png\"/>";
  }
  return out;
}

}  // namespace tarsen
