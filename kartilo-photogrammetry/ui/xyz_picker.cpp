#include "kartilo-photogrammetry/ui/xyz_picker.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QWebEngineView>

#include "common/application_shell.h"
#include "common/embedded_pages.h"
#include "common/form_loader.h"
#include "common/message_box.h"
#include "common/toolkit_config.h"

namespace kartilo::photogrammetry {
namespace {

constexpr int kViewMinimumWidth = 811;
constexpr int kViewMinimumHeight = 411;

}  // namespace

GetXYZ_ui::GetXYZ_ui(QWidget* parent) : QDialog(parent) {
  common::loadForm(this, common::installationFile("get_xyz.ui"));
  setWindowIcon(common::programIcon());
  reload_ = common::formWidget<QPushButton>(this, "pushButton");
  buttons_ = common::formWidget<QDialogButtonBox>(this, "buttonBox");
  // A child without layout: resizeEvent places it.
  view_ = new QWebEngineView(this);
  view_->setMinimumSize(kViewMinimumWidth, kViewMinimumHeight);
  connect(view_, &QWebEngineView::loadFinished, this, [this](bool loaded) {
    if (showingOffline_) return;
    if (!loaded) {
      showOffline();
      return;
    }
    // The page itself is local and always loads; the map library it fetches may not. The load
    // ends after that fetch (it is an async script), so by now the map is there or never comes.
    const QPointer<GetXYZ_ui> self(this);
    view_->page()->runJavaScript(
        "typeof google === 'object' && !!google.maps", [self](const QVariant& mapLoaded) {
          if (self != nullptr && !self->showingOffline_ && !mapLoaded.toBool()) {
            self->showOffline();
          }
        });
  });
  loadElevationPage();
  resize(size());
}

void GetXYZ_ui::loadElevationPage() {
  showingOffline_ = false;
  view_->setHtml(common::elevation_page(common::ToolkitConfig::current()));
}

void GetXYZ_ui::showOffline() {
  showingOffline_ = true;
  view_->setHtml(common::offline(common::ToolkitConfig::current(),
                                 "The map cannot load, so no point can be picked. Press Reload "
                                 "once connected."));
}

void GetXYZ_ui::onReload() {
  view_->setMinimumSize(kViewMinimumWidth, kViewMinimumHeight);
  loadElevationPage();
  view_->hide();
  view_->show();
}

void GetXYZ_ui::onOK() { close(); }

void GetXYZ_ui::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int width = event->size().width();
  const int height = event->size().height();
  view_->setGeometry(0, 9, width, height - 60);
  if (width > 0) {
    reload_->setGeometry(width - 210, height - 40, 75, 23);
    buttons_->setGeometry(width - 120, height - 40, 111, 23);
  } else {
    reload_->move(620, height - 40);
    buttons_->move(710, height - 40);
  }
}

}  // namespace kartilo::photogrammetry
