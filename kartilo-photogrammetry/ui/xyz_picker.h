#pragma once

#include <QDialog>

class QDialogButtonBox;
class QPushButton;
class QWebEngineView;

namespace kartilo::photogrammetry {

// The XYZ picker: the elevation page in a web view, on which every click lists the point's
// latitude, longitude and elevation. It keeps nothing itself; the list lives in the page.
class GetXYZ_ui : public QDialog {
  Q_OBJECT

 public:
  explicit GetXYZ_ui(QWidget* parent);

  QWebEngineView* view() const { return view_; }

 public slots:
  void onReload();
  void onOK();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void loadElevationPage();
  // The map could not load: a page that says so instead of a blank map.
  void showOffline();

  QWebEngineView* view_;
  QPushButton* reload_;
  QDialogButtonBox* buttons_;
  bool showingOffline_ = false;
};

}  // namespace kartilo::photogrammetry
