#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <map>
#include <memory>
#include <stdexcept>

namespace kartilo::common {

// Everything the toolkit reaches outside itself, and every key or identifier it presents
// there. Nothing of this is written into the code: the values come from the configuration
// file installed beside the programs, and each can be overridden by an environment variable
// KARTILO_<KEY> (so tests point the toolkit at loopback servers).
enum class ToolkitSetting {
  MakerSite,             // MAKER_SITE: base address of the maker's web site
  UpdateVersionPath,     // UPDATE_VERSION_PATH: path of the version file on the maker's site
  DownloadPage,          // DOWNLOAD_PAGE: page with the installers
  SupportMail,           // SUPPORT_MAIL: support mail address
  ProbeHost,             // PROBE_HOST: host whose port 80 tells that the Internet is there
  CatalogueBase,         // CATALOGUE_BASE: reference-system catalogue; "builtin" answers from PROJ
  MapsApiBase,           // MAPS_API_BASE: base address of the Maps JavaScript API loader
  MapPageApiKey,         // MAP_PAGE_API_KEY: Maps API key of the map page (secret)
  ElevationPageApiKey,   // ELEVATION_PAGE_API_KEY: Maps API key of the elevation page (secret)
  DonationButtonId,      // DONATION_BUTTON_ID: hosted donation button identifier
  PaymentEndpoint,       // PAYMENT_ENDPOINT: web payment form target
  PaymentImageBase,      // PAYMENT_IMAGE_BASE: where the payment button images are served
  ElevationServiceBase,  // ELEVATION_SERVICE_BASE: elevation web service
  ViewerDownloadPage,    // VIEWER_DOWNLOAD_PAGE: where the help viewer can be had
  GrabMaxPixels,         // GRAB_MAX_PIXELS: largest skyfetch output, "W x H" or a pixel count
  GrabTimeoutSeconds,    // GRAB_TIMEOUT_SECONDS: how long skyfetch waits for each request
  GrabMaxTileMegabytes,  // GRAB_MAX_TILE_MEGABYTES: most skyfetch takes from a server for a tile
};

// The configuration file exists but cannot be read; the message names the file, the line and
// the problem.
class ToolkitConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ToolkitConfig {
 public:
  // The built-in defaults: public addresses, empty API keys.
  ToolkitConfig();

  // Reads `file` (UTF-8 INI, section [toolkit], keys as in the list above, in any case; read by
  // the rules of settings.ini except that values are taken exactly as written, "%" included)
  // over the defaults, then the environment's KARTILO_<KEY> variables over that. A missing file
  // leaves the defaults; an unreadable or malformed one throws ToolkitConfigError.
  static ToolkitConfig load(const QString& file, const QProcessEnvironment& environment =
                                                     QProcessEnvironment::systemEnvironment());

  // The configuration the running program uses: "kartilo-toolkit.ini" in the installation
  // folder (installationFolder()), loaded on first use.
  static const ToolkitConfig& current();
  // Loads that file as current() now. Programs call it first thing, so that a malformed file is
  // reported as such (ToolkitConfigError) instead of escaping from some later first use.
  static void loadCurrent();
  // Replaces what current() returns (start-up and tests). References that current() returned
  // before stay valid and see the new values; do not call it while other threads read.
  static void setCurrent(const ToolkitConfig& config);

  QString value(ToolkitSetting setting) const;
  void set(ToolkitSetting setting, const QString& value);

  // Name of the setting in the file and, upper-cased with KARTILO_ before it, in the
  // environment.
  static QString keyName(ToolkitSetting setting);
  // True for the settings that must never be logged or shown.
  static bool isSecret(ToolkitSetting setting);

 private:
  std::map<ToolkitSetting, QString> values_;
};

// The configuration file's name in the installation folder.
inline constexpr char kToolkitConfigFile[] = "kartilo-toolkit.ini";

}  // namespace kartilo::common
