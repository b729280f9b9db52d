// Media and content of WeChat messages: the account's picture, voice, video and app files indexed
// by "<conversation key>/<message number>" (the app names every media file so, below
// Documents/<account key>/Img, Audio, Video and OpenData), the media each message points at, and
// the text shown for the XML bodies of calls, articles, files and custom emoji.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "sources/wechat/WxItems.h"

namespace tarsen {

class CAppFiles;
class CWxLocalUser;
class CVoiceQueue;

// One media file of the backup.
struct WxMediaFile {
  std::string relativePath;  // as the manifest names it (a plain folder: the local path)
  std::string localPath;     // the stored copy
  std::string storedName;    // the name the backup stores it under (the local file's name)
};

// The eight maps in probe order: picture, medium picture, thumbnail, HD picture, voice, video,
// video thumbnail, app file.
enum WxMediaMap : int {
  kWxMapPicture = 0,
  kWxMapMedium = 1,
  kWxMapThumbnail = 2,
  kWxMapHd = 3,
  kWxMapVoice = 4,
  kWxMapVideo = 5,
  kWxMapVideoThumbnail = 6,
  kWxMapAppFile = 7,
  kWxMapCount = 8,
};

struct WxMediaIndex {
  std::array<std::map<std::string, WxMediaFile>, kWxMapCount> maps;
  bool plainFolder = false;
  // Where media that needs a file extension to open is copied; empty copies nothing.
  std::string cacheFolder;
  // Voice notes are handed to this queue; null queues nothing.
  CVoiceQueue* voiceQueue = nullptr;
};

// Fills `index` from the files below `accountFolder` (plain folder, ending in a separator) or
// below "<account key>/" of the WeChat domains. A later file of the same name replaces an earlier.
void BuildMediaIndex(const CAppFiles& files, const std::string& accountKey,
                     const std::string& accountFolder, WxMediaIndex& index);

// Sets the message's media kind, path and state from the account's media index; a message known
// only from secondary data and without a type takes the type of the media found for its number.
// Voice notes whose file exists are queued for conversion.
void ResolveMessageMedia(CWxLocalUser& account, DBITEM_WxConversation& conversation,
                         DBITEM_WxChat& message);

// The text shown for a message body: a call's duration, a red-packet notice as plain text, the
// titles and links of articles, mail and app messages (as HTML links when `html`, else
// "title <address>"), any other text unchanged. With `html` the result is HTML ready for a page:
// all text in it is escaped, so a message holding markup shows as text. `callLine` words a call
// with "%s" for its seconds (the language's "WxCallDuration"); empty takes the app's own Chinese.
std::string RenderMessageText(const std::string& text, bool html = true,
                              std::string_view callLine = {});
// Text of an HTML fragment: tags, scripts and styles dropped, one line per run of text.
std::string HtmlToText(std::string_view text);
// "<a href=... target=\"_blank\" title=...>title</a><br/>" with address and title escaped;
// "http://" is put before an address without a scheme.
std::string MakeLinkHtml(const std::string& address, const std::string& title);

}  // namespace tarsen
