#include "ui/PatchClientApp.h"

#include <memory>

#include <QEventLoop>

#include "ui/MainDialog.h"

int PatchClientApp::InitInstance(MainDialogHost& host, QtSessionLink& link) {
  auto dialog = std::make_unique<MainDialog>(host, link);
  // The window shows either way: without its skin it is a plain rectangle.
  (void)dialog->Initialise();
  dialog->show();
  QEventLoop loop;
  QObject::connect(dialog.get(), &QDialog::finished, &loop, &QEventLoop::quit);
  loop.exec();
  const int result = dialog->result();
  dialog.reset();
  return result;
}
