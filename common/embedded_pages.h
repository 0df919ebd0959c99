#pragma once

#include <QString>

#include "common/toolkit_config.h"

namespace kartilo::common {

// The HTML pages the windowed programs show in their web views. Views load them with setHtml()
// and no base address, so every outside resource is referenced by an absolute address taken
// from the toolkit configuration. Configured values are escaped for the place they land in:
// a setting with a quote, "<" or "&" cannot break the page.

// The area-selection map. `lat`, `lng` and `zoom` are written into the map options exactly as
// given (so "33.840267942" stays 33.840267942, no reformatting). They land in script code, so
// each must be a plain decimal number ("-12.5", "1", "1e-5"); anything else throws
// std::runtime_error naming the argument. The program reads the visible extent back with the
// page's return_values().
QString create_webpage(const QString& lat, const QString& lng, const QString& zoom,
                       const ToolkitConfig& config);

// The point picker of the XYZ dialog: a click asks the elevation service and lists the point
// with its elevation beside the map.
QString elevation_page(const ToolkitConfig& config);

// Fallback page shown instead of the maps and the donation form when there is no Internet.
// `consequence` is the heading's second line: what cannot be done without the connection.
QString offline(const ToolkitConfig& config,
                const QString& consequence = QStringLiteral("This module cannot work without "
                                                            "internet."));

// The donation form posted to the payment endpoint.
QString donate(const ToolkitConfig& config);

}  // namespace kartilo::common
