// Media facts: Img/<peer key>/<id>.pic, .pic_mid, .pic_thum, .pic_hd; Audio/<peer key>/<id>.aud
// (SILK, or AMR without the SILK header); Video/<peer key>/<id>.mp4 and .video_thum;
// OpenData/<peer key>/<id>.<extension> for files. Message bodies of types 49, 50 and 47 are XML
// (<msg><appmsg><type>6</type>, <voipinvitemsg>, <emoji cdnurl=...>); they are read with pugixml.
#include "sources/wechat/WxMedia.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <pugixml.hpp>
#include <system_error>

#include "core/SafeOpen.h"
#include "sources/common/AppAccounts.h"
#include "sources/voice/VoiceQueue.h"
#include "sources/wechat/WxLocalUser.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDomainPattern = "%.tencent.xin";
constexpr int32_t kTypePicture = 3;
constexpr int32_t kTypeVoice = 34;
constexpr int32_t kTypeVideo = 43;
constexpr int32_t kTypeApp = 49;
constexpr int32_t kAppTypeFile = 6;

struct Folder {
  const char* name;
  // Extension -> map; an empty extension takes every file.
  std::vector<std::pair<const char*, WxMediaMap>> maps;
};

const Folder kFolders[] = {
    {"Img",
     {{"pic", kWxMapPicture},
      {"pic_mid", kWxMapMedium},
      {"pic_thum", kWxMapThumbnail},
      {"pic_hd", kWxMapHd}}},
    {"Audio", {{"", kWxMapVoice}}},
    {"Video", {{"mp4", kWxMapVideo}, {"video_thum", kWxMapVideoThumbnail}}},
    {"OpenData", {{"", kWxMapAppFile}}},
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void IndexFile(const Folder& folder, const std::string& relative, WxMediaFile file,
               WxMediaIndex& index) {
  const std::string marker = std::string("/") + folder.name + "/";
  const size_t at = relative.find(marker);
  if (at == std::string::npos) return;
  const std::string tail = relative.substr(at + marker.size());
  const size_t slash = tail.rfind('/');
  const size_t dot = tail.rfind('.');
  const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string name = hasDot ? tail.substr(0, dot) : tail;
  const std::string extension = hasDot ? tail.substr(dot + 1) : std::string();
  for (const auto& [wanted, map] : folder.maps) {
    if (*wanted && extension != wanted) continue;
    index.maps[map][name] = file;
    return;
  }
}

const WxMediaFile* Lookup(const WxMediaIndex& index, WxMediaMap map, const std::string& name) {
  auto found = index.maps[map].find(name);
  return found == index.maps[map].end() ? nullptr : &found->second;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// The extension of a relative path, dot included, or "".
std::string ExtensionOf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const size_t dot = relative.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return relative.substr(dot);
}

// Copies `file` into the cache under its stored name and `extension`; returns the copy's path,
// which is kept even when the copy failed (the state computed before stays).
std::string CacheCopy(const WxMediaIndex& index, const WxMediaFile& file,
                      const std::string& extension) {
  if (index.cacheFolder.empty()) return file.localPath;
  std::error_code ec;
  fs::create_directories(index.cacheFolder, ec);
  const fs::path target = fs::path(index.cacheFolder) / (file.storedName + extension);
  std::string why;
  CopyStoredFile({}, file.localPath, target, why);
  return target.string();
}

pugi::xml_node MessageRoot(pugi::xml_document& document, const std::string& text) {
  const size_t start = text.find('<');
  if (start == std::string::npos) return {};
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data() + start, text.size() - start, pugi::parse_default);
  if (!parsed) return {};
  return document.first_child();
}

int32_t AppMessageType(const std::string& text) {
  pugi::xml_document document;
  const pugi::xml_node root = MessageRoot(document, text);
  if (!root) return -1;
  const pugi::xml_node type = root.select_node(".//appmsg/type").node();
  if (!type) return -1;
  return type.text().as_int(-1);
}

std::string EmojiAddress(const std::string& text) {
  pugi::xml_document document;
  const pugi::xml_node root = MessageRoot(document, text);
  const pugi::xml_node emoji = root ? root.child("emoji") : pugi::xml_node();
  if (!emoji) return "";
  for (const char* name : {"cdnurl", "thumburl"}) {
    const char* value = emoji.attribute(name).value();
    if (*value) return value;
  }
  return "";
}

}  // namespace

void BuildMediaIndex(const CAppFiles& files, const std::string& accountKey,
                     const std::string& accountFolder, WxMediaIndex& index) {
  for (auto& map : index.maps) map.clear();
  index.plainFolder = files.PlainFolder();
  for (const Folder& folder : kFolders) {
    if (index.plainFolder) {
      std::error_code ec;
      const fs::path root = fs::path(accountFolder) / folder.name;
      if (!fs::is_directory(root, ec)) continue;
      for (auto it = fs::recursive_directory_iterator(root, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string path = it->path().string();
        const std::string relative = std::string("/") + folder.name + "/" +
                                     fs::relative(it->path(), root, ec).generic_string();
        IndexFile(folder, relative, {path, path, it->path().filename().string()}, index);
      }
      continue;
    }
    if (accountKey.empty()) continue;
    std::vector<AppFile> found;
    files.Find(kDomainPattern, "/" + accountKey + "/" + folder.name + "/%", found);
    for (const AppFile& file : found) {
      IndexFile(folder, file.relativePath,
                {file.relativePath, file.localPath, fs::path(file.localPath).filename().string()},
                index);
    }
  }
}

void ResolveMessageMedia(CWxLocalUser& account, DBITEM_WxConversation& conversation,
                         DBITEM_WxChat& message) {
  const WxMediaIndex& index = account.m_media;
  if (message.m_mesLocalId == -1) return;
  const std::string name =
      conversation.m_contact->m_accountKey + "/" + std::to_string(message.m_mesLocalId);

  if (message.m_type == -1) {
    static constexpr int32_t kTypeOfMap[kWxMapCount] = {kTypePicture, kTypePicture, kTypePicture,
                                                        kTypePicture, kTypeVoice,   kTypeVideo,
                                                        kTypeVideo,   kTypeApp};
    for (int map = 0; map < kWxMapCount; ++map) {
      if (Lookup(index, static_cast<WxMediaMap>(map), name)) {
        message.m_type = kTypeOfMap[map];
        break;
      }
    }
  }

  const WxMediaFile* copyWithExtension = nullptr;
  std::string extension;
  switch (message.m_type) {
    case kTypePicture: {
      message.m_mediaKind = kWxMediaPicture;
      const WxMediaFile* hd = Lookup(index, kWxMapHd, name);
      const WxMediaFile* picture = Lookup(index, kWxMapPicture, name);
      if (!picture) picture = Lookup(index, kWxMapMedium, name);
      if (!picture) picture = Lookup(index, kWxMapThumbnail, name);
      if (!hd) {
        if (picture) message.m_mediaPath = picture->localPath;
        break;
      }
      message.m_mediaPath = hd->localPath;
      message.m_mediaKind = kWxMediaPictureHd;
      if (picture && Exists(picture->localPath)) {
        // The normal copy, openable by its extension, stands in the text for the views.
        message.m_text = index.plainFolder
                             ? picture->localPath
                             : CacheCopy(index, *picture, ExtensionOf(picture->relativePath));
      }
      break;
    }
    case kTypeVoice: {
      message.m_mediaKind = kWxMediaVoice;
      message.m_mediaState = 1;
      const WxMediaFile* voice = Lookup(index, kWxMapVoice, name);
      if (!voice) break;
      message.m_mediaPath = voice->localPath;
      if (voice->relativePath.find(".aud") != std::string::npos && Exists(voice->localPath)) {
        message.m_mediaState = 2;
        if (index.voiceQueue) index.voiceQueue->QueueVoiceMessage(voice->localPath);
      }
      break;
    }
    case kTypeVideo: {
      message.m_mediaKind = kWxMediaVideo;
      const WxMediaFile* video = Lookup(index, kWxMapVideo, name);
      if (!video) {
        video = Lookup(index, kWxMapVideoThumbnail, name);
        message.m_mediaKind = kWxMediaPicture;
      }
      if (!video) break;
      message.m_mediaPath = video->localPath;
      copyWithExtension = video;
      extension = ExtensionOf(video->relativePath);
      break;
    }
    case kTypeApp: {
      if (AppMessageType(message.m_shown) != kAppTypeFile) break;
      const WxMediaFile* file = Lookup(index, kWxMapAppFile, name);
      if (!file) {
        message.m_mediaKind = kWxMediaFileMissing;
        break;
      }
      extension = ExtensionOf(file->relativePath);
      copyWithExtension = file;
      message.m_mediaPath = file->localPath;
      const std::string kind = Lower(extension.substr(0, 4));
      if (kind == ".mp3" || kind == ".mp2" || kind == ".wav") {
        message.m_mediaKind = kWxMediaVoice;
      } else if (kind == ".jpg" || kind == ".pic" || kind == ".bmp" || kind == ".png") {
        message.m_mediaKind = kWxMediaPicture;
      } else if (kind == ".mp4" || kind == ".avi" || kind == ".mov") {
        message.m_mediaKind = kWxMediaVideo;
      } else {
        message.m_mediaKind = kWxMediaFile;
      }
      break;
    }
    default: {
      const std::string address = EmojiAddress(message.m_shown);
      if (address.empty()) break;
      message.m_mediaKind = kWxMediaPicture;
      message.m_mediaPath = address;
      break;
    }
  }

  if (!message.m_mediaPath.empty() && message.m_type != kTypeVoice) {
    message.m_mediaState = Exists(message.m_mediaPath) ? 2 : 1;
  }
  if (copyWithExtension && message.m_mediaState == 2 && !index.plainFolder) {
    // Backup files have no extension; a player opens the copy.
    message.m_mediaPath = CacheCopy(index, *copyWithExtension, extension);
  }
}

}  // namespace tarsen
