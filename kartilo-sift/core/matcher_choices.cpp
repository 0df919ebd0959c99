#include "kartilo-sift/core/matcher_choices.h"

#include <array>

namespace kartilo::sift {
namespace {

struct DetectorEntry {
  const char* name;
  DescriptorKind kind;
};

// Every detector the engine's catalogue knows, and the outside SuperGLUE. KAZE describes with
// floats (the upright KAZE descriptor); AKAZE with MLDB bit strings; FAST-FREAK's FREAK and
// BRISK and ORB are bit strings too.
constexpr std::array<DetectorEntry, 9> kDetectors = {{
    {"SIFT", DescriptorKind::Float},
    {"ASIFT", DescriptorKind::Float},
    {"SURF", DescriptorKind::Float},
    {"KAZE", DescriptorKind::Float},
    {"AKAZE", DescriptorKind::Binary},
    {"ORB", DescriptorKind::Binary},
    {"BRISK", DescriptorKind::Binary},
    {"FAST-FREAK", DescriptorKind::Binary},
    {"SuperGLUE", DescriptorKind::Learned},
}};

constexpr char kSuperGlueMatcher[] = "SINKHORN (SuperGLUE)";

}  // namespace

QStringList detectorNames() {
  QStringList names;
  for (const DetectorEntry& entry : kDetectors) names << entry.name;
  return names;
}

std::optional<DescriptorKind> descriptorKind(const QString& detector) {
  for (const DetectorEntry& entry : kDetectors) {
    if (detector == QLatin1String(entry.name)) return entry.kind;
  }
  return std::nullopt;
}

QStringList engineMatcherNames() {
  return {
      "FLANNBASED",    "BRUTEFORCE", "BRUTEFORCE_L1", "BRUTEFORCE_HAMMING", "BRUTEFORCE_HAMMINGLUT",
      "BRUTEFORCE_SL2"};
}

QString defaultMatcherFor(const QString& detector) {
  switch (descriptorKind(detector).value_or(DescriptorKind::Float)) {
    case DescriptorKind::Binary:
      return QStringLiteral("BRUTEFORCE_HAMMING");
    case DescriptorKind::Learned:
      return QString::fromLatin1(kSuperGlueMatcher);
    case DescriptorKind::Float:
      break;
  }
  return QStringLiteral("FLANNBASED");
}

std::optional<QString> acceptedSpelling(const QString& given, const QStringList& accepted) {
  for (const QString& name : accepted) {
    if (name.compare(given.trimmed(), Qt::CaseInsensitive) == 0) return name;
  }
  return std::nullopt;
}

MatcherChoices matcherChoicesFor(const QString& detector) {
  const std::optional<DescriptorKind> kind = descriptorKind(detector);
  if (kind == DescriptorKind::Binary) {
    return {{"BRUTEFORCE", "BRUTEFORCE_HAMMING", "BRUTEFORCE_HAMMINGLUT", "BRUTEFORCE_L1",
             "BRUTEFORCE_SL2"},
            "BRUTEFORCE_SL2"};
  }
  if (kind == DescriptorKind::Learned) return {{kSuperGlueMatcher}, kSuperGlueMatcher};
  return {{"FLANNBASED", "BRUTEFORCE", "BRUTEFORCE_L1", "BRUTEFORCE_SL2"}, "FLANNBASED"};
}

QString matcherNumber(const QString& matcher) {
  const int index = engineMatcherNames().indexOf(matcher);
  return QString::number(index < 0 ? 7 : index + 1);
}

}  // namespace kartilo::sift
