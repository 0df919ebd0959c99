// Built by the settings-key check with -DMISUSE=<n>: case 0 is the typed use and must compile;
// every other case reaches a setting by a name as text, or by a key that does not exist, and
// must not compile.
#include "common/settings_store.h"

namespace kartilo::common {

void reachSettings(const SettingsSnapshot& snapshot, const QString& apppath) {
#if MISUSE == 0
  (void)snapshot.value(SettingKey::Kml);
  (void)readCurrentSetting(apppath, SettingKey::LastCheck);
  updateSettings(apppath, {{SettingKey::LastCheck, "2026,03,05"}});
  replaceSettingsSectionAndSort(apppath, SettingsSection::Skyfetch, {{SettingKey::Zoom, "2"}});
#elif MISUSE == 1
  (void)snapshot.value("kml");
#elif MISUSE == 2
  (void)readCurrentSetting(apppath, "UPDATES", "last_check");
#elif MISUSE == 3
  updateSettings(apppath, {{"last_check", "2026,03,05"}});
#elif MISUSE == 4
  replaceSettingsSectionAndSort(apppath, "Skyfetch", {{"zoom", "2"}});
#elif MISUSE == 5
  (void)snapshot.value(SettingKey::NoSuchKey);
#endif
}

}  // namespace kartilo::common
