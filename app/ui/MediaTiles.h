// Picture tiles of the media lists and opening a media file with the desktop's program. A tile is
// 80 by 80 pixels: a picture that fits is shown as it is, centred; a larger one is scaled to fit
// (bilinear) and centred. Files that cannot be read as a picture, and GIFs, keep the type image.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace tarsen::ui {

inline constexpr int kTileSize = 80;

// Where a picture of `size` lands inside a tile, and at what size.
QRect TileRect(QSize size);
// The tile of `picture`: transparent around the placed picture. Null for a null picture.
QImage MakeTile(const QImage& picture);
// The tile of the picture file `path`; null when it cannot be read or is a GIF.
QImage LoadTile(const QString& path);

// Opens a media file with the desktop's program. A converted voice note (".wav") opens where it
// is; anything else is copied first into the temporary folder (the backup is never handed to
// another program), with the progress window while it copies. False, with nothing opened, when
// the file is missing or cannot be copied.
bool OpenMediaFile(QWidget* owner, const QString& path);

}  // namespace tarsen::ui
