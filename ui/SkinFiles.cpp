/*
 * Keeps the fallback list in a function-local static and, on each Dir call, checks PatchClient and
 * then each fallback in turn for a regular skin.bmp file.
 */
#include "ui/SkinFiles.h"

#include <QFileInfo>

namespace {

QStringList& Fallbacks() {
  static QStringList dirs;
  return dirs;
}

bool HoldsSkin(const QString& dir) { return QFileInfo(dir + QStringLiteral("/skin.bmp")).isFile(); }

}  // namespace

void SkinFiles::SetFallbackDirs(const QStringList& dirs) { Fallbacks() = dirs; }

QString SkinFiles::Dir() {
  QString own = QString::fromLatin1(kGameSkinDir);
  if (HoldsSkin(own)) return own;
  for (const QString& dir : Fallbacks())
    if (HoldsSkin(dir)) return dir;
  return own;
}

QString SkinFiles::Path(const char* name) { return Dir() + QLatin1Char('/') + QString::fromUtf8(name); }
