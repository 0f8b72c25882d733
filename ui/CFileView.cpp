/*
 * Keeps the embedded web view and every widget under it from taking dropped files, and turns
 * Escape and Enter pressed anywhere inside into the Command signal. The constructor and each
 * ChildAdded or ChildPolished event pass widgets to watch, which installs this object as their
 * event filter and recurses, so children the engine adds later are covered too.
 */
#include "ui/CFileView.h"

#include <QChildEvent>
#include <QKeyEvent>

CFileView::CFileView(QWidget* parent) : QWebEngineView(parent) {
  setAcceptDrops(false);
  for (QObject* child : children()) watch(child);
}

void CFileView::Navigate(const QUrl& url) { load(url); }

void CFileView::watch(QObject* object) {
  if (!object->isWidgetType()) return;
  // Removing first keeps a single filter per widget, since the same widget can be reported by
  // ChildAdded, by ChildPolished and by the recursion.
  object->removeEventFilter(this);
  object->installEventFilter(this);
  static_cast<QWidget*>(object)->setAcceptDrops(false);
  for (QObject* child : object->children()) watch(child);
}

bool CFileView::event(QEvent* event) {
  if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
    watch(static_cast<QChildEvent*>(event)->child());
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      event->ignore();
      return true;
    default:
      break;
  }
  return QWebEngineView::event(event);
}

bool CFileView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
      watch(static_cast<QChildEvent*>(event)->child());
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      event->ignore();
      return true;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Return is the main keyboard key and Enter the keypad one; both mean Start, while Escape
      // means Exit.
      const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
      if (key != Qt::Key_Escape && !enter) break;
      event->accept();
      // The override only claims the key, so the press that follows comes here
      // instead of going to a shortcut; the command is sent on the press.
      if (event->type() == QEvent::KeyPress) emit Command(enter ? kStartCommand : kExitCommand);
      return true;
    }
    default:
      break;
  }
  return QWebEngineView::eventFilter(watched, event);
}
