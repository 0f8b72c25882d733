#pragma once

#include <array>
#include <memory>
#include <string>

#include <QDialog>
#include <QImage>
#include <QPoint>

#include "ui/SessionLinkTarget.h"
#include "ui/SkinButton.h"
#include "ui/SkinRegion.h"

class CFileView;
class MainDialogHost;
class QtSessionLink;
class StatusPanel;

// The one window of the client: borderless, cut to the shape of the skin
// bitmap, draggable by any point outside its buttons and the notice pane. It
// holds the notice view, the six skin buttons and the status panel, starts the
// patch worker once it is set up, routes the button commands, and carries out
// the worker's two synchronous requests (enable Start, show a notice page).
//
// Used on the user-interface thread only. The host and the link must outlive
// the window; the link is detached when the window is destroyed.
class MainDialog : public QDialog, public SessionLinkTarget {
  Q_OBJECT

 public:
  // Command ids carried by the button-command message.
  enum CommandId { kBeginner = 0, kSupport = 1, kGms = 2, kStart = 6, kHome = 7, kExit = 9 };
  static constexpr int kWidth = 550;
  static constexpr int kHeight = 510;
  static constexpr int kUrlBuffer = 1024;
  static constexpr const char* kSkinFile = "skin.bmp";  // in the skin folder (SkinFiles)

  MainDialog(MainDialogHost& host, QtSessionLink& link, QWidget* parent = nullptr);
  ~MainDialog() override;

  // Sets the window up in a fixed order: title and icon, size and place, the
  // skin and its shape, the notice view, the six buttons (Start disabled), the
  // status panel, and last the worker. Returns false when the skin cannot be
  // loaded or cut: the window then stays a plain rectangle with nothing in it
  // and no worker is started. Call once, before showing the window.
  bool Initialise();

  // Button command (message 100): opens a web page, starts the game, or
  // closes the window; other ids do nothing.
  void OnCommand(int commandId);
  // Enable Start (message 200).
  void OnEnableStart() override;
  // Navigate notice (message 300); the address is cut to 1023 bytes.
  void OnNavigateNotice(const std::string& url) override;
  // The pass stopped without a text: the status line shows why.
  void OnStopReason(const std::string& reason) override;

  SkinButton& Button(int commandId);
  CFileView* NoticeView() const { return noticeView_; }
  StatusPanel* Panel() const { return statusPanel_; }
  const SkinRegion& Skin() const { return skinRegion_; }

 public slots:
  // The worker changed the status text or percentage.
  void OnStatusChanged() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  MainDialogHost& host_;
  QtSessionLink& link_;
  QImage skin_;
  SkinRegion skinRegion_;
  CFileView* noticeView_ = nullptr;
  StatusPanel* statusPanel_ = nullptr;
  std::array<std::unique_ptr<SkinButton>, 6> buttons_;
  bool dragging_ = false;
  QPoint dragAnchor_;  // global pointer position minus window position at the press
  bool launched_ = false;
  std::string stopReason_;  // shown while the session's status text is empty
};
