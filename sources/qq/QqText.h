// What a QQ message's stored text becomes on screen: shared articles, mails and links in its XML
// body turn into numbered links, and the media its "picUrl" JSON describes into the files the app
// keeps below Documents/<uin>/. Both take untrusted bytes; neither throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarsen {

// One entry of a "picUrl" array ([{"md5": ...}], [{"videoMD5": ..., "fileName": ...}], ...).
struct QqMediaRef {
  std::string md5;       // picture
  std::string videoMd5;  // video
  std::string fileName;  // voice or file
  std::string fileId;
};

// The entries of a "picUrl" JSON text; empty for anything else (no JSON, not an array, no
// object). Values that are numbers are taken as their decimal text.
std::vector<QqMediaRef> ParseQqPicUrl(std::string_view json);

// Where the app keeps a message's media, relative to Documents/<account uin>/: pictures as
// "image_original/<md5>.png", voice as "Audio/<name>.amr", videos as "Audio/<videoMD5>.mp4".
// `type` is the message type (1 picture, 3 voice, 181 video); empty when nothing is known.
std::vector<std::string> QqMediaPaths(int type, const std::string& content,
                                      const std::string& picUrl);

// The HTML text of one link; a link without a scheme gets "http://". Address and title are
// escaped, so a message cannot place markup of its own in the page.
std::string MakeQqLinkHtml(const std::string& address, const std::string& title);

// The display text of a message body: the items of an XML message, a mail notice or an article
// list as numbered links, followed by a link per picture address the picUrl JSON gives; the text
// itself (escaped, so that it shows as text in a page) when it holds no item.
std::string RenderQQMessageText(const std::string& text, const std::string& picUrl = std::string());

}  // namespace tarsen
