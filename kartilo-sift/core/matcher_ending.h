#pragma once

#include <QString>

#include "kartilo-sift/core/engine_child_process.h"

namespace kartilo::sift {

// Why a dataset image got no match, told from how the matcher's child process ended: once
// short, once as the log's sentence, from one wording per ending so that the two never differ.
// `waitMs` is how long the run waited for the matcher.

// Lower case without full stop: the run report's reason and the window's list of images. For
// a matcher that ended by itself, `printed` (what it wrote) gives its own reason when it holds
// one: a refused image, a failure, too few matches.
QString matcherEndingReason(ChildEnd end, int waitMs, const QString& printed = {});

// Whether the matcher says it could not write its output files: a fault of the output folder
// (full, read-only), not of the photo.
bool engineCouldNotWrite(const QString& printed);

// The log's sentence, ending in a line end; it names `program` when it could not be started.
QString matcherEndingLogEntry(ChildEnd end, const QString& program, int waitMs);

}  // namespace kartilo::sift
