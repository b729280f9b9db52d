// Text from a phone placed into a page or a link of an exported page. Every export that writes
// HTML escapes through here, so record text can never add markup of its own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsen {

// `text` with & < > " ' replaced by entities: safe inside an element and inside a quoted
// attribute.
std::string EscapeHtml(std::string_view text);

// One path segment of a relative link: bytes other than ASCII letters, digits, ".", "-" and "_"
// are percent-encoded, so a name with "#", "%" or "?" still names the file on disk.
std::string UrlPathSegment(std::string_view name);

// `page` with each "$Name" placeholder of `values` replaced, in one pass, so text put in is never
// scanned again; a "$" that starts no placeholder stays as it is.
std::string FillPage(std::string_view page,
                     const std::vector<std::pair<std::string_view, std::string_view>>& values);

}  // namespace tarsen
