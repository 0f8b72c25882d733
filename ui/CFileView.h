#pragma once

#include <QWebEngineView>

// The notice pane: an embedded web view in the middle of the main window.
// It never accepts dropped files (a file dragged onto it is not opened), and
// Escape and Enter pressed inside it are turned into the Exit and Start
// commands (emitted as Command with ids 9 and 6) instead of reaching the page.
//
// Used on the user-interface thread only.
class CFileView : public QWebEngineView {
  Q_OBJECT

 public:
  static constexpr int kExitCommand = 9;
  static constexpr int kStartCommand = 6;

  explicit CFileView(QWidget* parent = nullptr);

  // Starts loading `url`; the page loads in the background.
  void Navigate(const QUrl& url);

 signals:
  void Command(int commandId);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The engine draws into child widgets it creates on its own; every one of
  // them is watched for keys and drops.
  void watch(QObject* object);
};
