/*
 * Picks the game directory, remembered under kSettingsKey, and asks through the given callback
 * only when no usable one is stored or a new choice is wanted.
 */
#include "ui/GameDirectory.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString GameDirectory::Choose(QSettings& settings, bool askAgain, const Ask& ask) {
  QString remembered = settings.value(QString::fromLatin1(kSettingsKey)).toString();
  const bool usable = !remembered.isEmpty() && QFileInfo(remembered).isDir();
  if (usable && !askAgain) return remembered;
  const QString answer = ask(usable ? remembered : QDir::homePath());
  if (answer.isEmpty()) return QString();
  // A relative answer is made absolute against the current directory before it is stored.
  QString absolute = QDir(answer).absolutePath();
  settings.setValue(QString::fromLatin1(kSettingsKey), absolute);
  settings.sync();
  return absolute;
}

QString GameDirectory::AskWithDialog(const QString& start) {
  return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Choose the game directory"), start,
                                           QFileDialog::ShowDirsOnly);
}
