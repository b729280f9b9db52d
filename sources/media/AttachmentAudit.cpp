// Matching is by path, never by file name alone: two messages often send files of the same name
// (IMG_0001.JPG from two phones), and each lies in a folder of its own.
#include "sources/media/AttachmentAudit.h"

#include <unordered_map>

namespace tarsen {
namespace {

constexpr std::string_view kHomePrefixes[] = {"~/", "/var/mobile/", "/private/var/mobile/"};

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithPath(const std::string& path, const std::string& suffix) {
  if (suffix.empty() || path.size() < suffix.size()) return false;
  if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  return path.size() == suffix.size() || path[path.size() - suffix.size() - 1] == '/';
}

// True when a folder of `path` is `identifier`, or its file name begins with it (previews are
// named "<identifier>-1-768x768-0.png").
bool NamesIdentifier(const std::string& path, const std::string& identifier) {
  size_t at = path.find(identifier);
  while (at != std::string::npos) {
    const bool startsComponent = at == 0 || path[at - 1] == '/';
    const size_t end = at + identifier.size();
    if (startsComponent &&
        (end == path.size() || path[end] == '/' || path[end] == '-' || path[end] == '.')) {
      return true;
    }
    at = path.find(identifier, at + 1);
  }
  return false;
}

}  // namespace

std::string BackupPathSuffix(const std::string& appPath) {
  std::string path = appPath;
  for (std::string_view prefix : kHomePrefixes) {
    if (path.compare(0, prefix.size(), prefix) == 0) {
      path.erase(0, prefix.size());
      break;
    }
  }
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

AttachmentAudit AuditAttachments(const std::vector<NamedAttachment>& named,
                                 const std::vector<DBITEM_Attachment*>& files) {
  AttachmentAudit audit;
  std::unordered_multimap<std::string, DBITEM_Attachment*> byName;
  for (DBITEM_Attachment* file : files) {
    file->m_named = false;
    byName.emplace(file->m_fileName, file);
  }
  for (const NamedAttachment& attachment : named) {
    bool found = false;
    if (!attachment.pathSuffix.empty()) {
      const std::string suffix = BackupPathSuffix(attachment.pathSuffix);
      auto [begin, end] = byName.equal_range(LastComponent(suffix));
      for (auto it = begin; it != end; ++it) {
        if (EndsWithPath(it->second->m_relativePath, suffix)) {
          it->second->m_named = true;
          found = true;
        }
      }
    } else if (!attachment.identifier.empty()) {
      for (DBITEM_Attachment* file : files) {
        if (NamesIdentifier(file->m_relativePath, attachment.identifier)) {
          file->m_named = true;
          found = true;
        }
      }
    }
    if (!attachment.counted) continue;
    if (found) {
      ++audit.found;
    } else {
      ++audit.missing;
      audit.missingList.push_back(
          {attachment.name, attachment.owner,
           attachment.pathSuffix.empty() ? attachment.identifier : attachment.pathSuffix});
    }
  }
  for (const DBITEM_Attachment* file : files) {
    if (!file->m_named) ++audit.unnamed;
  }
  return audit;
}

}  // namespace tarsen
