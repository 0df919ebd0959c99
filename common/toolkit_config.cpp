#include "common/toolkit_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <mutex>
#include <stdexcept>

#include "common/installation_folder.h"
#include "common/settings_store.h"

namespace kartilo::common {
namespace {

struct SettingEntry {
  ToolkitSetting setting;
  const char* key;
  const char* defaultValue;
  bool secret;
};

constexpr std::array<SettingEntry, 17> kSettings = {{
    {ToolkitSetting::MakerSite, "maker_site", "https://www.kartilo-toolkit.org", false},
    {ToolkitSetting::UpdateVersionPath, "update_version_path", "/downloads/kartilo/version.txt",
     false},
    {ToolkitSetting::DownloadPage, "download_page", "https://www.kartilo-toolkit.org/downloads/",
     false},
    {ToolkitSetting::SupportMail, "support_mail", "support@kartilo-toolkit.org", false},
    {ToolkitSetting::ProbeHost, "probe_host", "www.google.com", false},
    {ToolkitSetting::CatalogueBase, "catalogue_base", "builtin", false},
    {ToolkitSetting::MapsApiBase, "maps_api_base", "https://maps.googleapis.com", false},
    {ToolkitSetting::MapPageApiKey, "map_page_api_key", "", true},
    {ToolkitSetting::ElevationPageApiKey, "elevation_page_api_key", "", true},
    {ToolkitSetting::DonationButtonId, "donation_button_id", "", false},
    {ToolkitSetting::PaymentEndpoint, "payment_endpoint", "https://www.paypal.com/cgi-bin/webscr",
     false},
    {ToolkitSetting::PaymentImageBase, "payment_image_base", "https://www.paypalobjects.com",
     false},
    {ToolkitSetting::ElevationServiceBase, "elevation_service_base",
     "https://api.opentopodata.org/v1", false},
    {ToolkitSetting::ViewerDownloadPage, "viewer_download_page", "https://xchm.sourceforge.io/",
     false},
    {ToolkitSetting::GrabMaxPixels, "grab_max_pixels", "40000 x 40000", false},
    {ToolkitSetting::GrabTimeoutSeconds, "grab_timeout_seconds", "30", false},
    {ToolkitSetting::GrabMaxTileMegabytes, "grab_max_tile_megabytes", "64", false},
}};

const SettingEntry& entryOf(ToolkitSetting setting) {
  for (const SettingEntry& entry : kSettings) {
    if (entry.setting == setting) return entry;
  }
  throw std::logic_error("toolkit setting without an entry");
}

std::mutex& currentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<ToolkitConfig>& currentConfig() {
  static std::unique_ptr<ToolkitConfig> config;
  return config;
}

}  // namespace

ToolkitConfig::ToolkitConfig() {
  for (const SettingEntry& entry : kSettings) values_[entry.setting] = entry.defaultValue;
}

ToolkitConfig ToolkitConfig::load(const QString& file, const QProcessEnvironment& environment) {
  ToolkitConfig config;
  if (QFileInfo::exists(file)) {
    // Not QSettings: it turns a value with a comma into a list (whose text is then empty),
    // reads the file as Latin-1 and cuts values at ";". Values here are taken as written.
    std::vector<IniSection> sections;
    QFile input(file);
    const QString shown = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    if (!input.open(QIODevice::ReadOnly)) {
      throw ToolkitConfigError(QStringLiteral("Cannot read the toolkit configuration \"%1\": %2.")
                                   .arg(shown, input.errorString())
                                   .toStdString());
    }
    try {
      sections = parseIniText(QString::fromUtf8(input.readAll()));
    } catch (const SettingsFileError& error) {
      throw ToolkitConfigError(
          QStringLiteral("The toolkit configuration \"%1\" cannot be read. %2 Correct that line; "
                         "the file holds one section [toolkit] with lines \"key = value\".")
              .arg(shown, QString::fromUtf8(error.what()))
              .toStdString());
    }
    for (const IniSection& section : sections) {
      if (section.name != QLatin1String("toolkit")) continue;
      for (const IniEntry& entry : section.entries) {
        for (const SettingEntry& setting : kSettings) {
          if (entry.key == QLatin1String(setting.key))
            config.values_[setting.setting] = entry.rawValue;
        }
      }
    }
  }
  for (const SettingEntry& entry : kSettings) {
    const QString variable = "KARTILO_" + keyName(entry.setting).toUpper();
    if (environment.contains(variable)) config.values_[entry.setting] = environment.value(variable);
  }
  return config;
}

namespace {

// Beside the program, not in the working directory: a command-line run keeps its caller's.
QString installedConfigFile() { return QDir(installationFolder()).filePath(kToolkitConfigFile); }

}  // namespace

const ToolkitConfig& ToolkitConfig::current() {
  std::lock_guard lock(currentMutex());
  std::unique_ptr<ToolkitConfig>& config = currentConfig();
  if (!config) config = std::make_unique<ToolkitConfig>(load(installedConfigFile()));
  return *config;
}

void ToolkitConfig::loadCurrent() { setCurrent(load(installedConfigFile())); }

void ToolkitConfig::setCurrent(const ToolkitConfig& config) {
  std::lock_guard lock(currentMutex());
  // In place, so a reference that current() handed out earlier stays valid.
  std::unique_ptr<ToolkitConfig>& held = currentConfig();
  if (held) {
    *held = config;
  } else {
    held = std::make_unique<ToolkitConfig>(config);
  }
}

QString ToolkitConfig::value(ToolkitSetting setting) const { return values_.at(setting); }

void ToolkitConfig::set(ToolkitSetting setting, const QString& value) { values_[setting] = value; }

QString ToolkitConfig::keyName(ToolkitSetting setting) { return entryOf(setting).key; }

bool ToolkitConfig::isSecret(ToolkitSetting setting) { return entryOf(setting).secret; }

}  // namespace kartilo::common
