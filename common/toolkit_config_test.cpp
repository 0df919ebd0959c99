#include "common/toolkit_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>
#include <set>
#include <stdexcept>
#include <vector>

// Readable failure messages: QString as its text rather than as a list of 2-byte objects.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kartilo::common {
namespace {

const std::vector<ToolkitSetting> kAllSettings = {
    ToolkitSetting::MakerSite,
    ToolkitSetting::UpdateVersionPath,
    ToolkitSetting::DownloadPage,
    ToolkitSetting::SupportMail,
    ToolkitSetting::ProbeHost,
    ToolkitSetting::CatalogueBase,
    ToolkitSetting::MapsApiBase,
    ToolkitSetting::MapPageApiKey,
    ToolkitSetting::ElevationPageApiKey,
    ToolkitSetting::DonationButtonId,
    ToolkitSetting::PaymentEndpoint,
    ToolkitSetting::PaymentImageBase,
    ToolkitSetting::ElevationServiceBase,
    ToolkitSetting::ViewerDownloadPage,
    ToolkitSetting::GrabMaxPixels,
    ToolkitSetting::GrabTimeoutSeconds,
    ToolkitSetting::GrabMaxTileMegabytes,
};

class ToolkitConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temporary_.isValid()); }

  QString writeConfig(const QByteArray& content) {
    const QString path = temporary_.filePath(kToolkitConfigFile);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(file.write(content), content.size());
    return path;
  }

  QTemporaryDir temporary_;
};

TEST(ToolkitConfigDefaults, PublicAddressesAndEmptyKeys) {
  const ToolkitConfig config;
  EXPECT_EQ(config.value(ToolkitSetting::MakerSite), "https://www.kartilo-toolkit.org");
  EXPECT_EQ(config.value(ToolkitSetting::UpdateVersionPath), "/downloads/kartilo/version.txt");
  EXPECT_EQ(config.value(ToolkitSetting::CatalogueBase), "builtin");
  EXPECT_EQ(config.value(ToolkitSetting::ProbeHost), "www.google.com");
  EXPECT_EQ(config.value(ToolkitSetting::MapPageApiKey), "");
  EXPECT_EQ(config.value(ToolkitSetting::ElevationPageApiKey), "");
  for (ToolkitSetting setting : kAllSettings) {
    if (!ToolkitConfig::isSecret(setting) && setting != ToolkitSetting::DonationButtonId) {
      EXPECT_FALSE(config.value(setting).isEmpty())
          << ToolkitConfig::keyName(setting).toStdString();
    }
  }
}

TEST(ToolkitConfigKeys, LowerCaseAndDistinct) {
  std::set<QString> names;
  for (ToolkitSetting setting : kAllSettings) {
    const QString name = ToolkitConfig::keyName(setting);
    EXPECT_EQ(name, name.toLower());
    EXPECT_TRUE(names.insert(name).second) << name.toStdString();
  }
  EXPECT_EQ(ToolkitConfig::keyName(ToolkitSetting::MakerSite), "maker_site");
  EXPECT_EQ(ToolkitConfig::keyName(ToolkitSetting::ElevationPageApiKey), "elevation_page_api_key");
}

TEST(ToolkitConfigKeys, OnlyTheApiKeysAreSecret) {
  for (ToolkitSetting setting : kAllSettings) {
    const bool apiKey =
        setting == ToolkitSetting::MapPageApiKey || setting == ToolkitSetting::ElevationPageApiKey;
    EXPECT_EQ(ToolkitConfig::isSecret(setting), apiKey)
        << ToolkitConfig::keyName(setting).toStdString();
  }
}

TEST_F(ToolkitConfigTest, MissingFileKeepsTheDefaults) {
  const ToolkitConfig defaults;
  const ToolkitConfig loaded =
      ToolkitConfig::load(temporary_.filePath("nothing-here.ini"), QProcessEnvironment());
  for (ToolkitSetting setting : kAllSettings) {
    EXPECT_EQ(loaded.value(setting), defaults.value(setting));
  }
}

TEST_F(ToolkitConfigTest, FileOverDefaults) {
  const QString path = writeConfig(
      "# installed beside the programs\n"
      "[toolkit]\n"
      "maker_site = http://127.0.0.1:8080\n"
      "map_page_api_key = abc123\n"
      "\n"
      "[other]\n"
      "probe_host = not.this.one\n");

  const ToolkitConfig config = ToolkitConfig::load(path, QProcessEnvironment());

  EXPECT_EQ(config.value(ToolkitSetting::MakerSite), "http://127.0.0.1:8080");
  EXPECT_EQ(config.value(ToolkitSetting::MapPageApiKey), "abc123");
  EXPECT_EQ(config.value(ToolkitSetting::ProbeHost), "www.google.com");
  EXPECT_EQ(config.value(ToolkitSetting::CatalogueBase), "builtin");
}

TEST_F(ToolkitConfigTest, EnvironmentOverFile) {
  const QString path = writeConfig(
      "[toolkit]\n"
      "maker_site = http://from.file\n"
      "probe_host = file.host\n"
      "map_page_api_key = from-file\n");
  QProcessEnvironment environment;
  environment.insert("KARTILO_MAKER_SITE", "http://127.0.0.1:9000");
  environment.insert("KARTILO_CATALOGUE_BASE", "http://127.0.0.1:9001/crs");
  environment.insert("KARTILO_MAP_PAGE_API_KEY", "");  // set but empty still overrides
  environment.insert("kartilo_probe_host", "lower.case.is.not.the.name");

  const ToolkitConfig config = ToolkitConfig::load(path, environment);

  EXPECT_EQ(config.value(ToolkitSetting::MakerSite), "http://127.0.0.1:9000");
  EXPECT_EQ(config.value(ToolkitSetting::CatalogueBase), "http://127.0.0.1:9001/crs");
  EXPECT_EQ(config.value(ToolkitSetting::MapPageApiKey), "");
  EXPECT_EQ(config.value(ToolkitSetting::ProbeHost), "file.host");
}

TEST_F(ToolkitConfigTest, EnvironmentOverDefaultsWithoutFile) {
  QProcessEnvironment environment;
  environment.insert("KARTILO_ELEVATION_SERVICE_BASE", "http://127.0.0.1:9002/v1");

  const ToolkitConfig config = ToolkitConfig::load(temporary_.filePath("missing.ini"), environment);

  EXPECT_EQ(config.value(ToolkitSetting::ElevationServiceBase), "http://127.0.0.1:9002/v1");
  EXPECT_EQ(config.value(ToolkitSetting::MakerSite), "https://www.kartilo-toolkit.org");
}

// Values are taken exactly as written: QSettings used to turn "a,b" into a list whose text is
// empty, cut at ";", read backslashes as escapes and the file as Latin-1.
TEST_F(ToolkitConfigTest, ValuesAreReadAsWritten) {
  const QString path = writeConfig(
      "[toolkit]\n"
      "elevation_service_base = https://elevation.example/v1?datasets=srtm30m,aster30m\n"
      "payment_endpoint = https://pay.example/form;jsessionid=1\n"
      "viewer_download_page = https://example.org/a%20b\n"
      "download_page = C:\\new\\downloads\n"
      "support_mail = \"quoted\"\n"
      "Probe_Host = Mixed.Case.Key\n"
      "donation_button_id = caf\xc3\xa9\n");

  const ToolkitConfig config = ToolkitConfig::load(path, QProcessEnvironment());

  EXPECT_EQ(config.value(ToolkitSetting::ElevationServiceBase),
            "https://elevation.example/v1?datasets=srtm30m,aster30m");
  EXPECT_EQ(config.value(ToolkitSetting::PaymentEndpoint), "https://pay.example/form;jsessionid=1");
  EXPECT_EQ(config.value(ToolkitSetting::ViewerDownloadPage), "https://example.org/a%20b");
  EXPECT_EQ(config.value(ToolkitSetting::DownloadPage), "C:\\new\\downloads");
  EXPECT_EQ(config.value(ToolkitSetting::SupportMail), "\"quoted\"");
  EXPECT_EQ(config.value(ToolkitSetting::ProbeHost), "Mixed.Case.Key");
  EXPECT_EQ(config.value(ToolkitSetting::DonationButtonId), QString::fromUtf8("caf\xc3\xa9"));
}

// The file users edit by hand for their keys: a mistake must say where it is and what it is.
TEST_F(ToolkitConfigTest, MalformedFileThrowsNamingTheFileTheLineAndTheProblem) {
  const struct {
    const char* text;
    const char* line;
    const char* problem;
  } cases[] = {
      {"[toolkit]\nprobe_host = a\nprobe_host = b\n", "Line 3 (\"probe_host = b\")",
       "the key occurs twice"},
      {"map_page_api_key = abc\n[toolkit]\n", "Line 1", "text before the first section"},
      {"[toolkit]\n\nmap_page_api_key abc\n", "Line 3", "neither a section nor a key"},
      {"[toolkit]\n[toolkit]\n", "Line 2", "the section occurs twice"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    const QString path = writeConfig(test.text);
    try {
      ToolkitConfig::load(path, QProcessEnvironment());
      ADD_FAILURE() << "no exception";
    } catch (const ToolkitConfigError& error) {
      const std::string message = error.what();
      for (const std::string& part :
           {path.toStdString(), std::string(test.line), std::string(test.problem)}) {
        EXPECT_NE(message.find(part), std::string::npos) << message;
      }
    }
  }
  try {
    ToolkitConfig::load(temporary_.path(), QProcessEnvironment());
    ADD_FAILURE() << "a folder read as the configuration";
  } catch (const ToolkitConfigError& error) {
    EXPECT_NE(std::string(error.what()).find(temporary_.path().toStdString()), std::string::npos);
  }
}

TEST(ToolkitConfigCurrent, SetCurrentKeepsEarlierReferencesValid) {
  ToolkitConfig first;
  first.set(ToolkitSetting::MakerSite, "http://127.0.0.1:1");
  ToolkitConfig::setCurrent(first);
  const ToolkitConfig& held = ToolkitConfig::current();
  EXPECT_EQ(held.value(ToolkitSetting::MakerSite), "http://127.0.0.1:1");

  ToolkitConfig second;
  second.set(ToolkitSetting::MakerSite, "http://127.0.0.1:2");
  ToolkitConfig::setCurrent(second);

  EXPECT_EQ(&ToolkitConfig::current(), &held);
  EXPECT_EQ(held.value(ToolkitSetting::MakerSite), "http://127.0.0.1:2");
}

}  // namespace
}  // namespace kartilo::common
