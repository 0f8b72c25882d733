/*
 * Builds and runs the skinned main window. The constructor makes the six buttons from kButtons;
 * Initialise loads the skin, cuts the window to its shape, places the notice view, buttons and
 * status panel, attaches the session link and only then starts the worker. Commands from the
 * buttons and the notice view meet in OnCommand, and the worker's requests arrive through the link
 * as OnEnableStart, OnNavigateNotice, OnStopReason and OnStatusChanged. Pressing the left mouse
 * button on the window itself and moving drags the frameless window.
 */
#include "ui/MainDialog.h"

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include "session/MainDialogHost.h"
#include "ui/CFileView.h"
#include "ui/QtSessionLink.h"
#include "ui/SkinFiles.h"
#include "ui/StatusPanel.h"

namespace {

struct ButtonSpec {
  int commandId;
  int frameWidth;
  const char* bitmap;  // in the skin folder (SkinFiles)
  const char* tooltip;
  QRect window;  // (x0, y0)-(x1, y1) as left, top, width, height
};

// In the order the buttons are made and destroyed.
const ButtonSpec kButtons[] = {
    {MainDialog::kBeginner, 88, "beginner.bmp", "Beginner", QRect(398, 76, 82, 22)},
    {MainDialog::kSupport, 88, "center.bmp", "Support", QRect(398, 97, 82, 22)},
    {MainDialog::kGms, 88, "withgm.bmp", "GMs", QRect(398, 118, 82, 22)},
    {MainDialog::kStart, 100, "start.bmp", "Start", QRect(50, 430, 100, 22)},
    {MainDialog::kHome, 100, "home.bmp", "Home", QRect(225, 430, 100, 22)},
    {MainDialog::kExit, 100, "exit.bmp", "Exit", QRect(400, 430, 100, 22)},
};
constexpr int kButtonHeight = 22;
// The notice pane spans (21, 169) to (530, 419), 509 by 250 pixels; the status panel spans (24,
// 460) to (526, 492), 502 by 32.
const QRect kNoticeRect(21, 169, 530 - 21, 419 - 169);
const QRect kStatusRect(24, 460, 526 - 24, 492 - 460);

// The program's icon in its two sizes, drawn rather than loaded.
QIcon appIcon() {
  QIcon icon;
  for (int size : {32, 16}) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(46, 136, 66));
    p.setPen(QPen(QColor(18, 26, 42), size / 16.0));
    p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    p.setBrush(QColor(226, 234, 244));
    p.setPen(Qt::NoPen);
    const double s = size;
    // An upward arrow with its tip at 18% of the height, shoulders at 55% and the stem down to
    // 80%; at size 32 the tip sits at (16, 5.76).
    p.drawPolygon(QPolygonF({QPointF(s * 0.5, s * 0.18), QPointF(s * 0.78, s * 0.55), QPointF(s * 0.6, s * 0.55),
                             QPointF(s * 0.6, s * 0.8), QPointF(s * 0.4, s * 0.8), QPointF(s * 0.4, s * 0.55),
                             QPointF(s * 0.22, s * 0.55)}));
    p.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace

MainDialog::MainDialog(MainDialogHost& host, QtSessionLink& link, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), host_(host), link_(link) {
  // All six buttons exist from construction on, so Button can dereference every entry; they get
  // their parent and place only in Initialise.
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const ButtonSpec& b = kButtons[i];
    buttons_[i] =
        std::make_unique<SkinButton>(b.commandId, 0, 0, b.frameWidth, kButtonHeight, SkinButton::kTooltipPlain,
                                     b.tooltip, SkinFiles::Path(b.bitmap).toStdString());
  }
  setWindowIcon(appIcon());
  setAttribute(Qt::WA_OpaquePaintEvent);
}

MainDialog::~MainDialog() {
  // The worker may be waiting on a request to this window; wake it before the
  // window goes, and let the status panel count as gone from here on.
  link_.Detach();
  // The panel is deleted here, before the base class destroys the remaining children, and the
  // pointer is cleared so OnStatusChanged finds no panel.
  delete statusPanel_;
  statusPanel_ = nullptr;
  for (auto& button : buttons_) button.reset();
}

bool MainDialog::Initialise() {
  setWindowTitle(QStringLiteral("Patch Client"));
  resize(kWidth, kHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), QSize(kWidth, kHeight));
    // Centred on the primary screen's available area; with no primary screen the window keeps the
    // position Qt gives it.
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  // Without a skin the window stays a plain rectangle with nothing in it.
  QImage skin;
  if (!skin.load(SkinFiles::Path(kSkinFile))) return false;
  skin = skin.convertToFormat(QImage::Format_RGB32);
  // The skin is drawn onto a black 550 by 510 canvas, so a smaller bitmap leaves black edges and a
  // larger one is cut off; the shape is then taken from this canvas, not from the file.
  QImage canvas(kWidth, kHeight, QImage::Format_RGB32);
  if (canvas.isNull()) return false;
  canvas.fill(Qt::black);
  {
    QPainter p(&canvas);
    p.drawImage(QPoint(0, 0), skin);
  }
  if (!skinRegion_.Build(canvas, SkinRegion::kKeyColour, SkinRegion::kTolerance)) return false;
  skin_ = canvas;
  setMask(skinRegion_.Region());

  noticeView_ = new CFileView(this);
  noticeView_->setGeometry(kNoticeRect);
  noticeView_->show();
  connect(noticeView_, &CFileView::Command, this, &MainDialog::OnCommand);

  for (size_t i = 0; i < buttons_.size(); ++i) {
    SkinButton& button = *buttons_[i];
    (void)button.Create(this, kButtons[i].window);  // a button without a bitmap stays hidden
    connect(&button, &SkinButton::Command, this, &MainDialog::OnCommand);
  }
  Button(kStart).setEnabled(false);

  statusPanel_ = new StatusPanel(this);
  statusPanel_->setGeometry(kStatusRect);
  statusPanel_->show();
  // The link is attached only once the status panel exists, and the worker starts last, so its
  // first requests find every part in place.
  link_.Attach(this);

  host_.StartWorker(link_);
  return true;
}

SkinButton& MainDialog::Button(int commandId) {
  for (auto& button : buttons_)
    if (button->CommandId() == commandId) return *button;
  // An unknown id gets the last button, Exit, rather than a null reference.
  return *buttons_.back();
}

void MainDialog::OnCommand(int commandId) {
  switch (commandId) {
    case kBeginner:
    case kSupport:
    case kGms:
    case kHome:
      host_.OpenWebPage(commandId);
      break;
    case kStart:
      // Enter in the notice view reaches here before the pass has finished;
      // the window then closes without starting the game.
      if (host_.Finished() && !launched_) {
        launched_ = true;
        host_.LaunchGame();
      }
      done(0);
      break;
    case kExit:
      done(0);
      break;
    default:
      break;
  }
}

void MainDialog::OnEnableStart() { Button(kStart).setEnabled(true); }

void MainDialog::OnNavigateNotice(const std::string& url) {
  if (!noticeView_) return;
  // At most kUrlBuffer - 1 = 1023 bytes are kept, and the cut text is read as an already encoded
  // address.
  const std::string copy = url.substr(0, kUrlBuffer - 1);
  noticeView_->Navigate(QUrl::fromEncoded(QByteArray::fromStdString(copy)));
}

void MainDialog::OnStopReason(const std::string& reason) {
  stopReason_ = reason;
  OnStatusChanged();
}

void MainDialog::OnStatusChanged() {
  if (!statusPanel_) return;
  const std::string text = host_.StatusText();
  // When the session has no status text, the stop reason is shown instead; it stays empty until
  // OnStopReason is called.
  statusPanel_->SetText(QString::fromUtf8(text.empty() ? stopReason_ : text));
  statusPanel_->SetProgress(host_.StatusProgress());
}

void MainDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The window paints opaquely, so every pixel is drawn here: the palette's window colour when
  // there is no skin.
  if (skin_.isNull())
    p.fillRect(rect(), palette().window());
  else
    p.drawImage(QPoint(0, 0), skin_);
}

void MainDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = true;
    // The anchor is the pointer's offset inside the window: pressing at global (500, 300) with the
    // window at (400, 200) stores (100, 100), and moving the pointer to (520, 310) then moves the
    // window to (420, 210).
    dragAnchor_ = event->globalPosition().toPoint() - pos();
  }
  QDialog::mousePressEvent(event);
}

void MainDialog::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) move(event->globalPosition().toPoint() - dragAnchor_);
  QDialog::mouseMoveEvent(event);
}

void MainDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape on the window itself end it at once; neither starts the game.
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      done(0);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}
