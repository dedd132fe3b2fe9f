// The collection on a system whose style has no shield and without the shield picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include "loom/widgets/registry/ShieldIcon.h"
#include "loom/widgets/registry/Widgets.h"

// Makes its own application, then checks step by step that a new collection has no shield icon,
// that Initialize(false) leaves it so and that Initialize(true) brings in the placeholder. Both
// pictures become ARGB32 before they are compared, so that only their pixels count.
TEST(NoShieldPicture, DesignerModeFallsBackToThePlaceholder) {
  int argc = 1;
  char name[] = "noshield";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_FALSE(QFile::exists(QStringLiteral(":/widgets/xpshield-16.png")));

  Widgets collection;
  EXPECT_FALSE(HasShieldIcon());
  collection.Initialize(false);
  EXPECT_FALSE(HasShieldIcon());
  collection.Initialize(true);
  ASSERT_TRUE(HasShieldIcon());
  QImage shown = ShieldPixmap(QSize(16, 16)).toImage();
  QImage placeholder(QStringLiteral(":Graphics/shieldPlaceHolder"));
  ASSERT_FALSE(placeholder.isNull());
  EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), placeholder.convertToFormat(QImage::Format_ARGB32));
}
