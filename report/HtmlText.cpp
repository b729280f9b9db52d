#include "report/HtmlText.h"

#include <cstdio>

namespace tarsen {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UrlPathSegment(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string FillPage(std::string_view page,
                     const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  std::string out;
  out.reserve(page.size());
  size_t pos = 0;
  while (pos < page.size()) {
    const size_t dollar = page.find('$', pos);
    if (dollar == std::string_view::npos) {
      out.append(page.substr(pos));
      break;
    }
    out.append(page.substr(pos, dollar - pos));
    bool matched = false;
    for (const auto& [name, value] : values) {
      if (page.substr(dollar, name.size()) == name) {
        out.append(value);
        pos = dollar + name.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      out.push_back('$');
      pos = dollar + 1;
    }
  }
  return out;
}

}  // namespace tarsen
