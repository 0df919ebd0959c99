#include "common/xml_text.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

namespace kartilo::common {
namespace {

TEST(XmlText, EscapesMarkupAndReplacesWhatXmlCannotCarry) {
  const QChar replacement = QChar::ReplacementCharacter;
  const struct {
    QString text;
    QString expected;
  } cases[] = {
      {"site.tif", "site.tif"},
      {"R&D <\"x\"> 'a'", "R&amp;D &lt;&quot;x&quot;&gt; 'a'"},
      {"&amp;", "&amp;amp;"},  // an entity in a name is text, not markup
      {QString("a\nb\tc") + QChar(0x01), QString("a%1b%1c%1").arg(replacement)},
      {QString("x") + QChar(0xFFFE) + QChar(0xFFFF), QString("x%1%1").arg(replacement)},
      {QString::fromUtf8("Müller"), QString::fromUtf8("Müller")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xmlText(c.text), c.expected) << c.text.toStdString();
    // Whatever the name, the element it makes reads back well formed.
    QXmlStreamReader xml("<name>" + xmlText(c.text) + "</name>");
    xml.readNextStartElement();
    xml.readElementText();
    EXPECT_FALSE(xml.hasError()) << c.text.toStdString() << ": " << xml.errorString().toStdString();
  }
}

}  // namespace
}  // namespace kartilo::common
