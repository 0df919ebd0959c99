#include "common/embedded_pages.h"

#include <QRegularExpression>
#include <QUrl>
#include <stdexcept>

namespace kartilo::common {
namespace {

// Both map pages move the search input into the map's controls and style it the same way.
constexpr char kSearchBoxStyle[] = R"css(      #pac-input {
        background-color: #fff;
        font-family: Roboto;
        font-size: 15px;
        font-weight: 300;
        margin-left: 50px;
        margin-top: 12px;
        width: 300px;
      }
      #pac-input:focus {
        border-color: #4d90fe;
      }
)css";

constexpr char kSearchBoxScript[] = R"js(
      function attachSearchBox(map) {
        var input = document.getElementById('pac-input');
        var searchBox = new google.maps.places.SearchBox(input);
        map.controls[google.maps.ControlPosition.TOP_LEFT].push(input);

        map.addListener('bounds_changed', function () {
          searchBox.setBounds(map.getBounds());
        });

        var markers = [];
        searchBox.addListener('places_changed', function () {
          var places = searchBox.getPlaces();
          if (!places || places.length == 0) {
            return;
          }
          markers.forEach(function (marker) {
            marker.setMap(null);
          });
          markers = [];

          var bounds = new google.maps.LatLngBounds();
          places.forEach(function (place) {
            if (!place.geometry) {
              console.log('Returned place contains no geometry');
              return;
            }
            var icon = {
              url: place.icon,
              size: new google.maps.Size(71, 71),
              origin: new google.maps.Point(0, 0),
              anchor: new google.maps.Point(17, 34),
              scaledSize: new google.maps.Size(25, 25)
            };
            markers.push(new google.maps.Marker({
              map: map,
              icon: icon,
              title: place.name,
              position: place.geometry.location
            }));
            if (place.geometry.viewport) {
              bounds.union(place.geometry.viewport);
            } else {
              bounds.extend(place.geometry.location);
            }
          });
          map.fitBounds(bounds);
        });
      }
)js";

constexpr char kMapPageHead[] = R"html(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="utf-8">
    <title>Mapextent</title>
    <style>
      #map {
        height: 100%;
      }
      html, body {
        height: 100%;
        margin: 0;
        padding: 0;
      }
)html";

// The map-type control's first child is the button, the second the drop-down under it.
constexpr char kMapTypeControlStyle[] = R"css(      .gm-style-mtc > :first-child {
        height: 25px !important;
        font-size: 15px !important;
      }
      .gm-style-mtc > :nth-child(2) {
        top: 30px !important;
        font-size: 14px !important;
      }
)css";

constexpr char kMapPageScript[] = R"js(    </style>
    <script>
      var map;

      function setText(id, value) {
        document.getElementById(id).textContent = String(value);
      }

      function initMap() {
        map = new google.maps.Map(document.getElementById('map'), {
)js";

constexpr char kMapPageIdle[] = R"js(
          streetViewControl: false,
          rotateControl: false,
          mapTypeControl: true,
          tilt: 0,
          mapTypeId: 'satellite'
        });

        map.addListener('idle', function () {
          var bounds = map.getBounds();
          var northEast = bounds.getNorthEast();
          var southWest = bounds.getSouthWest();
          setText('lat1', northEast.lat());
          setText('lng1', northEast.lng());
          setText('lat2', southWest.lat());
          setText('lng2', southWest.lng());
          setText('zoom', map.getZoom());
          setText('center', map.getCenter().toString());
        });

        attachSearchBox(map);
      }
)js";

// The spans keep their initial texts until the first "idle": the program reads " , ,,,," then.
constexpr char kMapPageBody[] = R"html(    </script>
  </head>
  <body>
    <div id="coord" style="display: none"><span id="lat1"> </span><span id="lng1"></span><span id="lat2"> </span><span id="lng2"></span></div>
    <div id="zoom" style="display: none"></div>
    <div id="center" style="display: none"></div>
    <input id="pac-input" class="controls" type="text" placeholder="Search Box">
    <div id="map"></div>
    <script>
      function return_values() {
        var text = function (id) {
          return document.getElementById(id).textContent;
        };
        return [
          text('lat1'), text('lat2'), text('lng1'), text('lng2'), text('zoom'),
          text('center').replace(',', ';')
        ].join(',');
      }
    </script>
)html";

constexpr char kElevationPageHead[] = R"html(<!DOCTYPE html>
<html>
  <head>
    <meta charset="utf-8">
    <meta name="viewport" content="initial-scale=1.0, user-scalable=no">
    <title>Elevation Service</title>
    <style>
      html, body {
        height: 100%;
        margin: 0;
        padding: 0;
      }
      body {
        font-family: Verdana, sans-serif;
        font-size: 100%;
        line-height: 1.4;
      }
      #container {
        display: flex;
        flex-direction: row;
        width: 100%;
        height: 99%;
      }
      #map {
        flex: 1 1 auto;
        padding: 10px;
      }
      #output {
        flex: 0 0 auto;
        width: 260px;
        padding: 10px;
        background-color: #b4bac0;
        font-size: 12px;
        overflow: auto;
      }
)html";

constexpr char kElevationPageScript[] = R"js(    </style>
    <script>
      var map;
      var elevator;
      var infowindow;

      function initMap() {
        map = new google.maps.Map(document.getElementById('map'), {
          zoom: 1,
          center: {lat: 35.8940294, lng: 12.4605786},
          mapTypeId: 'satellite',
          draggableCursor: 'crosshair'
        });
        elevator = new google.maps.ElevationService();
        infowindow = new google.maps.InfoWindow();

        attachSearchBox(map);

        map.addListener('click', function (event) {
          showElevation(event.latLng);
          addPointMarker(event.latLng);
        });
      }

      function addPointMarker(location) {
        var marker = new google.maps.Marker({position: location, map: map});
        var pointInfo = new google.maps.InfoWindow({
          content: '<b>Lat, Long [WGS84]</b><br>' + location.lat().toFixed(8) + ', ' +
              location.lng().toFixed(8)
        });
        marker.addListener('click', function () {
          pointInfo.open(map, marker);
        });
      }

      function showElevation(location) {
        elevator.getElevationForLocations({locations: [location]}, function (results, status) {
          infowindow.setPosition(location);
          if (status === 'OK') {
            if (results && results[0]) {
              var lat = location.lat().toFixed(8);
              var lng = location.lng().toFixed(8);
              var elevation = results[0].elevation.toFixed(2);
              infowindow.setContent('<b>Lat Long [WGS84] and Elevation (m)</b><br>' + lat + ', ' +
                  lng + ', ' + elevation);
              listPoint(lat, lng, elevation);
            } else {
              infowindow.setContent('No results found');
            }
          } else {
            infowindow.setContent('Elevation service failed due to: ' + status);
          }
          infowindow.open(map);
        });
      }

      // Picked points live only in this list; the program never reads them back.
      function listPoint(lat, lng, elevation) {
        var output = document.getElementById('output');
        var link = document.createElement('a');
        link.href = '#';
        link.textContent = lat + ', ' + lng + ', ' + elevation;
        link.addEventListener('click', function (event) {
          event.preventDefault();
          showListedPoint(lat + ',' + lng + ',' + elevation);
        });
        output.appendChild(link);
        output.appendChild(document.createElement('br'));
      }

      function showListedPoint(values) {
        infowindow.close();
        var parts = values.split(',');
        var marker = new google.maps.Marker({
          position: new google.maps.LatLng(parseFloat(parts[0]), parseFloat(parts[1])),
          map: map
        });
        var pointInfo = new google.maps.InfoWindow({
          content: '<b>Lat, Long [WGS84] and Elevation (m)</b><br>' + parts[0] + ', ' + parts[1] +
              ', ' + parts[2]
        });
        pointInfo.open(map, marker);
        marker.addListener('click', function () {
          pointInfo.open(map, marker);
        });
      }
)js";

constexpr char kElevationPageBody[] = R"html(    </script>
  </head>
  <body>
    <input id="pac-input" class="controls" type="text" placeholder="Search Box">
    <div id="container">
      <div id="map"></div>
      <div id="output"><b>List of points</b><br></div>
    </div>
)html";

constexpr char kXhtmlHead[] =
    R"html(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
  <head>
    <meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
)html";

constexpr char kHtmlEnd[] = R"html(  </body>
</html>
)html";

// The texts land inside double-quoted attributes or element content; toHtmlEscaped() covers
// both, and its entities are the ones XML predefines, so the XHTML pages stay well-formed.
QString escaped(const QString& text) { return text.toHtmlEscaped(); }

QString withoutTrailingSlash(QString address) {
  while (address.endsWith('/')) address.chop(1);
  return address;
}

// A JavaScript number literal as people write decimals; it is pasted into script code as is.
void requireNumber(const QString& text, const char* argument) {
  static const QRegularExpression kNumber(
      QStringLiteral(R"(\A[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?\z)"));
  if (!kNumber.match(text).hasMatch()) {
    throw std::runtime_error(std::string("the map page needs a decimal number as its ") + argument +
                             ", not \"" + text.toStdString() + "\"");
  }
}

QString mapsLoader(const ToolkitConfig& config, ToolkitSetting keySetting, bool quarterly) {
  QString source =
      withoutTrailingSlash(config.value(ToolkitSetting::MapsApiBase)) +
      "/maps/api/js?key=" + QString::fromLatin1(QUrl::toPercentEncoding(config.value(keySetting)));
  if (quarterly) source += "&v=quarterly";
  source += "&libraries=places&callback=initMap";
  return "    <script async defer src=\"" + escaped(source) + "\"></script>\n";
}

}  // namespace

QString create_webpage(const QString& lat, const QString& lng, const QString& zoom,
                       const ToolkitConfig& config) {
  requireNumber(lat, "latitude");
  requireNumber(lng, "longitude");
  requireNumber(zoom, "zoom");
  return QString::fromUtf8(kMapPageHead) + kSearchBoxStyle + kMapTypeControlStyle + kMapPageScript +
         "          zoom: " + zoom + ",\n          center: {lat: " + lat + ", lng: " + lng + "}," +
         kMapPageIdle + kSearchBoxScript + kMapPageBody +
         mapsLoader(config, ToolkitSetting::MapPageApiKey, true) + kHtmlEnd;
}

QString elevation_page(const ToolkitConfig& config) {
  return QString::fromUtf8(kElevationPageHead) + kSearchBoxStyle + kElevationPageScript +
         kSearchBoxScript + kElevationPageBody +
         mapsLoader(config, ToolkitSetting::ElevationPageApiKey, false) + kHtmlEnd;
}

QString offline(const ToolkitConfig& config, const QString& consequence) {
  const QString mail = config.value(ToolkitSetting::SupportMail);
  // "@" stays readable in the link; everything else outside the unreserved set is encoded.
  const QString mailto = "mailto:" + QString::fromLatin1(QUrl::toPercentEncoding(mail, "@"));
  return QString::fromUtf8(kXhtmlHead) +
         "    <title>Skyfetch offline</title>\n"
         "  </head>\n"
         "  <body>\n"
         "    <h2 style=\"text-align: center; font-family: Arial, sans-serif; "
         "font-weight: bold;\">There is a problem with the internet connection.<br />" +
         escaped(consequence) +
         "</h2>\n"
         "    <p style=\"text-align: center;\">Double check your network and get in touch with "
         "the <a href=\"" +
         escaped(mailto) + "\">" + escaped(mail) + "</a> if the problem persists.</p>\n" + kHtmlEnd;
}

QString donate(const ToolkitConfig& config) {
  const QString images = withoutTrailingSlash(config.value(ToolkitSetting::PaymentImageBase));
  return QString::fromUtf8(kXhtmlHead) +
         "    <title>Kartilo-Toolkit .:. DONATE</title>\n"
         "    <style type=\"text/css\">\n"
         "      p {\n"
         "        text-align: center;\n"
         "        font-family: Verdana, sans-serif;\n"
         "        font-size: 12px;\n"
         "      }\n"
         "    </style>\n"
         "  </head>\n"
         "  <body>\n"
         "    <form action=\"" +
         escaped(config.value(ToolkitSetting::PaymentEndpoint)) +
         "\" method=\"post\" target=\"_top\">\n"
         "      <p>Kartilo-Toolkit is developed in spare time according to the needs of its "
         "users and is distributed <b>for free</b>.<br />\n"
         "        If you find it useful, you can thank the author with a donation of any "
         "amount using the button below.</p>\n"
         "      <p>\n"
         "        <input type=\"hidden\" name=\"cmd\" value=\"_s-xclick\" />\n"
         "        <input type=\"hidden\" name=\"hosted_button_id\" value=\"" +
         escaped(config.value(ToolkitSetting::DonationButtonId)) +
         "\" />\n"
         "        <input type=\"image\" src=\"" +
         escaped(images + "/en_US/i/btn/btn_donate_LG.gif") +
         "\" name=\"submit\" alt=\"PayPal - The safer, easier way to pay online!\" />\n"
         "        <img alt=\"\" src=\"" +
         escaped(images + "/en_US/i/scr/pixel.gif") +
         "\" width=\"1\" height=\"1\" />\n"
         "      </p>\n"
         "      <p>THANK YOU FOR YOUR SUPPORT!</p>\n"
         "    </form>\n" +
         kHtmlEnd;
}

}  // namespace kartilo::common
