#include "app/ui/MediaTiles.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QUrl>
#include <thread>

#include "app/ui/ProgressWnd.h"
#include "app/ui/SkinLayout.h"

namespace tarsen::ui {

QRect TileRect(QSize size) {
  if (size.isEmpty()) return {};
  int width = size.width();
  int height = size.height();
  if (width > kTileSize || height > kTileSize) {
    const double ratio = static_cast<double>(height) / width;
    if (ratio > 1) {
      height = kTileSize;
      width = static_cast<int>(kTileSize / ratio);
    } else {
      width = kTileSize;
      height = static_cast<int>(ratio * kTileSize);
    }
  }
  return {(kTileSize - width) / 2, (kTileSize - height) / 2, width, height};
}

QImage MakeTile(const QImage& picture) {
  if (picture.isNull()) return {};
  const QRect place = TileRect(picture.size());
  QImage tile(kTileSize, kTileSize, QImage::Format_ARGB32_Premultiplied);
  tile.fill(Qt::transparent);
  QPainter painter(&tile);
  if (place.size() == picture.size())
    painter.drawImage(place.topLeft(), picture);
  else
    painter.drawImage(place.topLeft(), picture.scaled(place.size(), Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation));
  return tile;
}

QImage LoadTile(const QString& path) {
  QImageReader reader(path);
  if (reader.format() == "gif") return {};
  return MakeTile(reader.read());
}

bool OpenMediaFile(QWidget* owner, const QString& path) {
  const QFileInfo source(path);
  if (!source.isFile()) return false;
  if (source.suffix().compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0)
    return QDesktopServices::openUrl(QUrl::fromLocalFile(source.absoluteFilePath()));
  const QString target =
      QDir(QDir::tempPath()).filePath(QStringLiteral("tarsen-open-") + source.fileName());
  CProgressWnd progress(owner, Tr("ExportProgress"));
  bool copied = false;
  std::thread worker([&] {
    QFile::remove(target);
    QFile in(path);
    QFile out(target);
    if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) {
      const qint64 total = std::max<qint64>(1, in.size());
      qint64 done = 0;
      copied = true;
      while (!in.atEnd() && !progress.StopRequested()) {
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty() || out.write(block) != block.size()) {
          copied = false;
          break;
        }
        done += block.size();
        progress.SetProgress(static_cast<int>(done * 99 / total));
      }
      if (progress.StopRequested()) copied = false;
    }
    progress.SetProgress(100);
  });
  ExecModal(progress);
  worker.join();
  return copied && QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

}  // namespace tarsen::ui
