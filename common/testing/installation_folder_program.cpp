// A program that says where it finds its installation: the toolkit configuration it reads (its
// support address) and, after entering the installation folder, its working directory.
#include <QDir>
#include <iostream>

#include "common/installation_folder.h"
#include "common/toolkit_config.h"

int main() {
  using namespace kartilo::common;
  std::cout << ToolkitConfig::current().value(ToolkitSetting::SupportMail).toStdString() << "\n";
  enterInstallationFolder();
  std::cout << QDir::currentPath().toStdString() << "\n";
  return 0;
}
