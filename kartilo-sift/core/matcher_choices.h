#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kartilo::sift {

// What a detector's descriptors are made of, which decides the distance that compares them.
enum class DescriptorKind {
  Float,    // vectors of numbers: L2 distance, FLANN's trees
  Binary,   // bit strings: Hamming distance
  Learned,  // SuperGLUE matches with its own network
};

// The detectors a run can name, in the order the usage text lists them.
QStringList detectorNames();

// The kind of the named detector's descriptors; nullopt for a name that is not a detector.
std::optional<DescriptorKind> descriptorKind(const QString& detector);

// The engine's matchers, in the order of their numbers (1 to 6).
QStringList engineMatcherNames();

// The matcher a run takes when none is named: FLANNBASED for float descriptors,
// BRUTEFORCE_HAMMING for binary ones, SuperGLUE's own for SuperGLUE.
QString defaultMatcherFor(const QString& detector);

// `given` spelt as in `accepted` when it is one of them whatever its case; nullopt otherwise.
std::optional<QString> acceptedSpelling(const QString& given, const QStringList& accepted);

// The matchers that suit a detector's descriptors, in the order the window offers them, and
// the one it selects.
struct MatcherChoices {
  QStringList matchers;
  QString defaultMatcher;
};

// Binary descriptors go with Hamming and the other brute-force matchers, float descriptors with
// FLANN and brute force, SuperGLUE with its own. An unknown detector gets the float list.
MatcherChoices matcherChoicesFor(const QString& detector);

// The engine's matcher number for a matcher name: "1" to "6", "7" for any other name (SuperGLUE's
// matcher, an empty choice).
QString matcherNumber(const QString& matcher);

}  // namespace kartilo::sift
